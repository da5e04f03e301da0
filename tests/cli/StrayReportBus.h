#pragma once

#include "device/HidBackend.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace qxt::test {

// A bus whose devices send reports of their own between their replies, as a
// game controller sends its stick and button state and as hidraw passes them
// on: after every `every`-th report that a handle reads, the next read gives
// one of `strays` (in turn) before anything else.
class StrayReportBus final : public HidBackend
{
public:
    StrayReportBus(HidBackend& bus, std::vector<std::vector<std::uint8_t>> strays, int every)
        : m_bus(bus), m_strays(std::move(strays)), m_every(every)
    {
    }

    std::vector<HidDeviceInfo> enumerate() override { return m_bus.enumerate(); }
    std::unique_ptr<HidHandle> open(const std::string& path, QString* error) override
    {
        std::unique_ptr<HidHandle> inner = m_bus.open(path, error);
        if (!inner)
            return nullptr;
        return std::make_unique<Handle>(std::move(inner), m_strays, m_every);
    }
    void setChangeNotice(std::function<void()> notice) override
    {
        m_bus.setChangeNotice(std::move(notice));
    }

private:
    class Handle final : public HidHandle
    {
    public:
        Handle(std::unique_ptr<HidHandle> inner,
               const std::vector<std::vector<std::uint8_t>>& strays, int every)
            : m_inner(std::move(inner)), m_strays(strays), m_every(every)
        {
        }

        bool write(const std::uint8_t* data, std::size_t size) override
        {
            return m_inner->write(data, size);
        }

        HidReadResult read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override
        {
            if (m_strayDue) {
                m_strayDue = false;
                const std::vector<std::uint8_t>& stray = m_strays[m_next++ % m_strays.size()];
                const std::size_t size = std::min(capacity, stray.size());
                std::memcpy(buffer, stray.data(), size);
                return {HidReadStatus::Report, size};
            }
            const HidReadResult result = m_inner->read(buffer, capacity, timeoutMs);
            if (result.status == HidReadStatus::Report && ++m_read % m_every == 0)
                m_strayDue = true;
            return result;
        }

    private:
        std::unique_ptr<HidHandle> m_inner;
        const std::vector<std::vector<std::uint8_t>>& m_strays;
        const int m_every;
        bool m_strayDue = false;
        std::size_t m_next = 0;
        long m_read = 0;
    };

    HidBackend& m_bus;
    const std::vector<std::vector<std::uint8_t>> m_strays;
    const int m_every;
};

// Another report ID and length; the right report ID but too short; the right
// length but another report ID.
inline std::vector<std::vector<std::uint8_t>> kindsOfStrayReport()
{
    std::vector<std::uint8_t> otherIdAndLength(64, 0xA5);
    otherIdAndLength[0] = 0x02;
    std::vector<std::uint8_t> short_(20, 0x5A);
    short_[0] = 0x01;
    std::vector<std::uint8_t> otherId(49, 0x3C);
    otherId[0] = 0x03;
    return {otherIdAndLength, short_, otherId};
}

} // namespace qxt::test
