/*
 * Copies into and views of the fixed array are clamped at its end, so a range that starts or runs
 * past it gets shorter instead of failing.
 */
#include "image/DeviceBuffer.h"

#include <algorithm>

namespace qxt {

std::size_t DeviceBuffer::write(std::size_t address, std::span<const std::uint8_t> bytes)
{
    if (address >= Size)
        return 0;
    // The check above keeps this subtraction from wrapping; four bytes at Size - 2 store two.
    const std::size_t count = std::min(bytes.size(), Size - address);
    std::copy_n(bytes.begin(), count, m_bytes.begin() + std::ptrdiff_t(address));
    return count;
}

std::size_t DeviceBuffer::write(std::size_t address, const QByteArray& bytes)
{
    return write(address, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    std::size_t(bytes.size())));
}

std::span<const std::uint8_t> DeviceBuffer::range(std::size_t address, std::size_t count) const
{
    if (address >= Size)
        return {};
    return std::span<const std::uint8_t>(m_bytes).subspan(address, std::min(count, Size - address));
}

std::uint16_t DeviceBuffer::word(std::size_t address) const
{
    // Unchecked; 0x12 followed by 0x34 gives 0x1234.
    return std::uint16_t(m_bytes[address] << 8 | m_bytes[address + 1]);
}

} // namespace qxt
