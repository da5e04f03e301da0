// Decoding what the controller sends and what a file carries: an input
// report's data bytes and the identity block, on any bytes, checked against
// the byte layout written out here.
#include "FuzzCheck.h"

#include "image/Identity.h"
#include "protocol/Report.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);

    const auto identity = qxt::decodeIdentityBlock(bytes);
    // Six bytes are the least the decoder accepts, which also keeps the reads up to data[5] below
    // in range.
    FUZZ_CHECK(identity.has_value() == (size >= 6));
    if (identity) {
        // Both fields are big-endian: bytes 05 4C give 0x054C.
        FUZZ_CHECK(identity->VendorID == (data[0] << 8 | data[1]));
        FUZZ_CHECK(identity->ProductID == (data[2] << 8 | data[3]));
        FUZZ_CHECK(identity->Version == (data[4] << 8 | data[5]));
        // The high nibble of the version's first byte stays in place, so version bytes 21 05 give
        // 0x20, not 2.
        FUZZ_CHECK(identity->HardwareRevision == (data[4] & 0xF0));
        const qxt::FileIdentity file = qxt::fileIdentityOf(*identity);
        FUZZ_CHECK(
            file.VersionText ==
            QStringLiteral("%1").arg(data[4] << 8 | data[5], 4, 16, QLatin1Char('0')).toUpper());
        FUZZ_CHECK(qxt::isCompatible(*identity, file));
    }

    // Zeroed first, because an input shorter than a report fills just its front.
    qxt::Report report{};
    std::copy_n(data, std::min(size, report.size()), report.begin());
    const auto chunk = qxt::inputData(report);
    // Comparing addresses shows that the chunk is a view into the report, starting after its first
    // byte, and not a copy.
    FUZZ_CHECK(chunk.data() == report.data() + 1);
    FUZZ_CHECK(std::equal(chunk.begin(), chunk.end(), report.begin() + 1));

    // The encoders too: whatever the address and length, the layout holds.
    if (size >= 4) {
        const std::uint32_t address = data[0] << 8 | data[1];
        const std::uint32_t length = data[2] << 8 | data[3];
        const qxt::Report command = qxt::makeCommandReport(qxt::Command::Read, address, length);
        FUZZ_CHECK(command[0] == 1 && command[1] == 0x33 && command[2] == 0xCC &&
                   command[3] == 0x55 && command[4] == 3);
        FUZZ_CHECK((command[5] << 8 | command[6]) == int(address));
        FUZZ_CHECK((command[7] << 8 | command[8]) == int(length));
        FUZZ_CHECK(std::all_of(command.begin() + 9, command.end(), [](auto b) { return b == 0; }));
        // The 40 extra offsets let the chunk start inside the input, run over its end or lie
        // wholly past it. With 10 bytes and first = 5, five bytes are copied and 27 zeros follow;
        // with first = 10 or more the data is all zeros.
        const std::size_t first = address % (size + 40);
        const qxt::Report dataReport = qxt::makeDataReport(bytes, first);
        for (std::size_t k = 0; k < 32; ++k)
            FUZZ_CHECK(dataReport[1 + k] == (first + k < size ? data[first + k] : 0));
    }
    return 0;
}
