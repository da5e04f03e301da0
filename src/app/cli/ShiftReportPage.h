#pragma once

#include "app/cli/ShiftReport.h"

#include <QByteArray>
#include <QStringList>

namespace qxt::cli {

// The report as one HTML page (UTF-8) that a browser shows offline: the
// tables of the text report and a chart of the controllers per hour drawn
// in SVG, styled in the page itself, with no script and nothing to fetch.
// `logs` are the records it was made from, as the user named them.
QByteArray shiftReportPage(const ShiftReport& report, const QStringList& logs);

} // namespace qxt::cli
