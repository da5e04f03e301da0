#pragma once

#include "image/Identity.h"
#include "image/ImageLayout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qxt {

// Every report, in either direction, is 49 bytes: the report ID in byte 0,
// then 48 bytes. hidraw needs the report ID byte on write; leaving it out
// shifts every byte by one without any error.
inline constexpr std::size_t kReportSize = 49;
inline constexpr std::uint8_t kReportId = 1;
// Data bytes carried by one data report or input report (bytes 1-32).
inline constexpr std::size_t kChunkSize = 32;
inline constexpr std::uint16_t IdentityAddress = ImageLayout::IdentityAddress;
inline constexpr std::size_t kIdentityBlockSize = IdentityBlock::Size;

using Report = std::array<std::uint8_t, kReportSize>;

namespace CommandReport {
inline constexpr std::size_t ReportIdOffset = 0;
inline constexpr std::size_t MarkerOffset = 1; // three bytes 33 CC 55
inline constexpr std::array<std::uint8_t, 3> Marker{0x33, 0xCC, 0x55};
inline constexpr std::size_t CommandOffset = 4;
inline constexpr std::size_t AddressOffset = 5; // big-endian, two bytes
inline constexpr std::size_t LengthOffset = 7;  // big-endian, two bytes
inline constexpr std::size_t SpareOffset = 9;   // spare up to the end, left zero
} // namespace CommandReport

namespace DataReport {
inline constexpr std::size_t ReportIdOffset = 0;
inline constexpr std::size_t DataOffset = 1; // 32 bytes
inline constexpr std::size_t SpareOffset = DataOffset + kChunkSize;
} // namespace DataReport

namespace InputReport {
inline constexpr std::size_t ReportIdOffset = 0; // not examined
inline constexpr std::size_t DataOffset = 1;     // 32 bytes; the rest is not examined
} // namespace InputReport

enum class Command : std::uint8_t
{
    Write = 2,
    Read = 3
};

// A command report for the low 16 bits of address and length; spare bytes zero.
Report makeCommandReport(Command command, std::uint32_t address, std::uint32_t length);

// The n-th data report carries image[address + 32n .. address + 32n + 31].
// Bytes past the end of image are sent as zero (never read out of bounds).
Report makeDataReport(std::span<const std::uint8_t> image, std::size_t firstIndex);

// The 32 data bytes of an input report.
std::span<const std::uint8_t, kChunkSize> inputData(const Report& report);

} // namespace qxt
