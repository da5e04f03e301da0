#include "image/Verdict.h"

namespace qxt {

Verdict firmwareVerdict(bool deviceConnected, bool pathGiven, const DeviceIdentity& device,
                        const FileIdentity& file)
{
    if (!deviceConnected)
        return Verdict::NotConnected;
    if (!pathGiven)
        return Verdict::NoFileLoaded;
    return isCompatible(device, file) ? Verdict::Fits : Verdict::Mismatch;
}

} // namespace qxt
