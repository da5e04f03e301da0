// How long the settings file takes to parse as it grows: 20,000 and 40,000
// values (a quadratic parser took seconds here), and a valid file just under
// the 1 MiB limit, the largest the tool reads. Each is parsed a few times and
// the best time printed beside its target: well under the 100 ms in which a
// start feels immediate. A file over the limit is refused without parsing.
//
// Then a hostile file beside an ordinary one of the same size: 20,000 names
// that an index hashed with qHash at seed 0 puts into one bucket, so that
// every lookup walks all the names before it (13.7 s for such a file, and a
// window 25 s late). Finding the names takes a few seconds; the target is the
// one every file has.
//
// Last, the real main window starts once over a settings file that does not
// exist yet, and the replacements of the file that its start made are counted:
// each is a temporary file, a sync and a rename, and one holds every default.
//
// Exit status: 0 when every target is met, 1 when one is missed.

#include "protocol/EventLoopPacer.h"
#include "settings/IniDocument.h"
#include "settings/IniSettingsStore.h"
#include "simulator/SimulatedBus.h"
#include "ui/Dialogs.h"
#include "ui/TForm1.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <QHashFunctions>

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#include <vector>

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

// Four CJK ideographs: no case to fold, so the name is its own lookup key, and
// its eight bytes of UTF-16 are one cheap qHash each.
using ShortName = std::array<char16_t, 4>;

ShortName nameNumber(quint64 number)
{
    constexpr char16_t First = 0x4E00;
    constexpr quint64 Count = 0x9FFF - First + 1;
    ShortName name{};
    for (char16_t& c : name) {
        c = char16_t(First + number % Count);
        number /= Count;
    }
    return name;
}

// `count` distinct names whose qHash at seed 0 falls into bucket 0 of an
// unordered_map that holds `count` entries. The map's bucket count follows
// its growth policy, so it is taken from a map of that size.
std::vector<ShortName> collidingNames(int count)
{
    std::unordered_map<int, int> sized;
    for (int i = 0; i < count; ++i)
        sized.emplace(i, i);
    const std::size_t buckets = sized.bucket_count();

    std::vector<ShortName> names;
    for (quint64 number = 0; int(names.size()) < count; ++number) {
        const ShortName name = nameNumber(number);
        if (qHash(QStringView(name.data(), qsizetype(name.size())), 0) % buckets == 0)
            names.push_back(name);
    }
    return names;
}

std::vector<ShortName> ordinaryNames(int count)
{
    std::vector<ShortName> names;
    for (int i = 0; i < count; ++i)
        names.push_back(nameNumber(quint64(i)));
    return names;
}

// One section of text values, the same length for every name, so that two
// files of as many names are of one size.
QByteArray fileWithNames(const std::vector<ShortName>& names)
{
    QByteArray bytes = "[BT2]\n";
    for (const ShortName& name : names) {
        bytes += QStringView(name.data(), qsizetype(name.size())).toUtf8();
        bytes += "=\"" + QByteArray(29, 'x') + "\"\n";
    }
    return bytes;
}

double bestParseMs(const QByteArray& bytes, bool expectParsed)
{
    double best = 1e9;
    // A round of seconds is figure enough; five of them would only make the
    // hostile case wait.
    for (int round = 0; round < 5 && (round == 0 || best < 1000); ++round) {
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

// A start shows no box when all goes well; one that does is counted as a miss.
class CountingDialogs : public qxt::Dialogs
{
public:
    void message(QWidget*, const QString&) override { ++shown; }
    void notice(QWidget*, const QString&) override { ++shown; }
    void error(QWidget*, const QString&) override { ++shown; }
    void ask(QWidget*, const QString&, std::function<void(bool)> answer) override { answer(false); }
    QString openFile(QWidget*, const QStringList&) override { return {}; }
    bool openUrl(const QUrl&) override { return true; }

    int shown = 0;
};

// The replacements of the settings file that a first start of the window
// makes, or -1 when the start showed a box.
int firstStartReplacements()
{
    QTemporaryDir folder;
    const QString workingFolder = QDir::currentPath();
    qxt::sim::SimulatedBus bus;
    qxt::EventLoopPacer pacer;
    CountingDialogs dialogs;
    qxt::IniSettingsStore settings(folder.filePath(QStringLiteral("config/settings.ini")));
    int replacements = 0;
    {
        qxt::TForm1 window({bus, pacer, dialogs, settings});
        replacements = settings.replacementCount();
    }
    // The window makes its program's folder current.
    QDir::setCurrent(workingFolder);
    return dialogs.shown == 0 ? replacements : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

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
        {"names colliding in qHash", fileWithNames(collidingNames(20000)), true, 100},
        {"ordinary names, same size", fileWithNames(ordinaryNames(20000)), true, 100},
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

    const int replacements = firstStartReplacements();
    const bool met = replacements == 1;
    allMet = allMet && met;
    std::printf("\nsettings file replacements at a first start: %d (target 1) %s\n", replacements,
                met ? "met" : "MISSED");
    return allMet ? 0 : 1;
}
