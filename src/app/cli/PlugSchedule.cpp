/*
 * Reads the text as the key form or as a period with an optional count. The error is written first
 * and cleared just before either successful return, so a refusal only has to return none. `error`
 * must not be null.
 */
#include "app/cli/PlugSchedule.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace qxt::cli {

namespace {

constexpr double MinSeconds = 1;
constexpr double MaxSeconds = 86400;
constexpr int MaxTimes = 1000000;

} // namespace

std::optional<PlugSchedule> PlugSchedule::parse(const QString& text, QString* error)
{
    *error = QStringLiteral("--simulate-plug needs 'key', SECONDS or SECONDSxTIMES (SECONDS from "
                            "1 to 86400, TIMES from 1), not '%1'")
                 .arg(text);
    PlugSchedule schedule;
    if (text == QLatin1String("key")) {
        schedule.onKey = true;
        error->clear();
        return schedule;
    }
    // "2.5x3" gives "2.5" and "3". "5x" gives an empty second part, which toInt() refuses below,
    // and "5x2x1" has one part too many.
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() > 2)
        return std::nullopt;
    bool number = false;
    // A period and digits only: toDouble() would also take "1e3", "inf" or blanks.
    const bool plain = !parts[0].isEmpty() &&
                       std::all_of(parts[0].begin(), parts[0].end(),
                                   [](QChar c) { return c.isDigit() || c == QLatin1Char('.'); });
    const double seconds = parts[0].toDouble(&number);
    if (!plain || !number || !std::isfinite(seconds) || seconds < MinSeconds ||
        seconds > MaxSeconds)
        return std::nullopt;
    // Rounded to the nearest millisecond: 1.2346 seconds become 1235 ms.
    schedule.every = std::chrono::milliseconds(std::llround(seconds * 1000));
    if (parts.size() == 2) {
        const int times = parts[1].toInt(&number);
        if (!number || times < 1 || times > MaxTimes || parts[1].startsWith(QLatin1Char('+')))
            return std::nullopt;
        schedule.times = times;
    }
    error->clear();
    return schedule;
}

} // namespace qxt::cli
