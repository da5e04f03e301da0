#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qxt::app {

// Where the virtual controller meets the host: output reports come in,
// input reports go out, and the device can be pulled out and plugged in
// again. One thread only.
class HostLink
{
public:
    enum class SendResult
    {
        Sent,
        Busy, // the host has not taken the one before; try again when fd() is writable
        Failed
    };

    virtual ~HostLink() = default;

    // Makes the device the first time, plugs it in again after unplug().
    virtual bool plug(QString* error) = 0;
    // The host sees the device go; plug() brings the same device back.
    virtual void unplug() = 0;
    // For poll(); -1 while unplugged.
    virtual int fd() const = 0;
    // The next output report, report ID first; nullopt when none waits
    // (*why left empty) or the link cannot go on (*why says why).
    virtual std::optional<std::vector<std::uint8_t>> takeReport(QString* why) = 0;
    virtual SendResult send(std::span<const std::uint8_t> report, QString* error) = 0;
    // How the device is attached, for the line that says it was made.
    virtual QString attachment() const = 0;
    // Requests the link refused on its own (uhid's feature reports).
    std::size_t rejected() const { return m_rejected; }

protected:
    std::size_t m_rejected = 0;
};

} // namespace qxt::app
