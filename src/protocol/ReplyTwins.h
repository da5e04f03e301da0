#pragma once

#include "protocol/Report.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace qxt {

// Every reply reaches both channels of a controller: the data handler and the
// synchronous read each get a copy, each on its own reader thread's time. So
// the handler may get its copy of the reply before the synchronous read has
// taken its own, or after; and reports of an earlier exchange may come first.
// This tells which of the handler's copies is the one the synchronous read
// took, in either order.
class ReplyTwins
{
public:
    using Chunk = std::array<std::uint8_t, kChunkSize>;
    // The handler's copies kept while the synchronous read has none yet.
    static constexpr std::size_t Kept = 16;

    // A new exchange: nothing seen on either side.
    void clear();
    // The data handler got `chunk`. True when it is the synchronous read's
    // reply (known already).
    bool handlerGot(const Chunk& chunk);
    // The synchronous read took `chunk`. True when the handler had it already.
    bool syncTook(const Chunk& chunk);
    // The handler has had its copy of the synchronous read's reply.
    bool matched() const { return m_matched; }

private:
    std::deque<Chunk> m_handlerCopies;
    std::optional<Chunk> m_syncReply;
    bool m_matched = false;
};

} // namespace qxt
