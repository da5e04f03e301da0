#pragma once

#include "app/cli/CliJson.h"
#include "app/cli/ShownResult.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace qxt::cli {

// Where the command line writes: standard output and standard error, or a
// test's buffers. Each call writes whole lines.
struct Console
{
    std::function<void(const QString&)> out;
    std::function<void(const QString&)> err;
};

// Whether progress is redrawn in place: only on a terminal that can move the
// cursor. TERM=dumb (an editor's shell, a serial console) and no TERM at all
// get the plain form.
bool drawsInPlace(bool outputIsTerminal, const QByteArray& term);

// The progress of every controller of a run, in one of three forms: on a
// terminal one line per controller, redrawn in place; otherwise plain lines,
// one per phase change and every 10 %; or one JSON object per event. A
// controller's outcome is its last word: progress that comes after it (from a
// stopped flash as it unwinds) is not shown.
class ProgressPrinter
{
public:
    enum class Form
    {
        Terminal,
        Plain,
        Json
    };

    // `columns` gives the terminal's width as it is at each redraw; the lines
    // are cut to fit it, as one that wrapped onto a second row would throw
    // every later redraw out of place. Empty: nothing is cut.
    ProgressPrinter(Console& console, Form form, std::vector<ControllerName> devices,
                    std::function<int()> columns = {});

    void progress(int device, const SessionProgress& event);
    void outcome(int device, const ShownResult& result);
    // A warning or note on standard error that must not tear the terminal's
    // lines apart.
    void note(const QString& text);

    static QString phaseText(FlashPhase phase);
    // The phase's name for scripts ("write").
    static QString phaseKey(FlashPhase phase);

private:
    struct Line
    {
        ControllerName device;
        QString text;
        bool started = false;
        bool finished = false; // its outcome is shown
        FlashPhase phase = FlashPhase::Write;
        int percent = -1;
        QElapsedTimer phaseClock;
    };

    QString progressText(Line& line, const SessionProgress& event) const;
    void printJson(Line& line, const SessionProgress& event, int percent, bool newPhase);
    void printPlain(Line& line, const SessionProgress& event, int percent, bool newPhase);
    void redraw();

    Console& m_console;
    const Form m_form;
    const std::function<int()> m_columns;
    std::vector<Line> m_lines;
    bool m_drawn = false;
    QElapsedTimer m_sinceDraw;
};

// JSON text of a string, quotes included.
QString jsonString(const QString& text);

} // namespace qxt::cli
