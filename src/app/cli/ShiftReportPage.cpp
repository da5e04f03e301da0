/*
 * Turns a finished ShiftReport into one HTML page, built as a single QString from top to bottom
 * and converted to UTF-8 at the end. shiftReportPage() sets the order of the sections; the helpers
 * return pieces of markup and keep no state between calls. The chart and its legend draw on one
 * table of series, and both count tables share one row builder, so colours, labels and columns
 * agree. Text from the records or from the user goes through escaped() before it enters the
 * markup.
 */
#include "app/cli/ShiftReportPage.h"

#include <QDir>

#include <algorithm>
#include <array>

namespace qxt::cli {

namespace {

// One part of a bar: how a controller ended, and its colour.
struct Series
{
    const char* label;
    // A pointer to member, so that bars() can read the same counter out of each hour's
    // ShiftCounts.
    int ShiftCounts::*count;
    const char* colour;
};

// Written ones at the foot of each bar, failed ones on top, where they show.
constexpr std::array<Series, 5> Stack = {{{"flashed", &ShiftCounts::flashed, "#2e7d32"},
                                          {"repaired", &ShiftCounts::repaired, "#00838f"},
                                          {"up to date", &ShiftCounts::upToDate, "#1565c0"},
                                          {"refused", &ShiftCounts::refused, "#ef6c00"},
                                          {"failed", &ShiftCounts::failed, "#c62828"}}};

// To be applied once per text: a second pass would turn the & of an entity into &amp; and the
// reader would see the entity itself.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// Takes plain text, since the escaping happens here. Numbers get the class n, which the style
// sheet aligns to the right; names and messages pass false.
QString cell(const QString& text, bool number = true)
{
    return number ? QStringLiteral("<td class=\"n\">%1</td>").arg(escaped(text))
                  : QStringLiteral("<td>%1</td>").arg(escaped(text));
}

QString countsCells(const ShiftCounts& counts)
{
    const std::optional<double> median = counts.medianSeconds();
    return cell(QString::number(counts.controllers())) + cell(QString::number(counts.flashed)) +
           cell(QString::number(counts.failed)) + cell(QString::number(counts.refused)) +
           cell(QString::number(counts.upToDate)) + cell(QString::number(counts.repaired)) +
           cell(median ? QString::number(*median, 'f', 1) : QStringLiteral("-"));
}

// The key is a QDateTime or a QString, and `name` turns it into the text of the first column. The
// total comes from the caller instead of being summed from the rows, because a median cannot be
// derived from the medians of the rows.
template <typename Key, typename Name>
QString table(const QString& heading, const std::map<Key, ShiftCounts>& rows, const Name& name,
              const ShiftCounts& total)
{
    QString html =
        QStringLiteral("<table>\n<tr><th>%1</th><th>controllers</th><th>flashed</th>"
                       "<th>failed</th><th>refused</th><th>up to date</th><th>repaired</th>"
                       "<th>median s</th></tr>\n")
            .arg(escaped(heading));
    for (const auto& [key, counts] : rows)
        html += QStringLiteral("<tr>") + cell(name(key), false) + countsCells(counts) +
                QStringLiteral("</tr>\n");
    return html + QStringLiteral("<tr class=\"total\">") + cell(QStringLiteral("total"), false) +
           countsCells(total) + QStringLiteral("</tr>\n</table>\n");
}

QString hourName(const QDateTime& hour)
{
    return hour.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// One bar per hour, its parts stacked, each with a tooltip of its own.
QString bars(const ShiftReport& report, int top, double step, double barWidth, double scale)
{
    QString svg;
    // Each hour has a slot `step` wide with the bar in its middle. With 8 hours the slot is 83 and
    // the bar 58.1 wide, so the first bar starts at 48 + 12.45 = 60.45.
    double x = 48 + (step - barWidth) / 2;
    for (const auto& [hour, counts] : report.hours()) {
        double y = top;
        for (const Series& series : Stack) {
            const int count = counts.*series.count;
            if (count == 0)
                continue;
            const double height = count * scale;
            // In SVG y grows downwards and a rect is placed by its upper edge, so y moves up by
            // the height before the part is drawn. At a scale of 20 and with the foot at 220, 3
            // flashed cover y 160 to 220 and 1 failed above them covers 140 to 160.
            y -= height;
            // arg() writes these numbers with a decimal point whatever the locale, as SVG needs,
            // because the placeholders carry no L.
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                                  "fill=\"%5\"><title>%6 UTC: %7 %8</title></rect>\n")
                       .arg(x, 0, 'f', 1)
                       .arg(y, 0, 'f', 1)
                       .arg(barWidth, 0, 'f', 1)
                       .arg(height, 0, 'f', 1)
                       .arg(QLatin1String(series.colour), hourName(hour))
                       .arg(count)
                       .arg(QLatin1String(series.label));
        }
        // The axis has room for the time alone; the date, which tells the same hour of two days
        // apart, is in the tooltips.
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>\n")
                   .arg(x + barWidth / 2, 0, 'f', 1)
                   .arg(top + 16)
                   .arg(hour.toString(QStringLiteral("HH:mm")));
        x += step;
    }
    return svg;
}

QString chart(const ShiftReport& report)
{
    // In units of the viewBox, which the style sheet scales to the page. The slots take the 664
    // units from x 48 to 712, where the grid lines end, so the 48 in bars() and the 56 and 8 used
    // below have to change together.
    constexpr int Width = 720;
    constexpr int Height = 260;
    constexpr int Top = 220; // the bars' foot
    // Starts at 1 because a report without controllers would otherwise divide by zero in `scale`;
    // the number of hours is held at 1 or more for the same reason in `step`.
    int most = 1;
    for (const auto& [hour, counts] : report.hours())
        most = std::max(most, counts.controllers());
    const auto hours = static_cast<double>(std::max<std::size_t>(report.hours().size(), 1));
    const double step = (Width - 56) / hours;
    // The busiest hour gets 200 units, from the foot at 220 up to 20. With 10 controllers in that
    // hour, one controller is 20 units high.
    const double scale = (Top - 20) / double(most);
    QString svg = QStringLiteral("<svg class=\"chart\" viewBox=\"0 0 %1 %2\" role=\"img\" "
                                 "aria-label=\"controllers per hour\">\n")
                      .arg(Width)
                      .arg(Height);
    // The scale: the foot, the half and the top of the tallest bar.
    for (const int value : {0, most / 2, most}) {
        // The half is a whole number, rounded down, and the line is drawn at that same number, so
        // label and line agree: with 5 as the most it is 2, at y 220 - 2 * 40 = 140.
        const double y = Top - value * scale;
        svg += QStringLiteral("<line x1=\"44\" y1=\"%1\" x2=\"%2\" y2=\"%1\" class=\"grid\"/>"
                              "<text x=\"40\" y=\"%3\" text-anchor=\"end\">%4</text>\n")
                   .arg(y, 0, 'f', 1)
                   .arg(Width - 8)
                   .arg(y + 4, 0, 'f', 1)
                   .arg(value);
    }
    // The cap of 60 keeps the bars of a short shift from growing very wide. It applies up to 7
    // hours; from 8 on a bar takes 70 % of its slot.
    svg += bars(report, Top, step, std::min(step * 0.7, 60.0), scale);
    if (report.hours().empty())
        svg += QStringLiteral("<text x=\"%1\" y=\"120\" text-anchor=\"middle\">no controllers"
                              "</text>\n")
                   .arg(Width / 2);
    return svg + QStringLiteral("</svg>\n");
}

QString legend()
{
    QString html = QStringLiteral("<p class=\"legend\">");
    for (const Series& series : Stack)
        html += QStringLiteral("<span style=\"background:%1\"></span>%2 ")
                    .arg(QLatin1String(series.colour), QLatin1String(series.label));
    return html + QStringLiteral("</p>\n");
}

// Each section appears only when it has entries, so the result is empty for a report with neither
// failures nor unreadable lines.
QString lists(const ShiftReport& report)
{
    QString html;
    const std::vector<FailureReason> failures = report.failures();
    if (!failures.empty()) {
        html += QStringLiteral("<h2>Failures by reason</h2>\n<table>\n<tr><th>count</th>"
                               "<th>outcome</th><th>message</th></tr>\n");
        for (const FailureReason& failure : failures)
            html += QStringLiteral("<tr>") + cell(QString::number(failure.count)) +
                    cell(failure.outcome, false) + cell(failure.message, false) +
                    QStringLiteral("</tr>\n");
        html += QStringLiteral("</table>\n");
    }
    if (!report.unreadable().empty()) {
        html += QStringLiteral("<h2>%1 unreadable lines, left out of the tables</h2>\n<ul>\n")
                    .arg(report.unreadable().size());
        for (const UnreadableLine& line : report.unreadable())
            html += QStringLiteral("<li>%1:%2: %3</li>\n")
                        .arg(escaped(QDir::toNativeSeparators(line.file)))
                        .arg(line.line)
                        .arg(escaped(line.why));
        html += QStringLiteral("</ul>\n");
    }
    return html;
}

// The selectors match the classes written by the functions above: n and total in the tables, chart
// and grid in the SVG, legend below it. A class has to be renamed in both places.
const char* const Style =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse;margin:0.5em 0 1.5em}"
    "th,td{border:1px solid #bbb;padding:0.25em 0.6em}th{background:#eee}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}tr.total td{font-weight:bold}"
    ".chart{width:100%;max-width:720px;height:auto;font-size:12px}"
    ".chart .grid{stroke:#ccc}"
    ".legend span{display:inline-block;width:0.9em;height:0.9em;margin:0 0.3em 0 1em;"
    "vertical-align:middle}";

} // namespace

QByteArray shiftReportPage(const ShiftReport& report, const QStringList& logs)
{
    const ShiftCounts& total = report.total();
    QStringList names;
    for (const QString& log : logs)
        names.append(escaped(QDir::toNativeSeparators(log)));
    // Each arg() in this function works on its own literal and not on the collected html, so a
    // percent sign in the style sheet or in text added earlier is not taken for a placeholder.
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
                                  "charset=\"utf-8\">\n<title>Shift report</title>\n<style>") +
                   QLatin1String(Style) + QStringLiteral("</style>\n</head>\n<body>\n");
    html += QStringLiteral("<h1>Shift report</h1>\n<p>%1 controllers").arg(total.controllers());
    // Without a controller first() and last() are invalid times, so the range is left out.
    if (total.controllers() > 0)
        html += QStringLiteral(", %1 to %2 UTC")
                    .arg(report.first().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                         report.last().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    html += QStringLiteral(", from %1</p>\n").arg(names.join(QStringLiteral(", ")));
    html += QStringLiteral("<h2>Controllers per hour (UTC)</h2>\n") + chart(report) + legend();
    html += QStringLiteral("<h2>Per hour (UTC)</h2>\n") +
            table(QStringLiteral("hour (UTC)"), report.hours(), hourName, total);
    html += QStringLiteral("<h2>Per port</h2>\n") + table(
                                                        QStringLiteral("port"), report.ports(),
                                                        [](const QString& port) { return port; },
                                                        total);
    html += lists(report) + QStringLiteral("</body>\n</html>\n");
    // The encoding has to stay the one the meta tag declares.
    return html.toUtf8();
}

} // namespace qxt::cli
