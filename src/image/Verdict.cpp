/*
 * Decides, without touching a buffer or the controller, whether a file fits a controller and
 * whether a flash may go ahead. The tests run in a fixed order and the first that applies gives
 * the result, so their order decides which reason the user sees. A flash asks twice, once before
 * the file is read and once with the image, and the version test comes last.
 */
#include "image/Verdict.h"

#include "image/ImageLayout.h"

namespace qxt {

namespace {
std::optional<FlashRefusal> versionRefusal(const VersionGuard& guard, const DeviceIdentity& device,
                                           const std::optional<FileIdentity>& file)
{
    if (!file || !isCompatible(device, *file))
        return std::nullopt;
    const std::int32_t controllerVersion = displayedVersion(device);
    if (guard.refuseSame && file->Version == controllerVersion)
        return FlashRefusal::SameVersion;
    if (guard.refuseOlder && file->Version < controllerVersion)
        return FlashRefusal::OlderVersion;
    return std::nullopt;
}
} // namespace

Verdict firmwareVerdict(bool deviceConnected, bool pathGiven,
                        const std::optional<DeviceIdentity>& device,
                        const std::optional<FileIdentity>& file)
{
    if (!deviceConnected)
        return Verdict::NotConnected;
    if (!device)
        return Verdict::NoResponse;
    if (!pathGiven)
        return Verdict::NoFileLoaded;
    return isCompatible(device, file) ? Verdict::Fits : Verdict::Mismatch;
}

std::optional<FlashRefusal> flashRefusal(const FlashCheck& check)
{
    if (!check.pathGiven)
        return FlashRefusal::PleaseLoadFile;
    if (!check.deviceConnected || !check.device)
        return FlashRefusal::NoCorrectDevice;
    if (!check.image)
        return std::nullopt;
    const FlashCheck::Image& image = *check.image;
    // A file that a load would not take has no identity to judge.
    if (image.tooLong)
        return FlashRefusal::FileTooLarge;
    // Forcing skips both identity tests, but not the size, emptiness and version tests below.
    if (!check.forceUpgrade) {
        // A file without an identity block fits no controller.
        if (!image.identity || !sameVendorAndProduct(*check.device, *image.identity))
            return FlashRefusal::FileDoesNotMatchController;
        if (check.device->HardwareRevision != image.identity->HardwareRevision)
            return FlashRefusal::FileDoesNotMatchHardware;
    }
    // A load takes up to 65,536 bytes but a flash only 65,280, so a file of 65,281 bytes loads and
    // is still refused here.
    if (image.size > ImageLayout::MaxFlashSize)
        return FlashRefusal::FileTooLarge;
    if (image.size == 0)
        return FlashRefusal::FileEmpty;
    return versionRefusal(check.versionGuard, *check.device, image.identity);
}

std::optional<FlashRefusal> fileRefusal(const FlashCheck::Image& image, bool forceUpgrade)
{
    if (image.tooLong)
        return FlashRefusal::FileTooLarge;
    // Kept in the order of flashRefusal(). An empty file, which loadImage() leaves without an
    // identity, therefore gets as far as FileEmpty only when forced.
    if (!forceUpgrade && !image.identity)
        return FlashRefusal::FileDoesNotMatchController;
    if (image.size > ImageLayout::MaxFlashSize)
        return FlashRefusal::FileTooLarge;
    if (image.size == 0)
        return FlashRefusal::FileEmpty;
    return std::nullopt;
}

} // namespace qxt
