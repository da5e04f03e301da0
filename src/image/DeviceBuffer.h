#pragma once

#include "image/ImageLayout.h"

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qxt {

// 64 KiB of controller memory as the tool sees it: index = device address.
// Zero when constructed and never cleared; every writer overwrites only its own
// range and everything else keeps what an earlier operation left there.
class DeviceBuffer
{
public:
    static constexpr std::size_t Size = ImageLayout::BufferSize;

    // Unchecked, like std::array; address must be below Size.
    std::uint8_t operator[](std::size_t address) const { return m_bytes[address]; }
    std::uint8_t& operator[](std::size_t address) { return m_bytes[address]; }

    // Copies bytes to address onwards. Whatever would fall past the end of the
    // buffer is dropped rather than wrapped to address 0. Returns the number of
    // bytes written.
    std::size_t write(std::size_t address, std::span<const std::uint8_t> bytes);
    std::size_t write(std::size_t address, const QByteArray& bytes);

    // Up to count bytes from address on, cut at the end of the buffer.
    std::span<const std::uint8_t> range(std::size_t address, std::size_t count) const;

    // The big-endian 16-bit value of the bytes at address and address + 1, the
    // byte order of the identity block. address must be below Size - 1.
    std::uint16_t word(std::size_t address) const;

    std::span<const std::uint8_t, Size> bytes() const { return m_bytes; }
    std::span<std::uint8_t, Size> bytes() { return m_bytes; }

private:
    std::array<std::uint8_t, Size> m_bytes{};
};

} // namespace qxt
