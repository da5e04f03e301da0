#pragma once

#include "app/cli/ExitStatus.h"
#include "app/cli/ProgressPrinter.h"
#include "app/cli/ShownResult.h"
#include "flashing/StationJobs.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>

namespace qxt::cli {

// How a station's outcome is named in its lines, its JSON and its record:
// "up-to-date", or the name of its status.
QString outcomeName(StationOutcome outcome, ExitStatus status);

// The station's words, in one of three forms: on a terminal the tally, then
// one line per port, redrawn in place (the progress of the controller being
// flashed there, or the last result); otherwise one plain line per event; or
// one JSON object per event. `quiet` leaves out the progress.
class StationPrinter
{
public:
    StationPrinter(Console& console, ProgressPrinter::Form form, bool quiet,
                   std::function<int()> columns = {});

    void waiting(const QString& file);
    void arrived(const QString& port, const QString& device);
    void progress(const QString& port, const QString& device, const SessionProgress& event);
    void finished(const QString& port, const QString& device, StationOutcome outcome,
                  const ShownResult& result, const StationTally& tally);
    // A warning or note on standard error that must not tear the lines apart.
    void note(const QString& text);
    void summary(const StationTally& tally, ExitStatus status);

private:
    struct Line
    {
        QString device;
        QString text;
        FlashPhase phase = FlashPhase::Write;
        int percent = -1;
        bool busy = false;
    };

    void printJson(const QString& port, const QString& device, const SessionProgress& progress);
    void redraw();
    void eraseDrawing();

    Console& m_console;
    const ProgressPrinter::Form m_form;
    const bool m_quiet;
    const std::function<int()> m_columns;
    // By port, so that a port keeps its row.
    std::map<QString, Line> m_lines;
    StationTally m_tally;
    int m_drawnRows = 0;
    QElapsedTimer m_sinceDraw;
};

} // namespace qxt::cli
