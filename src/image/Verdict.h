#pragma once

#include "image/Identity.h"

namespace qxt {

// The firmware check shown in Label24. The texts and colours belong to ui/;
// only Mismatch is shown in red, the others in the highlight colour.
enum class Verdict
{
    NotConnected, // no controller connected
    NoFileLoaded, // a controller was found while no file path is given
    Fits,         // vendor, product and hardware revision agree
    Mismatch,     // connected, but the file is for other hardware
};

// One rule for the load button and the connection handler. The load always has
// a path (pathGiven = true); a controller that was just found is connected
// (deviceConnected = true); an unplug is NotConnected whatever the rest says.
Verdict firmwareVerdict(bool deviceConnected, bool pathGiven, const DeviceIdentity& device,
                        const FileIdentity& file);

inline constexpr bool isAlarm(Verdict verdict)
{
    return verdict == Verdict::Mismatch;
}

} // namespace qxt
