#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace qxt::cli {

// When --simulate-plug pulls the simulated controllers out and plugs them
// back into their ports: on a key, or every so many seconds.
//   key             each Enter on standard input replugs every controller;
//                   a number before it (2, or sim-2) replugs only that port
//   SECONDS         every SECONDS seconds (1 to 86400, decimals allowed)
//   SECONDSxTIMES   the same, TIMES times in all, then they stay plugged in
struct PlugSchedule
{
    bool onKey = false;
    std::chrono::milliseconds every{0}; // when not on a key
    std::optional<int> times;           // none: without end

    // The schedule `text` names, or none with what is wrong in `error`.
    static std::optional<PlugSchedule> parse(const QString& text, QString* error);
};

} // namespace qxt::cli
