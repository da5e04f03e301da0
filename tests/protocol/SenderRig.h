#pragma once

#include "device/HidDeviceController.h"
#include "protocol/CommandSender.h"
#include "simulator/SimulatedBus.h"
#include "support/EventWait.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qxt::test {

using Bytes = std::vector<std::uint8_t>;

// A whole 49-byte report: the given bytes, then zeros. Built by hand from the
// wire layout, so the protocol's encoders are checked, not mirrored.
inline Bytes padded(Bytes head)
{
    head.resize(49, 0);
    return head;
}

// Passes every call on to the device and notes when it began and ended.
class RecordingChannel : public ReportChannel
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Kind
    {
        Write,
        Read
    };
    struct Call
    {
        Kind kind;
        Clock::time_point begin;
        Clock::time_point end;
    };

    ReportChannel* inner = nullptr;
    std::vector<Call> calls;

    bool writeReport(const Report& report) override
    {
        const auto begin = Clock::now();
        const bool written = inner->writeReport(report);
        calls.push_back({Kind::Write, begin, Clock::now()});
        return written;
    }
    ReadOutcome readReport(Report& report, std::chrono::milliseconds limit, ReadDetails& details,
                           Pacer::Input input) override
    {
        const auto begin = Clock::now();
        const ReadOutcome outcome = inner->readReport(report, limit, details, input);
        calls.push_back({Kind::Read, begin, Clock::now()});
        return outcome;
    }
    void discardQueuedReports() override { inner->discardQueuedReports(); }
    // The device's own, its sends noted as writes, for a pacer whose writes
    // leave from a writer thread (no other sender asks). That thread notes
    // them, and the sender joins it before it returns.
    std::shared_ptr<ReportSink> concurrentSink() override
    {
        class Sink final : public ReportSink
        {
        public:
            Sink(std::shared_ptr<ReportSink> inner, RecordingChannel& recording)
                : m_inner(std::move(inner)), m_recording(recording)
            {
            }
            bool send(const Report& report, QString& reason) override
            {
                const auto begin = Clock::now();
                const bool sent = m_inner->send(report, reason);
                m_recording.calls.push_back({Kind::Write, begin, Clock::now()});
                return sent;
            }

        private:
            std::shared_ptr<ReportSink> m_inner;
            RecordingChannel& m_recording;
        };
        std::shared_ptr<ReportSink> sink = inner->concurrentSink();
        return sink ? std::make_shared<Sink>(std::move(sink), *this) : nullptr;
    }

    std::size_t count(Kind kind) const
    {
        return static_cast<std::size_t>(std::count_if(
            calls.begin(), calls.end(), [&](const Call& c) { return c.kind == kind; }));
    }
};

class RecordingProgress : public ProgressSink
{
public:
    // "range 0..N" for the first call, then the bytes sent.
    void progressed(qint64 done, qint64 total) override
    {
        if (done == 0) {
            events.push_back("range 0.." + std::to_string(total));
            return;
        }
        events.push_back(std::to_string(done));
        if (onPosition)
            onPosition(static_cast<int>(done));
    }
    std::vector<std::string> events;
    std::function<void(int)> onPosition;
};

// One simulated controller, found, checked out through the real HID layer and
// given a data handler, as the connection leaves it. The senders reach it
// through `recording` while `current` is set; an unplug clears `current`.
struct SenderRig
{
    sim::SimulatedBus bus;
    std::shared_ptr<sim::SimulatedDevice> simulated;
    std::unique_ptr<HidDeviceController> controller;
    std::shared_ptr<HidDevice> current;
    RecordingChannel recording;
    std::vector<Bytes> handled; // what the data handler got, report ID first

    explicit SenderRig(bool answers = true)
    {
        const HidDeviceInfo info{"ctl", 0x054C, 0x05C4, 0, QStringLiteral("Simulated controller")};
        simulated = answers ? bus.plug(info) : bus.plugSilent(info);
        controller = std::make_unique<HidDeviceController>(bus);
        controller->OnDeviceUnplug = [this](HidDevice& device) {
            if (current.get() == &device) {
                current.reset();
                device.Release();
            }
        };
        EXPECT_TRUE(waitFor([this] { return !controller->devices().empty(); }));
        EXPECT_TRUE(controller->CheckOutDevice(0));
        current = controller->devices().at(0);
        EXPECT_TRUE(current->SetDataHandler(
            [this](HidDevice&, std::uint8_t reportId, const std::uint8_t* data, std::size_t size) {
                Bytes report{reportId};
                report.insert(report.end(), data, data + size);
                handled.push_back(report);
            }));
    }

    ~SenderRig()
    {
        if (current)
            current->Release();
    }

    CommandSender::ChannelSource source()
    {
        return [this]() -> ReportChannel* {
            if (!current)
                return nullptr;
            recording.inner = current.get();
            return &recording;
        };
    }

    std::vector<Bytes> wire(sim::WireDirection direction) const
    {
        std::vector<Bytes> reports;
        for (const sim::WireRecord& record : simulated->wireLog(direction))
            reports.push_back(record.bytes);
        return reports;
    }
    std::vector<Bytes> toDevice() const { return wire(sim::WireDirection::ToDevice); }
    std::vector<Bytes> fromDevice() const { return wire(sim::WireDirection::FromDevice); }
};

} // namespace qxt::test
