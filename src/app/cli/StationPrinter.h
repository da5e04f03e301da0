#pragma once

#include "app/cli/ExitStatus.h"
#include "app/cli/ProgressPrinter.h"
#include "app/cli/ShownResult.h"
#include "flashing/StationJobs.h"
#include "image/Identity.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <optional>

namespace qxt::cli {

// How a station's outcome is named in its lines, its JSON and its record:
// "up-to-date", or the name of its status.
QString outcomeName(StationOutcome outcome, ExitStatus status);

// The tally's counts under their JSON keys (flashed, failed, refused,
// up_to_date, stopped).
void insertTally(QJsonObject& object, const StationTally& tally);

// What the station's first lines tell of the file it writes, so that an
// operator can see at a glance that it is the right one.
struct StationHeader
{
    QString file; // as it is shown
    std::optional<FileIdentity> identity;
    QString sha256;
    QStringList ports; // those it is limited to; empty: every port
};

// The file's identity, version and checksum in words, two lines: "vendor
// 054C  product 5210  hardware 20  version 2107", "  SHA-256 …".
QString headerText(const StationHeader& header);

// The station's words, in one of three forms: on a terminal the tally, then
// one line per port, redrawn in place (the progress of the controller being
// flashed there, or the last result); otherwise one plain line per event,
// each with the time; or one JSON object per event.
class StationPrinter
{
public:
    struct Options
    {
        bool quiet = false;  // no progress
        bool colour = false; // a finished port's line in colour (terminal only)
        bool bell = false;   // the terminal's bell when a port is done
        std::function<int()> columns = {};
    };

    StationPrinter(Console& console, ProgressPrinter::Form form, Options options);

    void waiting(const StationHeader& header);
    void arrived(const QString& port, const QString& device, const QString& serial);
    // A controller on a port the station is not for: told once, never touched.
    void ignored(const QString& port, const QString& device, const QString& serial);
    void progress(const QString& port, const QString& device, const SessionProgress& event);
    // The port's controller, which a port may have a newer one of by then.
    struct Unit
    {
        QString device;
        QString serial;
    };
    void finished(const QString& port, const Unit& unit, StationOutcome outcome,
                  const ShownResult& result, const StationTally& tally);
    // A warning or note on standard error that must not tear the lines apart.
    void note(const QString& text);
    void summary(const StationTally& tally, ExitStatus status);

private:
    struct Line
    {
        QString device;
        QString serial;
        QString text; // the progress, or the result's message
        QString tag;  // the outcome, once there is one
        FlashPhase phase = FlashPhase::Write;
        int percent = -1;
        bool busy = false;
        bool good = false; // done, and done well
        QElapsedTimer clock;
        qint64 elapsedMs = 0;
    };

    void printJson(const QString& port, const QString& device, const SessionProgress& progress);
    void printPlain(const QString& text);
    void above(const QString& text);
    QString row(const QString& port, const Line& line, int width) const;
    QString tallyRow() const;
    void redraw();
    void eraseDrawing();
    void tick();

    Console& m_console;
    const ProgressPrinter::Form m_form;
    const Options m_options;
    // By port, so that a port keeps its row.
    std::map<QString, Line> m_lines;
    StationTally m_tally;
    int m_drawnRows = 0;
    QElapsedTimer m_sinceDraw;
    QElapsedTimer m_sinceStart;
    // The elapsed times go on while nothing else happens.
    QTimer m_ticker;
};

} // namespace qxt::cli
