#pragma once

#include "image/Identity.h"

#include <QtGlobal>
#include <optional>

namespace qxt {

// Whether a loaded file fits the connected controller. The texts and colours
// belong to the front ends; only Mismatch and NoResponse are alarms.
enum class Verdict
{
    NotConnected, // no controller connected
    NoResponse,   // connected, but its identity could not be read
    NoFileLoaded, // a controller was found while no file path is given
    Fits,         // vendor, product and hardware revision agree
    Mismatch,     // connected, but the file is for other hardware
};

// One rule for the load button and the connection handler. The load always has
// a path (pathGiven = true); a controller that was just found is connected
// (deviceConnected = true); an unplug is NotConnected whatever the rest says.
// A device without an identity read in this connection, or a file without
// one, fits nothing.
Verdict firmwareVerdict(bool deviceConnected, bool pathGiven,
                        const std::optional<DeviceIdentity>& device,
                        const std::optional<FileIdentity>& file);

inline constexpr bool isAlarm(Verdict verdict)
{
    return verdict == Verdict::Mismatch || verdict == Verdict::NoResponse;
}

// Why a flash writes nothing. The texts belong to the front ends.
enum class FlashRefusal
{
    PleaseLoadFile,             // no firmware file named
    NoCorrectDevice,            // no controller connected, or its identity not read
    FileDoesNotMatchController, // vendor or product differ
    FileDoesNotMatchHardware,   // only the hardware revision differs
    FileTooLarge,               // more than the flash's room above its base address
    FileEmpty,                  // nothing to write: the controller may erase on a write command
    SameVersion,                // the controller has the file's version already (VersionGuard)
    OlderVersion,               // the file's version is below the controller's (VersionGuard)
};

// Which files a flash refuses for their version, compared with the version
// the controller shows. Off unless asked for: the window writes whatever
// passes the other checks. Versions are compared only between a file and a
// controller that fit each other; across products or hardware revisions (a
// forced flash) and for a file without an identity they say nothing about
// newer or older, so a forced flash of such a file is not held back by them.
struct VersionGuard
{
    bool refuseSame = false;
    bool refuseOlder = false;
};

// What the flash's pre-check judges. The file is read only once the path and
// the connection have passed, so `image` is absent before that.
struct FlashCheck
{
    bool pathGiven = false;
    bool deviceConnected = false;
    bool forceUpgrade = false; // the identity is not judged
    // Read in this connection; a controller without it is never written,
    // forced or not, since nothing says which controller it is.
    std::optional<DeviceIdentity> device;

    struct Image
    {
        qint64 size = 0;
        // The identity of the bytes being written, as a load takes it; none for
        // a file too short to hold the identity bytes.
        std::optional<FileIdentity> identity;
        // Longer than a load takes: refused as too large, whatever else.
        bool tooLong = false;
    };
    std::optional<Image> image;
    VersionGuard versionGuard{};
};

// The first refusal that applies, in this order: path, connection, vendor and
// product, hardware revision, size, emptiness, version. Without an image only
// the first two are judged, and nullopt means the file may be read.
std::optional<FlashRefusal> flashRefusal(const FlashCheck& check);

// What flashRefusal() refuses in `image` whatever controller it meets, for a
// front end that judges a file before any controller is there: too large,
// empty, or (unless forced) without an identity block, which fits nothing.
std::optional<FlashRefusal> fileRefusal(const FlashCheck::Image& image, bool forceUpgrade);

} // namespace qxt
