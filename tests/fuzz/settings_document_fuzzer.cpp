// The settings file parser on any bytes. A document that parses must come
// back as the same document after a write and a read: nothing the tool
// accepted may change or vanish when it saves.
#include "FuzzCheck.h"

#include "settings/IniDocument.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QString problem;
    const auto document = qxt::IniDocument::parse(bytes, &problem);
    if (!document) {
        FUZZ_CHECK(!problem.isEmpty());
        return 0;
    }
    const QStringList header{QStringLiteral("header")};
    const QByteArray written = document->toBytes(header);
    QString again;
    const auto reread = qxt::IniDocument::parse(written, &again);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(reread->toBytes(header) == written);
    return 0;
}
