/*
 * Handles the start of a program that has a window: first the questions that plain text can
 * answer, then the making of the QApplication. answerWithoutWindow reads the raw arguments and
 * creates no application object, so it is meant to run first and needs no display.
 * makeWindowApplication puts its own message handler in place while the constructor runs. Messages
 * gather in one static MessageHold and are replayed once the former handler is back, while a fatal
 * one ends the process.
 */
#include "app/WindowProgram.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#ifndef QXT_VERSION
#define QXT_VERSION "0"
#endif

namespace qxt {

namespace {

QString helpText(const WindowProgram& program)
{
    // One arg() call with three texts fills the places in a single pass, so a "%2" that happened
    // to be inside the name or summary would not be replaced in turn.
    return QStringLiteral("Usage: %1 [OPTION]...\n"
                          "%2\n"
                          "\n"
                          "Options:\n"
                          "  -h, --help     Show this help and exit.\n"
                          "  -V, --version  Show the program's version and exit.\n"
                          "\n"
                          "The window needs a graphical session. Without one, try the command "
                          "line:\n"
                          "  %3\n")
        .arg(program.name, program.summary, program.tryInstead);
}

// Adds no line break, unlike puts(); callers bring their own.
void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// What Qt says while the application object is made, held until it stands:
// a display that cannot be reached gives lines about connections and
// plugins, then a fatal message, where the program has one line to say.
struct HeldMessage
{
    QtMsgType type;
    // A QMessageLogContext carries bare pointers that need not outlive the handler's call, so the
    // texts are copied into byte arrays.
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

struct MessageHold
{
    // Borrowed from the caller of makeWindowApplication and set before the handler is installed,
    // because the fatal branch uses it without a check.
    const WindowProgram* program = nullptr;
    QtMessageHandler previous = nullptr;
    std::vector<HeldMessage> held;
};

// Qt's message handler is a plain function that gets no pointer to data of ours, so its state sits
// in one static object, made on first use.
MessageHold& hold()
{
    static MessageHold instance;
    return instance;
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        const WindowProgram& program = *hold().program;
        print(stderr, QStringLiteral("%1: the window needs a graphical session, and no display "
                                     "could be opened (DISPLAY, WAYLAND_DISPLAY); try the "
                                     "command line instead: %2\n")
                          .arg(program.name, program.tryInstead));
        // Qt aborts when a handler returns from a fatal message, so the process has to end here.
        // _Exit() runs no destructors on the half-made application and need not flush streams,
        // which print() has already done.
        std::_Exit(1);
    }
    hold().held.push_back({type, QByteArray(context.file), context.line,
                           QByteArray(context.function), QByteArray(context.category), text});
}

void passOnHeldMessages()
{
    // Moves the list out, so the static store is empty afterwards; the messages come out in the
    // order they arrived.
    for (const HeldMessage& message : std::exchange(hold().held, {})) {
        const QMessageLogContext context(message.file.constData(), message.line,
                                         message.function.constData(),
                                         message.category.constData());
        if (hold().previous)
            hold().previous(message.type, context, message.text);
        else
            print(stderr, qFormatLogMessage(message.type, context, message.text) + u'\n');
    }
}

} // namespace

std::optional<int> answerWithoutWindow(int argc, char** argv, const WindowProgram& program)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments << QString::fromLocal8Bit(argv[index]);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")}, QString());
    QCommandLineParser parser;
    // Qt's options are words after one dash (-platformtheme, -stylesheet):
    // read as letters, an "h" among them would be taken for -h.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({help, version});
    // Qt's own options are unknown here; they are Qt's to take.
    static_cast<void>(parser.parse(arguments));
    // Help is looked at first, so "-V -h" prints the help and not the version.
    if (parser.isSet(help)) {
        print(stdout, helpText(program));
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("%1 (QXT_BT_ISP) " QXT_VERSION "\n").arg(program.name));
        return 0;
    }
    return std::nullopt;
}

// QApplication keeps references to argc and argv, so both must outlive the object returned. It
// also takes the options it knows out of them.
std::unique_ptr<QApplication> makeWindowApplication(int& argc, char** argv,
                                                    const WindowProgram& program)
{
    hold().program = &program;
    hold().previous = qInstallMessageHandler(holdMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    // The former handler returns before the replay, so a message raised during the replay goes its
    // usual way and is not held.
    qInstallMessageHandler(hold().previous);
    passOnHeldMessages();
    return application;
}

} // namespace qxt
