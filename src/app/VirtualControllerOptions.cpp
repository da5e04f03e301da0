/*
 * Turns the command line of the virtual controller into one VirtualControllerOptions value, or
 * into nullopt once a message has gone to standard error. An OptionSet declares the options, the
 * parser is filled from it, and three readers then check and convert the values in groups:
 * identity, unplugging, times. Texts and switches are copied before the readers run, because
 * readTimes looks at the udc already stored in the options. The first reader that fails stops the
 * chain, so a run reports one mistake at a time.
 */
#include "app/VirtualControllerOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#ifndef QXT_VERSION
// Used when the build defines no version. Any replacement must be a string literal too, since the
// version line joins it to the text before it at compile time.
#define QXT_VERSION "0"
#endif

namespace qxt::app {

namespace {

// An option that takes a value. With an empty byDefault the parser has no default to give, and
// value() yields an empty string for the absent option, so the readers ask isSet() first wherever
// absence has a meaning of its own.
QCommandLineOption valued(const QString& name, const QString& help, const QString& value,
                          const QString& byDefault = {})
{
    return QCommandLineOption(name, help, value, byDefault);
}

// Every option the program takes, declared once.
struct OptionSet
{
    const QCommandLineOption name =
        valued(QStringLiteral("name"), QStringLiteral("Device name."), QStringLiteral("text"),
               QStringLiteral("QXT_BT_ISP virtual controller"));
    const QCommandLineOption product = valued(
        QStringLiteral("product"), QStringLiteral("USB product ID, hexadecimal (default 1234)."),
        QStringLiteral("hex"), QStringLiteral("1234"));
    const QCommandLineOption identityVendor =
        valued(QStringLiteral("identity-vendor"),
               QStringLiteral("Vendor ID in the identity block, hexadecimal (default 054C)."),
               QStringLiteral("hex"), QStringLiteral("054C"));
    // Has no default, so that isSet() can tell it was left out; it then follows --product. With
    // --product 5678 alone, both the USB product ID and the one in the identity block are 5678.
    const QCommandLineOption identityProduct = valued(
        QStringLiteral("identity-product"),
        QStringLiteral("Product ID in the identity block, hexadecimal (default: --product)."),
        QStringLiteral("hex"));
    // Not --version, which every program keeps for its own version.
    const QCommandLineOption firmwareVersion = valued(
        QStringLiteral("firmware-version"),
        QStringLiteral("Firmware version in the identity block, hexadecimal (default 0100)."),
        QStringLiteral("hex"), QStringLiteral("0100"));
    const QCommandLineOption version{{QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Show the program's version and exit.")};
    const QCommandLineOption noAnswer{QStringLiteral("no-answer"),
                                      QStringLiteral("Take every report, answer none.")};
    // Without a default, so that leaving it out keeps the optional in the result empty.
    const QCommandLineOption unplugAfter =
        valued(QStringLiteral("unplug-after"),
               QStringLiteral("The n-th output report received removes the device (a gadget: "
                              "unbinds it from its USB device controller, as a pulled cable)."),
               QStringLiteral("n"));
    const QCommandLineOption replugAfter =
        valued(QStringLiteral("replug-after"),
               QStringLiteral("With --unplug-after: the device comes back this many "
                              "milliseconds after it went, with the memory it had."),
               QStringLiteral("ms"));
    const QCommandLineOption replyDelay =
        valued(QStringLiteral("reply-delay"),
               QStringLiteral("Milliseconds before the first reply to each command."),
               QStringLiteral("ms"), QStringLiteral("0"));
    // The default is text like any typed value and passes through the same check in readTimes, so
    // it must itself satisfy the minimum of 1.
    const QCommandLineOption replyInterval =
        valued(QStringLiteral("reply-interval"),
               QStringLiteral("Milliseconds from one input report to the next, at least 1 (the "
                              "default): a full-speed USB device is polled once a millisecond and "
                              "never sends faster, also after a hold-up."),
               QStringLiteral("ms"), QStringLiteral("1"));
    const QCommandLineOption dataReportDelay =
        valued(QStringLiteral("data-report-delay"),
               QStringLiteral("With --udc: after taking a data report the device takes nothing for "
                              "this many milliseconds, so the host's writes wait meanwhile."),
               QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption exitAfter =
        valued(QStringLiteral("exit-after"), QStringLiteral("Remove the device after this long."),
               QStringLiteral("seconds"));
    const QCommandLineOption log{QStringLiteral("log"),
                                 QStringLiteral("Every report in and out on standard error, in "
                                                "the simulator's replayable wire-log form.")};
    const QCommandLineOption memoryFile =
        valued(QStringLiteral("memory-file"),
               QStringLiteral("When the device is removed, its whole memory (64 KiB) is written to "
                              "this file, so a harness can check what a flash left in it."),
               QStringLiteral("file"));
    const QCommandLineOption udc =
        valued(QStringLiteral("udc"),
               QStringLiteral("Be a USB HID gadget on this USB device controller (one of "
                              "/sys/class/udc, such as dummy_udc.0) instead of a uhid device: the "
                              "host's own USB HID driver then drives it. Needs root, configfs at "
                              "/sys/kernel/config and the kernel's usb_f_hid."),
               QStringLiteral("name"));

    // The parser knows just what is listed here: a member left out would be refused on the command
    // line as unknown, and isSet() or value() on it would find nothing. The help shows the options
    // in this order.
    QList<QCommandLineOption> all() const
    {
        return {
            name,        product,     identityVendor,  identityProduct, firmwareVersion, noAnswer,
            unplugAfter, replugAfter, replyDelay,      replyInterval,   exitAfter,       log,
            memoryFile,  udc,         dataReportDelay, version};
    }
};

void say(FILE* stream, const QString& text)
{
    // The text is an argument to %s and not the format itself, so a percent sign in something the
    // user typed is printed as it stands.
    std::fprintf(stream, "%s\n", qPrintable(text));
    // A stream that goes to a pipe or file is usually buffered in blocks; flushing lets a waiting
    // reader see the line at once.
    std::fflush(stream);
}

// Returns nullopt so that a caller can report and give up in one statement. The readers that
// return bool use it with a comma, "return fail(...), false", which drops the nullopt and returns
// false.
std::nullopt_t fail(const QString& text)
{
    say(stderr, QStringLiteral("qxt-bt-isp-virtual-controller: %1").arg(text));
    return std::nullopt;
}

// Reads a hexadecimal number of 16 bits, with or without a leading 0x in either case: "0x054C" and
// "54c" both give 1356. Empty text, other characters and numbers above FFFF give nullopt.
std::optional<std::uint16_t> parseHex16(QString text)
{
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    // toUInt() accepts 32 bits, so "10000" (65,536) converts without complaint and has to be
    // turned away here; the cast below would cut it to 0.
    if (!ok || text.isEmpty() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A whole number of the option's unit from `least` on; nullopt when it is
// not one.
std::optional<uint> count(const QCommandLineParser& parser, const QCommandLineOption& option,
                          uint least)
{
    bool ok = false;
    // Reads decimal digits; empty text, "-1", "1.5" and numbers beyond 32 bits leave ok false. An
    // option without a default must therefore be known to be set before it comes here, or its
    // absence would count as a mistake.
    const uint value = parser.value(option).toUInt(&ok);
    if (!ok || value < least)
        return std::nullopt;
    return value;
}

// Converts all four numbers before it stores one, so a bad value leaves the options unchanged.
// With nothing given, productId becomes 0x1234 and the identity block gets 0x054C, 0x1234 and
// 0x0100.
bool readIdentity(const QCommandLineParser& parser, const OptionSet& set,
                  VirtualControllerOptions& options)
{
    auto hexOption = [&](const QCommandLineOption& option) {
        return parseHex16(parser.value(option));
    };
    const auto productId = hexOption(set.product);
    const auto vendorInBlock = hexOption(set.identityVendor);
    const auto productInBlock =
        parser.isSet(set.identityProduct) ? hexOption(set.identityProduct) : productId;
    const auto versionInBlock = hexOption(set.firmwareVersion);
    if (!productId || !vendorInBlock || !productInBlock || !versionInBlock)
        return fail(QStringLiteral("IDs and versions are hexadecimal numbers up to FFFF")), false;
    options.productId = *productId;
    options.identity = {*vendorInBlock, *productInBlock, *versionInBlock};
    return true;
}

// Leaves both fields empty when their options are absent. The block for --unplug-after has to stay
// first, because the second block reads the field it fills.
bool readUnplug(const QCommandLineParser& parser, const OptionSet& set,
                VirtualControllerOptions& options)
{
    if (parser.isSet(set.unplugAfter)) {
        // Reports are counted from 1, so 0 would name no report and is refused.
        const auto reports = count(parser, set.unplugAfter, 1);
        if (!reports)
            return fail(QStringLiteral("--unplug-after takes a count from 1")), false;
        options.unplugAfter = *reports;
    }
    if (parser.isSet(set.replugAfter)) {
        const auto ms = count(parser, set.replugAfter, 0);
        // Tests the stored field and not the command line, so the user may give the two options in
        // either order. A delay of 0 is valid and differs from no replug at all, which stays an
        // empty optional.
        if (!ms || !options.unplugAfter)
            return fail(QStringLiteral("--replug-after takes milliseconds and needs "
                                       "--unplug-after")),
                   false;
        options.replugAfter = std::chrono::milliseconds(*ms);
    }
    return true;
}

// Expects options.udc to be set already. The first three times have defaults and are read without
// asking isSet(); --exit-after has none and is read just when given.
bool readTimes(const QCommandLineParser& parser, const OptionSet& set,
               VirtualControllerOptions& options)
{
    const auto delay = count(parser, set.replyDelay, 0);
    if (!delay)
        return fail(QStringLiteral("--reply-delay takes milliseconds")), false;
    options.replyDelay = std::chrono::milliseconds(*delay);
    const auto interval = count(parser, set.replyInterval, 1);
    if (!interval)
        return fail(QStringLiteral("--reply-interval takes milliseconds from 1")), false;
    options.replyInterval = std::chrono::milliseconds(*interval);
    const auto dataDelay = count(parser, set.dataReportDelay, 0);
    // The default of 0 must pass without --udc, so only a positive delay asks for it:
    // "--data-report-delay 5" alone is refused, "--data-report-delay 0" alone is not.
    if (!dataDelay || (*dataDelay > 0 && options.udc.isEmpty()))
        return fail(QStringLiteral("--data-report-delay takes milliseconds and needs --udc")),
               false;
    options.dataReportDelay = std::chrono::milliseconds(*dataDelay);
    // The field stays empty and not zero when the option is absent, since 0 seconds is itself an
    // accepted value.
    if (parser.isSet(set.exitAfter)) {
        const auto seconds = count(parser, set.exitAfter, 0);
        if (!seconds)
            return fail(QStringLiteral("--exit-after takes seconds")), false;
        options.exitAfter = std::chrono::seconds(*seconds);
    }
    return true;
}

void describe(QCommandLineParser& parser)
{
    // The exit statuses told here are the values of kExitReportsRejected (2) and kExitSetupFailed
    // (1) in the header; text and constants have to change together.
    parser.setApplicationDescription(QStringLiteral(
        "Creates the game controller as a USB HID device (vendor 054C, Report ID 1, 48-byte "
        "input and output reports) through /dev/uhid, or with --udc as a USB gadget, and "
        "answers the tool's commands.\n"
        "Ends on SIGTERM or SIGINT, after --exit-after, or when standard input is a pipe "
        "and closes; the device goes with it. Exit status 2 when any report was rejected, 1 "
        "when the device could not be made or its --memory-file not written."));
    // Qt declares --help itself and process() answers it, which is why OptionSet has no such
    // member.
    parser.addHelpOption();
}

} // namespace

// Takes the application object as proof that it exists: the parser reads the arguments from it.
std::optional<VirtualControllerOptions>
parseVirtualControllerOptions(const QCoreApplication& application)
{
    QCommandLineParser parser;
    describe(parser);
    const OptionSet set;
    parser.addOptions(set.all());
    // process() ends the program by itself for --help, an unknown option or a missing value. The
    // code below therefore meets just known options, and what is left to report through nullopt is
    // a surplus argument or a bad value.
    parser.process(application);

    // Answered before arguments and values are checked, so --version works even beside a --product
    // that could not be read.
    if (parser.isSet(set.version)) {
        say(stdout, QStringLiteral("qxt-bt-isp-virtual-controller (QXT_BT_ISP) " QXT_VERSION));
        std::exit(kExitClean);
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().constFirst()));

    VirtualControllerOptions options;
    options.name = parser.value(set.name);
    options.answer = !parser.isSet(set.noAnswer);
    options.log = parser.isSet(set.log);
    options.memoryFile = parser.value(set.memoryFile);
    options.udc = parser.value(set.udc);
    if (!readIdentity(parser, set, options) || !readUnplug(parser, set, options) ||
        !readTimes(parser, set, options))
        return std::nullopt;
    return options;
}

} // namespace qxt::app
