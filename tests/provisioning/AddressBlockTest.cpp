/*
 * Checks how a device address typed as six hex fields becomes a scrambled block inside a larger
 * buffer. The provisioner first converts the fields and keeps the result; buildBlock then writes
 * that address, scrambled with a seven-byte salt, the salt itself, four host addresses and a run
 * of 0x55. A fixed salt makes the output exact, while the drawn salt is tested by unscrambling the
 * block again. Buffers start out filled with a known pattern, so a stray write shows.
 */
#include "provisioning/AddressBlock.h"
#include "provisioning/AddressProvisioner.h"
#include "provisioning/AddressSalt.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>

using namespace qxt;

namespace {

// Takes the fields as they are read, most significant first, and reverses them, because
// AddressFields starts with the least significant byte.
AddressFields onScreen(const char* b5, const char* b4, const char* b3, const char* b2,
                       const char* b1, const char* b0)
{
    return {QString::fromLatin1(b0), QString::fromLatin1(b1), QString::fromLatin1(b2),
            QString::fromLatin1(b3), QString::fromLatin1(b4), QString::fromLatin1(b5)};
}

const AddressFields kDefaultFields = onScreen("E0", "D0", "C0", "B0", "A0", "00");
const AddressSalt kFixedSalt{1, 2, 3, 4, 5, 6, 7};
// The high digit names the host and the low digit the byte, so swapped hosts or reversed bytes
// cannot pass unnoticed.
const HostAddressBytes kHosts{{{0x11, 0x12, 0x13, 0x14, 0x15, 0x16},
                               {0x21, 0x22, 0x23, 0x24, 0x25, 0x26},
                               {0x31, 0x32, 0x33, 0x34, 0x35, 0x36},
                               {0x41, 0x42, 0x43, 0x44, 0x45, 0x46}}};

// What a loaded file might have left: a byte that differs from its neighbours.
std::uint8_t previous(std::size_t index)
{
    // Wraps modulo 256: indexes 0, 1 and 2 give 3, 10 and 17.
    return std::uint8_t(index * 7 + 3);
}

std::unique_ptr<DeviceBuffer> loadedBuffer()
{
    auto buffer = std::make_unique<DeviceBuffer>();
    for (std::size_t k = 0; k < DeviceBuffer::Size; ++k)
        (*buffer)[k] = previous(k);
    return buffer;
}

// The caller names N; offset + N must stay within the buffer.
template <std::size_t N>
std::array<std::uint8_t, N> bytesAt(const DeviceBuffer& buffer, std::size_t offset)
{
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = buffer[offset + i];
    return bytes;
}

} // namespace

TEST(AddressBlock, DefaultAddressIsWrittenExactlyAsLaidOut)
{
    AddressProvisioner provisioner([] { return kFixedSalt; });
    ASSERT_TRUE(provisioner.convertFields(kDefaultFields));
    const auto buffer = loadedBuffer();
    provisioner.buildBlock(*buffer, kHosts);

    // The seventh byte is the XOR of the six before it: 00, A0, B0, C0 and D0 cancel out to 00,
    // which leaves E0.
    EXPECT_EQ(provisioner.addressBytes(), (AddressBytes{0x00, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xE0}));
    // The same address as two numbers: the top two bytes, then the lower four as a signed 32-bit
    // value, hence the cast.
    EXPECT_EQ(provisioner.address(), (SixByteAddress{0xE0D0, std::int32_t(0xC0B0A000u)}));
    // Pinned: the scramble table is a constant that the firmware side shares.
    const AddressBytes scrambled{0x0D, 0xD0, 0xF7, 0x37, 0xF8, 0x66, 0x70};
    EXPECT_EQ(provisioner.scrambledAddress(), scrambled);

    // Marks each index that has been checked, so that the last loop can demand the old pattern
    // everywhere else.
    std::vector<bool> written(DeviceBuffer::Size, false);
    const auto expect = [&](std::size_t index, std::uint8_t value) {
        EXPECT_EQ((*buffer)[index], value) << "at " << index;
        written[index] = true;
    };
    for (std::size_t i = 0; i < 7; ++i) {
        expect(128 + i, scrambled[i]);
        expect(136 + i, kFixedSalt[i]);
    }
    // Hosts sit eight bytes apart but fill only six: host 1 takes 168 to 173, and 174 and 175 keep
    // their old contents.
    for (std::size_t host = 0; host < 4; ++host) {
        for (std::size_t i = 0; i < 6; ++i)
            expect(160 + 8 * host + i, kHosts[host][i]);
    }
    for (std::size_t i = 192; i < 198; ++i)
        expect(i, 0x55);
    // The gaps (135, 143-159, 166-167, ...) and everything outside 128-197.
    for (std::size_t k = 0; k < DeviceBuffer::Size; ++k) {
        if (!written[k]) {
            ASSERT_EQ((*buffer)[k], previous(k)) << "untouched byte " << k << " changed";
        }
    }
}

// With a drawn salt the scrambled bytes cannot be pinned, so the salt stored at 136 is used to
// undo the scrambling at 128. Fifty blocks for each address try many salts.
TEST(AddressBlock, UnscramblesToTheAddressAndItsCheckByte)
{
    const AddressFields addresses[] = {
        kDefaultFields,
        onScreen("FF", "FF", "FF", "FF", "FF", "FF"),
        onScreen("00", "1B", "DC", "F2", "3A", "9C"),
    };
    AddressProvisioner provisioner; // the real salt
    for (const AddressFields& fields : addresses) {
        ASSERT_TRUE(provisioner.convertFields(fields));
        const AddressByteArray address = addressFromFields(fields)->bytes();
        for (int run = 0; run < 50; ++run) {
            const auto buffer = loadedBuffer();
            provisioner.buildBlock(*buffer, kHosts);
            const AddressBytes back =
                unscrambleAddress(bytesAt<7>(*buffer, 128), bytesAt<7>(*buffer, 136));
            ASSERT_EQ(back, withCheckByte(address));
            // Spells the check byte out by hand, so the test does not rest on withCheckByte alone.
            ASSERT_EQ(back[6],
                      address[0] ^ address[1] ^ address[2] ^ address[3] ^ address[4] ^ address[5]);
        }
    }
}

// A refused conversion must leave the provisioner's state alone: zeros before the first success,
// the last good address afterwards. The second refusal comes with five new bytes, which would show
// up if fields were stored one at a time.
TEST(AddressBlock, EmptyFieldKeepsTheLastConvertedAddress)
{
    AddressProvisioner provisioner([] { return kFixedSalt; });

    // Never converted: the block carries six zero bytes and a zero check byte.
    EXPECT_FALSE(provisioner.convertFields(onScreen("E0", "D0", "", "B0", "A0", "00")));
    const auto buffer = loadedBuffer();
    provisioner.buildBlock(*buffer, kHosts);
    EXPECT_EQ(provisioner.addressBytes(), AddressBytes{});
    // The address is zero but the stored bytes are still scrambled, so they are compared only
    // after unscrambling.
    EXPECT_EQ(unscrambleAddress(bytesAt<7>(*buffer, 128), kFixedSalt), AddressBytes{});

    ASSERT_TRUE(provisioner.convertFields(kDefaultFields));
    EXPECT_FALSE(provisioner.convertFields(onScreen("12", "34", "56", "78", "9A", "")));
    EXPECT_EQ(provisioner.address(), (SixByteAddress{0xE0D0, std::int32_t(0xC0B0A000u)}));
    provisioner.buildBlock(*buffer, kHosts);
    EXPECT_EQ(provisioner.addressBytes(), (AddressBytes{0x00, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xE0}));
}

TEST(AddressSalt, DrawsEveryValueFrom0To254AndNever255)
{
    // 7,000 draws of seven: a value that can occur is missed with odds far
    // below 1e-20, and a generator re-seeded alike each run repeats its seven.
    std::set<int> seen;
    for (int run = 0; run < 7000; ++run) {
        for (const std::uint8_t value : drawAddressSalt()) {
            ASSERT_NE(value, 255);
            seen.insert(value);
        }
    }
    // With 255 ruled out above, 255 distinct values can only be the full range 0 to 254.
    EXPECT_EQ(seen.size(), 255u);
}
