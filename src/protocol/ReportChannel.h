#pragma once

#include "protocol/Pacer.h"
#include "protocol/Report.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qxt {

enum class ReadOutcome
{
    Data,      // a report was stored, report ID first
    TimedOut,  // nothing arrived within the limit, and nothing waits unread
    DeviceGone // unplugged, released, or never opened
};

// What a read gives besides the report.
struct ReadDetails
{
    // The report's length as it came, report ID included.
    std::size_t size = 0;
    // With DeviceGone: why, in the system's words where it gave some. Given
    // with the read, since the channel itself may not outlive a read that
    // ended so: events run inside the wait, and an unplug among them lets the
    // device go.
    QString goneReason;
};

// A way into a channel for reports sent from another thread (the writer of
// one controller's data reports), open until the channel closes. A closed
// sink refuses every report, with the channel's reason. The close does not
// wait for a send under way: that one ends on its own thread, as the system
// lets it.
class ReportSink
{
public:
    virtual ~ReportSink() = default;
    // One output report (report ID in byte 0), from any thread. False, with
    // `reason` in the system's words or the channel's, when it did not go out.
    [[nodiscard]] virtual bool send(const Report& report, QString& reason) = 0;
};

// What the senders need of a device: one 49-byte output report at a time, and
// the oldest queued input report with a time limit. Implemented by the HID layer.
class ReportChannel
{
public:
    virtual ~ReportChannel() = default;

    // Sends one output report (report ID in byte 0). False when the device is
    // gone or the write failed.
    [[nodiscard]] virtual bool writeReport(const Report& report) = 0;

    // Waits at most `limit` for the oldest input report queued on this
    // channel, whatever it is: a reply or a report the controller sent on its
    // own (see readReply). `report` holds at most its first 49 bytes, the
    // rest zero. The wait runs a local event loop; user input runs inside it
    // only where `input` says so (a flash's waits, whose handlers refuse what
    // would interleave), otherwise it stays queued and the window only repaints.
    [[nodiscard]] virtual ReadOutcome readReport(Report& report, std::chrono::milliseconds limit,
                                                 ReadDetails& details, Pacer::Input input) = 0;

    // Drops every input report queued so far, so the next read takes a fresh one.
    virtual void discardQueuedReports() = 0;

    // Why the last writeReport() that returned false, or the last
    // readReport() that ended with DeviceGone, failed, in the system's words
    // where it gave some (e.g. "No such device"), for the caller to put its
    // own context in front of. Empty when no reason is known. Ask it right
    // after a write; a read gives its reason in ReadDetails.
    virtual QString failureReason() const { return {}; }

    // How often the device's handles were found full since the channel
    // opened (a handle keeps 64 unread input reports, and the system drops
    // what comes while it is full): a reply that never came may have been
    // dropped there rather than never sent. 0 where nobody can tell.
    virtual std::uint64_t fullHandles() const { return 0; }

    // A sink for this channel's output reports that another thread may use
    // until the channel closes; null where the channel offers none, and its
    // reports go through writeReport() only.
    virtual std::shared_ptr<ReportSink> concurrentSink() { return nullptr; }
};

} // namespace qxt
