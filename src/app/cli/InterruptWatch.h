#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace qxt::cli {

// Ctrl+C (SIGINT) and SIGTERM as events on the main thread: the signal
// handler only writes a byte into a pipe, and a socket notifier reads it in
// the event loop, where the work is done. One watch at a time.
class InterruptWatch : public QObject
{
    Q_OBJECT

public:
    // `onInterrupt` runs on the main thread, once per signal.
    explicit InterruptWatch(std::function<void()> onInterrupt);
    ~InterruptWatch() override;

private:
    std::function<void()> m_onInterrupt;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_pipe[2] = {-1, -1};
};

} // namespace qxt::cli
