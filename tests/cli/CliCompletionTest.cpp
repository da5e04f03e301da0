// The bash completion that the package installs, run in a real bash as the
// shell runs it on Tab, and held to the program's own --help.

#include "support/EventWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <map>

namespace qxt::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// What the completion offers for the line `words`, the last one being the
// word under the cursor, in `folder`. `sysfs` stands for /sys when not empty.
std::vector<std::string> completions(const QStringList& words, const QString& folder,
                                     const QString& sysfs = QString())
{
    QProcess bash;
    bash.setProgram(QStringLiteral("bash"));
    bash.setWorkingDirectory(folder);
    // After -c and the script text come $0, the completion script as $1, the sysfs folder as $2,
    // then the line. The shift by 2 leaves the program's name and the words, so COMP_CWORD, one
    // less than their count, is the index of the last: for the single word "fl", COMP_WORDS is
    // (qxt-bt-isp-cli fl) and COMP_CWORD is 1. The sysfs folder is set after the script is
    // sourced, so that nothing set while it loads can replace it.
    bash.setArguments({QStringLiteral("--norc"), QStringLiteral("--noprofile"),
                       QStringLiteral("-c"),
                       QStringLiteral("source \"$1\" || exit 3; _qxt_bt_isp_cli_sysfs=$2; shift 2;"
                                      " COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1));"
                                      " _qxt_bt_isp_cli \"$1\" \"${COMP_WORDS[COMP_CWORD]}\";"
                                      " printf '%s\\n' \"${COMPREPLY[@]}\""),
                       QStringLiteral("bash"), QStringLiteral(QXT_COMPLETION_SCRIPT), sysfs});
    // Each word is an argument of its own and is not parsed by the shell, so an empty word under
    // the cursor still counts as one and moves COMP_CWORD on.
    bash.setArguments(bash.arguments() + QStringList{QStringLiteral("qxt-bt-isp-cli")} + words);
    bash.start();
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function that returns a
    // vector does not allow.
    EXPECT_TRUE(bash.waitForFinished(static_cast<int>(kPatience.count())))
        << "bash did not finish completing";
    // This is the status of the closing printf, or 3 when the script could not be sourced; what
    // the completion function itself returns is not seen here.
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    std::vector<std::string> offered;
    for (const QByteArray& line : bash.readAllStandardOutput().split('\n')) {
        // printf still writes one newline when COMPREPLY is empty, and split gives an empty piece
        // after the last newline. Without this check, a place where nothing is offered would give
        // empty strings instead of an empty list.
        if (!line.isEmpty())
            offered.push_back(line.toStdString());
    }
    // Sorted so that a caller can compare with a fixed order. Duplicates stay in, so a word
    // offered twice fails the comparison.
    std::sort(offered.begin(), offered.end());
    return offered;
}

// The commands, and the options of each ("" for those of every command), as
// the program's --help lists them.
struct HelpLists
{
    std::vector<std::string> commands;
    // A command without options of its own has no entry here, so look one up with find().
    std::map<std::string, std::vector<std::string>> options;
};

// Goes through the help line by line: a line that is not indented sets the section, and an
// indented one is filed by the section it stands in.
HelpLists helpLists()
{
    QProcess program;
    program.start(QStringLiteral(QXT_CLI_PROGRAM), {QStringLiteral("--help")});
    EXPECT_TRUE(program.waitForFinished(static_cast<int>(kPatience.count())))
        << "the program's --help did not finish";
    const QString help = QString::fromUtf8(program.readAllStandardOutput());

    HelpLists lists;
    // Exactly two spaces and then the name: a line indented deeper, such as the rest of a wrapped
    // description, does not match and is skipped.
    const QRegularExpression entry(QStringLiteral("^  (\\S+)"));
    const QRegularExpression optionName(QStringLiteral("(?:^|, )(--?[A-Za-z][\\w-]*)"));
    QString section;
    for (const QString& line : help.split(QLatin1Char('\n'))) {
        // An empty line comes here too and ends the section, so entries after it count for nothing
        // until the next heading.
        if (!line.startsWith(QLatin1Char(' '))) {
            section = line;
            continue;
        }
        const QRegularExpressionMatch name = entry.match(line);
        if (!name.hasMatch())
            continue;
        if (section == QLatin1String("Commands:")) {
            lists.commands.push_back(name.captured(1).toStdString());
        } else if (section.startsWith(QLatin1String("Options of "))) {
            // "Options of " is 11 characters long: "Options of flash:" gives "flash:" and, without
            // its last character, "flash".
            const std::string command = section.startsWith(QLatin1String("Options of every"))
                                            ? std::string()
                                            : section.mid(11).chopped(1).toStdString();
            // "-o, --output FILE": every name before the value's.
            auto names = optionName.globalMatch(line.mid(2).section(QLatin1Char(' '), 0, 1));
            // Only the first two fields between spaces are searched, so at most two names are
            // found: "-o, --output FILE" is cut to "-o, --output" and gives both. A value or
            // description in the second field does not match, as a later name must follow a comma
            // and begin with a dash.
            while (names.hasNext())
                lists.options[command].push_back(names.next().captured(1).toStdString());
        }
    }
    return lists;
}

// Takes the first list by value: the caller's list of global options must stay as it is for the
// next command.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Everything --help lists is offered where it goes, and nothing else: an
// option added to the program or taken from it fails here until the
// completion follows.
TEST(CliCompletionTest, OffersEveryCommandAndOptionOfTheHelpAndNothingElse)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const HelpLists help = helpLists();
    // Checked before the lists are used: with no commands parsed, the loop below would check
    // nothing and pass.
    ASSERT_THAT(help.commands, ElementsAreArray({"list", "info", "flash", "backup", "verify",
                                                 "station", "report"}))
        << "the help's layout changed: the test reads it no more";
    // at() throws when no section for every command was found, which fails the test too.
    const std::vector<std::string>& global = help.options.at("");
    ASSERT_GE(global.size(), 9u) << "the help's layout changed: the test reads it no more";

    EXPECT_THAT(completions({QString()}, folder.path()), UnorderedElementsAreArray(help.commands));
    EXPECT_THAT(completions({QStringLiteral("-")}, folder.path()),
                UnorderedElementsAreArray(global));
    for (const std::string& command : help.commands) {
        const auto own = help.options.find(command);
        // Short and long names count separately: an option with both must be offered under both.
        const std::vector<std::string> expected =
            own == help.options.end() ? global : joined(global, own->second);
        EXPECT_THAT(
            completions({QString::fromStdString(command), QStringLiteral("-")}, folder.path()),
            UnorderedElementsAreArray(expected))
            << command;
    }
}

// The other tests call _qxt_bt_isp_cli directly, so they would pass even if Tab never reached it.
// complete -p prints the whole registration, so another function name or an added -o option fails
// here as well.
TEST(CliCompletionTest, IsRegisteredForTheProgramsName)
{
    QProcess bash;
    bash.start(QStringLiteral("bash"),
               {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-c"),
                QStringLiteral("source \"$1\" && complete -p qxt-bt-isp-cli"),
                QStringLiteral("bash"), QStringLiteral(QXT_COMPLETION_SCRIPT)});
    ASSERT_TRUE(bash.waitForFinished(static_cast<int>(kPatience.count()))) << "bash did not finish";
    EXPECT_EQ(bash.readAllStandardOutput(), "complete -F _qxt_bt_isp_cli qxt-bt-isp-cli\n");
    EXPECT_EQ(bash.readAllStandardError(), "");
}

void makeFile(const QString& path)
{
    QFile file(path);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

// A hidraw node in a sysfs tree, as the kernel shows one: its HID device's
// uevent names bus, vendor and product.
void makeHidraw(const QString& sysfs, const char* name, const char* hidId)
{
    const QString device =
        sysfs + QStringLiteral("/class/hidraw/") + QLatin1String(name) + QStringLiteral("/device");
    ASSERT_TRUE(QDir().mkpath(device));
    QFile uevent(device + QStringLiteral("/uevent"));
    ASSERT_TRUE(uevent.open(QIODevice::WriteOnly));
    // HID_ID stands between other lines, so the completion has to pick it out. The file is closed,
    // and so written out, when the function returns.
    uevent.write(QByteArray("DRIVER=hid-generic\nHID_ID=") + hidId + "\nHID_NAME=Some device\n");
}

// The line so far, as bash splits it (at "=" too), then what is offered.
struct CompletionCase
{
    const char* name;
    QStringList words;
    // Must be in sorted order, as completions() gives it.
    std::vector<std::string> offered;
};

TEST(CliCompletionTest, OffersWhatEachPlaceOfTheLineTakes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The tree lies in the folder that bash works in, so "sys" is among the offers wherever
    // folders are.
    const QString sysfs = folder.filePath(QStringLiteral("sys"));
    // The last two differ only in their bus, so a completion that looked at USB alone would miss
    // hidraw4.
    makeHidraw(sysfs, "hidraw1", "0003:0000046D:0000C52B"); // a receiver of mice
    makeHidraw(sysfs, "hidraw3", "0003:0000054C:00005210"); // a controller
    makeHidraw(sysfs, "hidraw4", "0005:0000054C:00005210"); // one on Bluetooth
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("dumps")));
    makeFile(folder.filePath(QStringLiteral("firmware.bin")));

    const QString S = QStringLiteral("--simulate");
    const QString D = QStringLiteral("--device");
    const QString F = QStringLiteral("flash");
    // A word of its own, as in "--simulate=2", which arrives as three words. With the cursor right
    // after the sign, it is itself the last word.
    const QString E = QStringLiteral("=");
    // The empty word under the cursor, when Tab is pressed after a space.
    const QString none;
    // To find the command, the completion has to step over global options and their values: in
    // "--simulate 2" the 2 is no command. The vendor is compared as a number or the like, not as
    // text: "46d" has to find 0000046D. A simulation of 3 offers sim/hidraw0 to sim/hidraw2, none
    // of which is in the sysfs tree.
    const CompletionCase cases[] = {
        {"command_begun", {QStringLiteral("fl")}, {"flash"}},
        {"command_after_a_global_option",
         {QStringLiteral("--json"), none},
         {"backup", "flash", "info", "list", "report", "station", "verify"}},
        {"command_after_an_options_value",
         {S, QStringLiteral("2"), none},
         {"backup", "flash", "info", "list", "report", "station", "verify"}},
        {"command_after_a_value_given_with_equals",
         {S, E, QStringLiteral("2"), none},
         {"backup", "flash", "info", "list", "report", "station", "verify"}},
        {"the_firmware_file", {F, none}, {"dumps", "firmware.bin", "sys"}},
        {"a_file_name_begun", {QStringLiteral("info"), QStringLiteral("fi")}, {"firmware.bin"}},
        {"nothing_after_the_firmware_file", {F, QStringLiteral("firmware.bin"), none}, {}},
        {"nothing_after_list", {QStringLiteral("list"), none}, {}},
        {"only_folders_for_the_dumps", {F, QStringLiteral("--dump-dir"), none}, {"dumps", "sys"}},
        {"any_file_for_the_backup",
         {QStringLiteral("backup"), QStringLiteral("-o"), none},
         {"dumps", "firmware.bin", "sys"}},
        {"the_station_s_firmware_file",
         {QStringLiteral("station"), none},
         {"dumps", "firmware.bin", "sys"}},
        {"any_file_for_the_station_s_record",
         {QStringLiteral("station"), QStringLiteral("--log"), none},
         {"dumps", "firmware.bin", "sys"}},
        {"nothing_after_the_station_s_file",
         {QStringLiteral("station"), QStringLiteral("--log"), QStringLiteral("r.jsonl"),
          QStringLiteral("firmware.bin"), none},
         {}},
        {"a_file_named_like_an_option_after_dashes",
         {F, QStringLiteral("--"), none},
         {"dumps", "firmware.bin", "sys"}},
        {"controllers_of_the_vendor_the_program_looks_for",
         {F, D, none},
         {"/dev/hidraw3", "/dev/hidraw4"}},
        {"device_given_with_equals", {F, D, E}, {"/dev/hidraw3", "/dev/hidraw4"}},
        {"device_begun_after_equals", {F, D, E, QStringLiteral("/dev/hidraw3")}, {"/dev/hidraw3"}},
        {"controllers_of_another_vendor",
         {QStringLiteral("--vendor-id"), QStringLiteral("46d"), F, D, none},
         {"/dev/hidraw1"}},
        {"simulated_controllers",
         {S, QStringLiteral("3"), QStringLiteral("backup"), D, none},
         {"sim/hidraw0", "sim/hidraw1", "sim/hidraw2"}},
        {"no_number_for_the_simulation", {S, none}, {}},
        {"every_record_of_a_report",
         {QStringLiteral("report"), QStringLiteral("a.jsonl"), QStringLiteral("b.jsonl"), none},
         {"dumps", "firmware.bin", "sys"}},
        {"any_file_for_the_report_s_page",
         {QStringLiteral("report"), QStringLiteral("--html"), QStringLiteral("f")},
         {"firmware.bin"}},
        {"the_key_schedule_for_replugs",
         {S, QStringLiteral("2"), QStringLiteral("--simulate-plug"), none},
         {"key"}},
        {"command_after_the_replug_schedule",
         {S, QStringLiteral("2"), QStringLiteral("--simulate-plug"), QStringLiteral("30x4"), none},
         {"backup", "flash", "info", "list", "report", "station", "verify"}},
    };
    // Each row gets a new bash, so nothing carries over from one to the next, and a failed row
    // does not stop the rest.
    for (const CompletionCase& row : cases) {
        EXPECT_THAT(completions(row.words, folder.path(), sysfs), ElementsAreArray(row.offered))
            << row.name;
    }
}

} // namespace
} // namespace qxt::test
