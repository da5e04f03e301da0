// The six address fields to the high and low parts and back. Fields of two
// hex digits come back as typed (upper-cased); any fields at all never crash,
// and an empty one always refuses.
#include "FuzzCheck.h"

#include "common/HexText.h"
#include "provisioning/SixByteAddress.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Fields separated by 0xFF bytes, in Latin-1.
    qxt::AddressFields fields;
    std::size_t field = 0;
    for (std::size_t i = 0; i < size && field < fields.size(); ++i) {
        if (data[i] == 0xFF)
            ++field;
        else
            fields[field] += QChar(char16_t(data[i]));
    }
    bool anyEmpty = false;
    bool allTwoDigits = true;
    for (const QString& text : fields) {
        anyEmpty = anyEmpty || text.isEmpty();
        allTwoDigits = allTwoDigits && text.size() == 2 && qxt::HexTextToInt(text) >= 0;
    }
    const auto address = qxt::addressFromFields(fields);
    FUZZ_CHECK(address.has_value() == !anyEmpty);
    if (!address)
        return 0;
    const qxt::AddressFields shown = qxt::addressToFields(*address);
    for (const QString& text : shown)
        FUZZ_CHECK(text.size() == 2 && text == text.toUpper() && qxt::HexTextToInt(text) >= 0);
    const qxt::AddressByteArray bytes = address->bytes();
    for (std::size_t k = 0; k < 6; ++k)
        FUZZ_CHECK(qxt::HexTextToInt(shown[k]) == bytes[k]);
    if (allTwoDigits) {
        for (std::size_t k = 0; k < 6; ++k)
            FUZZ_CHECK(shown[k] == fields[k].toUpper());
        FUZZ_CHECK(qxt::addressFromFields(shown) == address);
    }
    return 0;
}
