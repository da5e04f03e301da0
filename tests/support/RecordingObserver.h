#pragma once

#include "protocol/FlashProcedure.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qxt::test {

inline const char* outcomeName(FlashOutcome::Kind kind)
{
    switch (kind) {
    case FlashOutcome::Kind::Refused:
        return "refused";
    case FlashOutcome::Kind::DumpRefused:
        return "dump refused";
    case FlashOutcome::Kind::Flashed:
        return "flashed";
    case FlashOutcome::Kind::VersionUnread:
        return "version unread";
    case FlashOutcome::Kind::VerifyFailed:
        return "verify failed";
    case FlashOutcome::Kind::Disconnected:
        return "disconnected";
    case FlashOutcome::Kind::NotResponding:
        break;
    }
    return "not responding";
}

// A forced flash of `file`, loaded already, into a connected controller whose
// identity was read.
inline FlashRequest forcedRequestFor(const QByteArray& file)
{
    FlashRequest request;
    request.firmwarePath = QStringLiteral("firmware.bin");
    request.force = true;
    request.deviceConnected = true;
    request.deviceIdentity = DeviceIdentity{};
    request.lastLoad = LoadedFile{request.firmwarePath, file};
    request.dumpPath = QStringLiteral("test.bin");
    return request;
}

// What a flash told its observer, as a trace of words: the phases ("write",
// "read back", "read version"), "verified", "dump not written", and the
// outcome's kind last. Progress is left out of the trace and counted.
// The hooks run inside the calls, as a front end's modal boxes let events run.
class RecordingObserver : public FlashObserver
{
public:
    std::vector<std::string> trace;
    std::vector<FlashOutcome> outcomes;
    std::vector<ImageLoad> loads;
    std::size_t progressCalls = 0;
    std::function<void()> whileVerified;
    std::function<void()> whileDumpNotWritten;
    std::function<void(const FlashOutcome&)> whenFinished;

    std::optional<FlashOutcome> outcome() const
    {
        return outcomes.empty() ? std::nullopt : std::optional(outcomes.back());
    }

    void loaded(const QString&, const QByteArray&, const ImageLoad& load) override
    {
        loads.push_back(load);
    }
    void imageSized(qint64) override {}
    void phaseStarted(FlashPhase phase, qint64) override
    {
        trace.emplace_back(phase == FlashPhase::Write      ? "write"
                           : phase == FlashPhase::ReadBack ? "read back"
                                                           : "read version");
    }
    void progressed(FlashPhase, qint64, qint64) override { ++progressCalls; }
    void verified() override
    {
        trace.emplace_back("verified");
        if (whileVerified)
            whileVerified();
    }
    void dumpNotWritten(const DumpResult&) override
    {
        trace.emplace_back("dump not written");
        if (whileDumpNotWritten)
            whileDumpNotWritten();
    }
    void finished(const FlashOutcome& outcome) override
    {
        trace.emplace_back(outcomeName(outcome.kind));
        outcomes.push_back(outcome);
        if (whenFinished)
            whenFinished(outcome);
    }
};

} // namespace qxt::test
