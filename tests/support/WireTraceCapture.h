/*
 * Turns on debug output of the qxt.wire category for an object's lifetime and gathers its messages
 * in a list, while other messages go on to the handler installed before.
 */
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <mutex>

namespace qxt::test {

// The lines of the wire trace, caught as Qt's message handler sees them.
class WireTraceCapture
{
public:
    WireTraceCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("qxt.wire.debug=true"));
        // Set before the handler goes in, because the static handler reaches the object only
        // through this pointer; a second live capture would take it over.
        s_capture = this;
        m_previous = qInstallMessageHandler(&WireTraceCapture::handle);
    }
    ~WireTraceCapture()
    {
        qInstallMessageHandler(m_previous);
        s_capture = nullptr;
        QLoggingCategory::setFilterRules(QStringLiteral("qxt.wire.debug=false"));
    }
    WireTraceCapture(const WireTraceCapture&) = delete;
    WireTraceCapture& operator=(const WireTraceCapture&) = delete;

    QStringList lines() const
    {
        // The copy is made under the lock, so the caller can walk it while other threads still
        // append.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // Reader threads trace too, so this runs on any thread.
        if (s_capture && context.category && QByteArray(context.category) == "qxt.wire") {
            std::lock_guard lock(s_capture->m_mutex);
            s_capture->m_lines.push_back(text);
            // Trace lines end here and are not passed to the previous handler.
            return;
        }
        if (s_capture && s_capture->m_previous)
            s_capture->m_previous(type, context, text);
    }

    static inline WireTraceCapture* s_capture = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace qxt::test
