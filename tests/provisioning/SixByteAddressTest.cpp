/*
 * Checks the conversion between six hexadecimal text fields and an address held as two 32-bit
 * parts, High for bytes 5 and 4 and Low for bytes 3 to 0. A table drives fields to parts to bytes,
 * a loop empties one field at a time, and the last test goes from parts to fields and back. The
 * cases share no state, so their order is free.
 */
#include "provisioning/SixByteAddress.h"

#include <gtest/gtest.h>

using namespace qxt;

namespace {

// Fields are listed as on screen, byte 5 first; AddressFields is indexed by byte.
AddressFields onScreen(const char* b5, const char* b4, const char* b3, const char* b2,
                       const char* b1, const char* b0)
{
    // The order is reversed here, so index 0 holds byte 0, the rightmost field on screen.
    return {QString::fromLatin1(b0), QString::fromLatin1(b1), QString::fromLatin1(b2),
            QString::fromLatin1(b3), QString::fromLatin1(b4), QString::fromLatin1(b5)};
}

struct ConversionCase
{
    const char* name;
    AddressFields fields;
    // Unsigned, so that bit patterns such as 0xC0B0A000 fit in a braced initialiser without
    // narrowing; the comparison casts them to the signed type of the parts.
    std::uint32_t high;
    std::uint32_t low;
    AddressByteArray bytes;
};

} // namespace

TEST(SixByteAddress, FieldsConvertInTwosComplementWithBorrows)
{
    // A borrow stays within its part: byte 4 as -1 under 0x12 gives 0x1200 - 1 = 0x11FF, while a
    // low byte of -1 makes Low 0xFFFFFFFF and leaves High at 0.
    const ConversionCase cases[] = {
        {"default address",
         onScreen("E0", "D0", "C0", "B0", "A0", "00"),
         0xE0D0,
         0xC0B0A000,
         {0x00, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0}},
        {"lower case and single digits",
         onScreen("1", "dd", "c", "0b", "A", "f"),
         0x01DD,
         0x0C0B0A0F,
         {0x0F, 0x0A, 0x0B, 0x0C, 0xDD, 0x01}},
        // HexTextToInt gives -1 for a non-hex field, and the sums borrow from
        // the neighbouring bytes in 32-bit two's complement.
        {"non-hex low byte",
         onScreen("00", "00", "00", "00", "00", "x"),
         0x0000,
         0xFFFFFFFF,
         {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {"non-hex byte 4",
         onScreen("12", "zz", "00", "00", "00", "00"),
         0x11FF,
         0x00000000,
         {0x00, 0x00, 0x00, 0x00, 0xFF, 0x11}},
        {"non-hex byte 3 wraps the low part",
         onScreen("00", "00", "g", "01", "02", "03"),
         0x0000,
         0xFF010203,
         {0x03, 0x02, 0x01, 0xFF, 0x00, 0x00}},
        {"three digits carry into the next byte",
         onScreen("00", "00", "00", "00", "00", "100"),
         0x0000,
         0x00000100,
         {0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const ConversionCase& c : cases) {
        const std::optional<SixByteAddress> address = addressFromFields(c.fields);
        // Stops the test before an empty optional is dereferenced below.
        ASSERT_TRUE(address) << c.name;
        EXPECT_EQ(address->High, std::int32_t(c.high)) << c.name;
        EXPECT_EQ(address->Low, std::int32_t(c.low)) << c.name;
        EXPECT_EQ(address->bytes(), c.bytes) << c.name;
    }
}

TEST(SixByteAddress, AnyEmptyFieldFails)
{
    for (std::size_t empty = 0; empty < 6; ++empty) {
        // Built anew on each pass, so exactly one field is empty.
        AddressFields fields = onScreen("E0", "D0", "C0", "B0", "A0", "00");
        fields[empty].clear();
        EXPECT_EQ(addressFromFields(fields), std::nullopt) << "byte " << empty << " empty";
    }
}

TEST(SixByteAddress, PartsShowAsTwoDigitFieldsAndComeBack)
{
    // The top bit of Low is set, so the part is negative and its sign must not disturb the digits
    // shown.
    const SixByteAddress address{0x1234, std::int32_t(0x89ABCDEFu)};
    const AddressFields fields = addressToFields(address);
    EXPECT_EQ(fields, onScreen("12", "34", "89", "AB", "CD", "EF"));
    EXPECT_EQ(addressFromFields(fields), address);

    EXPECT_EQ(addressToFields(SixByteAddress{}), onScreen("00", "00", "00", "00", "00", "00"));

    // Only bits 15-0 of the high part are shown, so they are all that comes back.
    const AddressFields wide = addressToFields(SixByteAddress{0x12345, 0x0A});
    EXPECT_EQ(wide, onScreen("23", "45", "00", "00", "00", "0A"));
    EXPECT_EQ(addressFromFields(wide), (SixByteAddress{0x2345, 0x0A}));
}
