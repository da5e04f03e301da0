#pragma once

#include <QString>

namespace qxt::cli {

// How many columns a terminal gives `text`: two for each Chinese character
// and every other wide (East Asian) one, none for combining marks and control
// characters, one for the rest. Our own table rather than wcwidth(), which
// knows nothing past ASCII unless the locale is a UTF-8 one, while our output
// is UTF-8 whatever the locale.
int textColumns(const QString& text);

// `text` cut to at most `columns` columns, ending in "…" where anything was
// cut. A wide character that would straddle the edge goes whole.
QString cutToColumns(const QString& text, int columns);

// The width of the terminal on `fd` as it is now (it may change while a
// flash runs): the kernel's window size, else $COLUMNS, else the 80 columns
// of a classic terminal.
int terminalColumns(int fd);

} // namespace qxt::cli
