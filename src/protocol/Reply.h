#pragma once

#include "protocol/Pacer.h"
#include "protocol/Report.h"
#include "protocol/ReportChannel.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qxt {

// A game controller sends reports of its own (stick and button state) on the
// same handle as its replies, without being asked. Taken for a reply, one
// would let data go out before the controller is ready, fail a healthy
// read-back or show garbage as the identity. A reply is an input report of
// exactly kReportSize bytes whose report ID is kReportId; anything else is
// counted, traced and left out of every exchange.
constexpr bool isReply(std::uint8_t reportId, std::size_t sizeWithReportId)
{
    return reportId == kReportId && sizeWithReportId == kReportSize;
}

// `report` holds the report ID first, as the handle gave it.
constexpr bool isReply(std::span<const std::uint8_t> report)
{
    return !report.empty() && isReply(report[0], report.size());
}

// Reads the oldest reply queued on `channel` into `reply`, passing over every
// other input report and adding one per report passed over to *passedOver.
// Waits at most `limit` in all, on the pacer's clock, however many reports
// are passed over meanwhile. *goneReason receives the reason of a
// DeviceGone, never empty then: `channel` itself may be gone by the time the
// read returns, and must not be asked. User input runs inside the wait only
// where `input` says so.
[[nodiscard]] ReadOutcome readReply(const Pacer& pacer, ReportChannel& channel, Report& reply,
                                    std::chrono::milliseconds limit,
                                    std::size_t* passedOver = nullptr,
                                    QString* goneReason = nullptr,
                                    Pacer::Input input = Pacer::Input::Defer);
// The same on the monotonic clock, for callers without a pacer.
[[nodiscard]] ReadOutcome readReply(ReportChannel& channel, Report& reply,
                                    std::chrono::milliseconds limit,
                                    std::size_t* passedOver = nullptr,
                                    QString* goneReason = nullptr);

} // namespace qxt
