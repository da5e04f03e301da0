// How long the settings file takes to parse as it grows: 20,000 and 40,000
// values (a quadratic parser took seconds here), and a valid file just under
// the 1 MiB limit, the largest the tool reads. Each is parsed a few times and
// the best time printed beside its target: well under the 100 ms in which a
// start feels immediate. A file over the limit is refused without parsing.
//
// Exit status: 0 when every target is met, 1 when one is missed.

#include "settings/IniDocument.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>

using namespace qxt;

namespace {

// `values` integer and text values, spread over a few sections.
QByteArray fileWithValues(int values)
{
    QByteArray bytes;
    for (int i = 0; i < values; ++i) {
        if (i % 1000 == 0)
            bytes += "[Section" + QByteArray::number(i / 1000) + "]\n";
        bytes += "Value" + QByteArray::number(i) +
                 (i % 2 ? "=" + QByteArray::number(i * 7919)
                        : "=\"text " + QByteArray::number(i) + "\"") +
                 "\n";
    }
    return bytes;
}

// Values until whole lines come as close to `size` as they can, then a
// comment that makes the size exact.
QByteArray fileOfSize(qsizetype size)
{
    QByteArray bytes = "[BT2]\n";
    const auto line = [](int i) {
        return "Name" + QByteArray::number(i) + "=\"" + QByteArray(40, 'x') + "\"\n";
    };
    for (int i = 0; bytes.size() + line(i).size() + 2 <= size; ++i)
        bytes += line(i);
    return bytes + QByteArray(size - bytes.size() - 1, ';') + "\n";
}

double bestParseMs(const QByteArray& bytes, bool expectParsed)
{
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        QString problem;
        QElapsedTimer timer;
        timer.start();
        const bool parsed = IniDocument::parse(bytes, &problem).has_value();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
        if (parsed != expectParsed) {
            std::printf("unexpected parse result: %s\n", qPrintable(problem));
            return 1e9;
        }
    }
    return best;
}

} // namespace

int main()
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
        bool parses;
        double targetMs;
    };
    const Case cases[] = {
        {"20,000 values", fileWithValues(20000), true, 100},
        {"40,000 values", fileWithValues(40000), true, 100},
        {"1 MiB file", fileOfSize(IniDocument::MaxFileSize), true, 100},
        {"1 MiB + 1 byte, refused", fileOfSize(IniDocument::MaxFileSize + 1), false, 1},
    };
    bool allMet = true;
    std::printf("%-26s %10s %12s %10s\n", "settings file", "bytes", "parse (ms)", "target");
    for (const Case& c : cases) {
        const double ms = bestParseMs(c.bytes, c.parses);
        const bool met = ms <= c.targetMs;
        allMet = allMet && met;
        std::printf("%-26s %10lld %12.2f %8s%.0f %s\n", c.what,
                    static_cast<long long>(c.bytes.size()), ms, "<= ", c.targetMs,
                    met ? "met" : "MISSED");
    }
    return allMet ? 0 : 1;
}
