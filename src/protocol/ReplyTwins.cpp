#include "protocol/ReplyTwins.h"

#include <algorithm>

namespace qxt {

void ReplyTwins::clear()
{
    m_handlerCopies.clear();
    m_syncReply.reset();
    m_matched = false;
}

bool ReplyTwins::handlerGot(const Chunk& chunk)
{
    if (m_syncReply) {
        // A stale report of an earlier exchange is no copy of this reply.
        m_matched = m_matched || chunk == *m_syncReply;
        return chunk == *m_syncReply;
    }
    if (m_handlerCopies.size() == Kept)
        m_handlerCopies.pop_front();
    m_handlerCopies.push_back(chunk);
    return false;
}

bool ReplyTwins::syncTook(const Chunk& chunk)
{
    m_syncReply = chunk;
    m_matched = std::ranges::find(m_handlerCopies, chunk) != m_handlerCopies.end();
    m_handlerCopies.clear();
    return m_matched;
}

} // namespace qxt
