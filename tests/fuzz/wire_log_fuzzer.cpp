// The wire log's reader on any text: it never crashes or overflows, and a
// log it reads is written back to text that reads as the same log.
#include "FuzzCheck.h"

#include "simulator/WireLog.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto records = qxt::sim::WireLog::parse(text);
    if (!records)
        return 0;
    for (const auto& record : *records)
        FUZZ_CHECK(record.time.count() >= 0);
    const auto again = qxt::sim::WireLog::parse(qxt::sim::WireLog::toText(*records));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *records);
    return 0;
}
