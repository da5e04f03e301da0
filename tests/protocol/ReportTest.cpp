/*
 * Checks the wire format in both directions: command and data reports are built and compared byte
 * for byte, and input data and identity blocks are taken apart. Expected reports are written as
 * their leading bytes and padded with zeros to full length, so each comparison also covers the
 * unused tail. The tests share no state and need no device.
 */
#include "protocol/Report.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <vector>

namespace qxt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies into a vector so that a comparison covers the size as well as the contents.
Bytes bytesOf(const Report& report)
{
    return {report.begin(), report.end()};
}

// A whole report: the given bytes, then zeros.
Bytes padded(Bytes head)
{
    head.resize(kReportSize, 0);
    return head;
}

// Address and length are each cut to 16 bits, high byte first. In the last row 0x12345 goes out as
// 23 45 and 0x10021 as 00 21, the upper bits dropped without an error.
TEST(Report, CommandReportCarriesTheLow16BitsBigEndianAndZeroSpare)
{
    struct Case
    {
        Command command;
        std::uint32_t address;
        std::uint32_t length;
        Bytes head;
    };
    const Case cases[] = {
        // The identity read and the start of a 4,096-byte write at 256.
        {Command::Read, 0x1800, 32, {0x01, 0x33, 0xCC, 0x55, 0x03, 0x18, 0x00, 0x00, 0x20}},
        {Command::Write, 256, 4096, {0x01, 0x33, 0xCC, 0x55, 0x02, 0x01, 0x00, 0x10, 0x00}},
        {Command::Write, 256, 65280, {0x01, 0x33, 0xCC, 0x55, 0x02, 0x01, 0x00, 0xFF, 0x00}},
        {Command::Read, 0xFFFF, 0xFFFF, {0x01, 0x33, 0xCC, 0x55, 0x03, 0xFF, 0xFF, 0xFF, 0xFF}},
        {Command::Read, 0x12345, 0x10021, {0x01, 0x33, 0xCC, 0x55, 0x03, 0x23, 0x45, 0x00, 0x21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.length);
        EXPECT_EQ(bytesOf(makeCommandReport(c.command, c.address, c.length)), padded(c.head));
    }
}

// Byte i of the image holds i + 1, so a chunk taken from the wrong offset shows. From offset 90
// only the values 91 to 100 are left and zeros fill the rest; at 100 or beyond, the report carries
// nothing but its ID.
TEST(Report, DataReportCarries32ImageBytesAndNeverReadsPastTheImage)
{
    Bytes image(100);
    std::iota(image.begin(), image.end(), std::uint8_t{1});
    auto imageBytes = [&](std::size_t first, std::size_t count) {
        Bytes head{kReportId};
        head.insert(head.end(), image.begin() + static_cast<long>(first),
                    image.begin() + static_cast<long>(first + count));
        return padded(head);
    };
    struct Case
    {
        // A byte offset into the image, not a report number.
        std::size_t first;
        Bytes expected;
    };
    const Case cases[] = {
        {0, imageBytes(0, 32)},     {64, imageBytes(64, 32)},
        {90, imageBytes(90, 10)}, // the image ends inside the chunk
        {100, padded({kReportId})}, {5000, padded({kReportId})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(bytesOf(makeDataReport(image, c.first)), c.expected);
    }
}

// Each byte holds its own index, so the expected data is the values 1 to 32, with the report ID at
// index 0 left out.
TEST(Report, InputDataIsBytes1To32)
{
    Report report{};
    std::iota(report.begin(), report.end(), std::uint8_t{0});
    const auto data = inputData(report);
    EXPECT_EQ(Bytes(data.begin(), data.end()), Bytes(report.begin() + 1, report.begin() + 33));
}

// Three big-endian 16-bit values come from the first six bytes; the fourth field is the high
// nibble of the revision, left in place: 0x9ABC gives 0x90, 0x2107 gives 0x20. Fewer than six
// bytes yield no identity.
TEST(Report, IdentityBlockDecoding)
{
    struct Case
    {
        Bytes block;
        std::optional<DeviceIdentity> expected;
    };
    Bytes fullBlock(32, 0xEE);
    fullBlock[0] = 0x05;
    fullBlock[1] = 0x4C;
    fullBlock[2] = 0x05;
    fullBlock[3] = 0xC4;
    fullBlock[4] = 0x01;
    fullBlock[5] = 0x00;
    const Case cases[] = {
        {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, DeviceIdentity{0x1234, 0x5678, 0x9ABC, 0x90}},
        {{0x05, 0x4C, 0x12, 0x34, 0x21, 0x07}, DeviceIdentity{0x054C, 0x1234, 0x2107, 0x20}},
        // 16-bit values, never sign-extended; the revision is not shifted.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, DeviceIdentity{0xFFFF, 0xFFFF, 0xFFFF, 0xF0}},
        {{0x00, 0x00, 0x00, 0x00, 0x0F, 0x00}, DeviceIdentity{0, 0, 0x0F00, 0x00}},
        // Bytes 6-31 play no part.
        {fullBlock, DeviceIdentity{0x054C, 0x05C4, 0x0100, 0x00}},
        {{0x12, 0x34, 0x56, 0x78, 0x9A}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.block));
        EXPECT_EQ(decodeIdentityBlock(c.block), c.expected);
    }
}

} // namespace
} // namespace qxt
