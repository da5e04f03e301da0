/*
 * Builds the reports sent to a controller and finds the data bytes in those received. Both
 * builders start from an all-zero array and fill in their own fields, so what they leave out goes
 * out as zero.
 */
#include "protocol/Report.h"

#include <algorithm>

namespace qxt {

namespace {
void putBigEndian16(Report& report, std::size_t offset, std::uint32_t value)
{
    report[offset] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    report[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}
} // namespace

Report makeCommandReport(Command command, std::uint32_t address, std::uint32_t length)
{
    Report report{};
    report[CommandReport::ReportIdOffset] = kReportId;
    std::ranges::copy(CommandReport::Marker, report.begin() + CommandReport::MarkerOffset);
    report[CommandReport::CommandOffset] = static_cast<std::uint8_t>(command);
    // Address 0x12345 goes out as 23 45: the higher bits are dropped without an error.
    putBigEndian16(report, CommandReport::AddressOffset, address);
    putBigEndian16(report, CommandReport::LengthOffset, length);
    return report;
}

Report makeDataReport(std::span<const std::uint8_t> image, std::size_t firstIndex)
{
    Report report{};
    report[DataReport::ReportIdOffset] = kReportId;
    // Without this test the subtraction below could wrap around. For a 100-byte image and index
    // 96, count is 4 and the other 28 data bytes stay zero.
    if (firstIndex < image.size()) {
        const std::size_t count = std::min(kChunkSize, image.size() - firstIndex);
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(firstIndex), count,
                    report.begin() + DataReport::DataOffset);
    }
    return report;
}

std::span<const std::uint8_t, kChunkSize> inputData(const Report& report)
{
    return std::span<const std::uint8_t, kReportSize>(report)
        .subspan<InputReport::DataOffset, kChunkSize>();
}

} // namespace qxt
