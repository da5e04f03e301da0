/*
 * Plays the device end of the wire protocol over a 64 KiB memory. respond() checks one report,
 * updates the state and returns a short description of the replies, which reply() turns into bytes
 * one slot at a time; receive() does both in one go. A write command sets m_pendingDataReports,
 * and well-formed reports are then stored as data until that count is back at 0. Requested faults
 * are laid over the normal answer, using counters that setMisbehaviour() restarts.
 */
#include "simulator/SimulatedController.h"

#include "simulator/WireLog.h"

#include <QtGlobal>

#include <algorithm>

namespace qxt::sim {

namespace {

// The wire layout, spelt out here on purpose rather than taken from the
// protocol module, so that a mistake there shows up as a disagreement.
constexpr std::size_t kReportIdByte = 0;
constexpr std::array<std::uint8_t, 3> kMarker{0x33, 0xCC, 0x55};
constexpr std::size_t kMarkerByte = 1;
constexpr std::size_t kCommandByte = 4;
constexpr std::size_t kAddressHighByte = 5;
constexpr std::size_t kAddressLowByte = 6;
constexpr std::size_t kLengthHighByte = 7;
constexpr std::size_t kLengthLowByte = 8;
// One past the header: marker in bytes 1-3, command in 4, address in 5-6, length in 7-8.
constexpr std::size_t kHeaderEnd = 9;
// Data starts where a command has its marker, so content cannot tell the two apart; the pending
// count does.
constexpr std::size_t kDataByte = 1;

constexpr std::uint8_t kWriteCommand = 2;
constexpr std::uint8_t kReadCommand = 3;

std::uint16_t bigEndian16(std::uint8_t high, std::uint8_t low)
{
    return static_cast<std::uint16_t>((high << 8) | low);
}

// Rounds up to whole chunks: 0 gives 0, 32 gives 1, 33 gives 2 and 65535 gives 2048.
std::size_t chunksFor(std::uint16_t length)
{
    return (std::size_t{length} + SimulatedController::kChunkSize - 1) /
           SimulatedController::kChunkSize;
}

} // namespace

SimulatedController::SimulatedController(const SimulatedIdentity& identity)
{
    setIdentity(identity);
}

SimulatedController::Answer SimulatedController::respond(std::span<const std::uint8_t> report)
{
    // Counted before any check, so malformed reports also advance the misbehaviour that counts
    // reports.
    ++m_reportsReceived;
    ++m_reportsSinceMisbehaviour;

    Answer answer;
    // The size is checked first because the later branches index fixed bytes. A report rejected
    // here or for its ID leaves a pending write still expecting the same number of data reports.
    if (report.size() != kReportSize) {
        violation(QStringLiteral("report of %1 bytes, expected %2: %3")
                      .arg(report.size())
                      .arg(kReportSize)
                      .arg(WireLog::hexBytes(report, kHeaderEnd)));
    } else if (report[kReportIdByte] != kReportId) {
        violation(QStringLiteral("report ID %1, expected %2: %3")
                      .arg(report[kReportIdByte])
                      .arg(kReportId)
                      .arg(WireLog::hexBytes(report, kHeaderEnd)));
    } else if (m_pendingDataReports > 0) {
        // While a write is under way every report is data, whatever it looks
        // like: an image may well contain the command marker.
        acceptData(report);
    } else if (!std::equal(kMarker.begin(), kMarker.end(), report.begin() + kMarkerByte)) {
        violation(QStringLiteral("not a command report and no write pending: %1")
                      .arg(WireLog::hexBytes(report, kHeaderEnd)));
    } else {
        const std::uint16_t address =
            bigEndian16(report[kAddressHighByte], report[kAddressLowByte]);
        const std::uint16_t length = bigEndian16(report[kLengthHighByte], report[kLengthLowByte]);
        switch (report[kCommandByte]) {
        case kWriteCommand:
            answerWrite(report, address, length, answer.run);
            break;
        case kReadCommand:
            answerRead(address, length, answer.run);
            break;
        default:
            violation(QStringLiteral("unknown command %1: %2")
                          .arg(report[kCommandByte])
                          .arg(WireLog::hexBytes(report, kHeaderEnd)));
            break;
        }
    }

    // With N = 3, unplugAfter removes the device on the third report, while stopAnsweringAfter
    // still answers the third and silences the fourth. Both act after processing, so memory and
    // counters have already changed. If both apply, unplugging wins.
    if (m_misbehaviour.unplugAfter && m_reportsSinceMisbehaviour >= *m_misbehaviour.unplugAfter) {
        answer.run = {};
        answer.unplug = true;
    } else if (m_misbehaviour.stopAnsweringAfter &&
               m_reportsSinceMisbehaviour > *m_misbehaviour.stopAnsweringAfter) {
        answer.run = {};
    }
    return answer;
}

SimulatedController::Report SimulatedController::reply(const ReplyRun& run, std::size_t slot) const
{
    // Tests for presence, not value: address 0 is a valid start for a read.
    if (!run.address)
        return run.acknowledgement;
    // Slots past the requested range simply read on, wrapping at the end: from 0xFFE0, slot 1
    // carries the chunk at 0.
    Report report =
        chunkAt(static_cast<std::uint32_t>((*run.address + slot * kChunkSize) % kMemorySize));
    // Alters the outgoing copy, never the memory, so reading the same range again gives the true
    // byte.
    if (run.corruption && run.corruption->replyIndex == slot)
        report[run.corruption->byteIndex] ^= run.corruption->xorMask;
    return report;
}

SimulatedController::Outcome SimulatedController::receive(std::span<const std::uint8_t> report)
{
    const Answer answer = respond(report);
    Outcome outcome{{}, answer.unplug};
    outcome.replies.reserve(answer.run.slotCount);
    std::chrono::microseconds delay{0};
    // An empty slot's time is carried into the next reply. With a first delay of 100, an interval
    // of 10 and slot 1 empty, slots 0 and 2 get delays of 100 and 20.
    for (std::size_t slot = 0; slot < answer.run.slotCount; ++slot) {
        delay += answer.run.delayBefore(slot);
        if (answer.run.emptySlot == slot)
            continue;
        outcome.replies.push_back({delay, reply(answer.run, slot)});
        delay = std::chrono::microseconds{0};
    }
    return outcome;
}

void SimulatedController::setIdentity(const SimulatedIdentity& identity)
{
    const std::array<std::uint8_t, 6> block{
        static_cast<std::uint8_t>(identity.vendorId >> 8),
        static_cast<std::uint8_t>(identity.vendorId & 0xFF),
        static_cast<std::uint8_t>(identity.productId >> 8),
        static_cast<std::uint8_t>(identity.productId & 0xFF),
        static_cast<std::uint8_t>(identity.version >> 8),
        static_cast<std::uint8_t>(identity.version & 0xFF),
    };
    setMemory(kIdentityAddress, block);
}

SimulatedIdentity SimulatedController::identity() const
{
    const auto* block = m_memory.data() + kIdentityAddress;
    return {bigEndian16(block[0], block[1]), bigEndian16(block[2], block[3]),
            bigEndian16(block[4], block[5])};
}

void SimulatedController::setMemory(std::uint16_t address, std::span<const std::uint8_t> bytes)
{
    // The sum is wider than 16 bits before the modulo, so two bytes written at 0xFFFF land at
    // 0xFFFF and 0.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        m_memory[(address + i) % kMemorySize] = bytes[i];
}

void SimulatedController::setMisbehaviour(const Misbehaviour& misbehaviour)
{
    m_misbehaviour = misbehaviour;
    // The fault counters restart, but m_reportsReceived and a write under way carry on untouched.
    m_reportsSinceMisbehaviour = 0;
    m_readRepliesSinceMisbehaviour = 0;
}

void SimulatedController::violation(const QString& text)
{
    qWarning("simulated controller: protocol violation: %s", qPrintable(text));
    m_violations.push_back(text);
}

void SimulatedController::acceptData(std::span<const std::uint8_t> report)
{
    // Whole chunks are stored, also the tail of the last one past the length:
    // the tool sends, reads back and compares whole chunks too.
    const std::uint32_t address = m_writeAddress + m_writeChunksStored * kChunkSize;
    // The cast wraps the address: a write at 0xFFF0 puts its second chunk at 0x10010, stored as
    // 0x0010.
    setMemory(static_cast<std::uint16_t>(address), report.subspan(kDataByte, kChunkSize));
    ++m_writeChunksStored;
    // At 0 the next report is parsed as a command again; data reports themselves get no reply.
    --m_pendingDataReports;
}

void SimulatedController::answerWrite(std::span<const std::uint8_t> report, std::uint16_t address,
                                      std::uint16_t length, ReplyRun& run)
{
    m_writeAddress = address;
    m_writeChunksStored = 0;
    // A length of 0 leaves nothing pending, yet the command is still acknowledged.
    m_pendingDataReports = chunksFor(length);

    // The tool does not look at the acknowledgement; echoing the command
    // header makes it easy to tell apart from a read reply in a wire log.
    run.firstDelay = m_timing.firstReplyDelay + m_misbehaviour.extraDelay;
    run.slotCount = 1;
    run.acknowledgement[kReportIdByte] = kReportId;
    std::copy(report.begin() + kMarkerByte, report.begin() + kHeaderEnd,
              run.acknowledgement.begin() + kDataByte);
}

void SimulatedController::answerRead(std::uint16_t address, std::uint16_t length, ReplyRun& run)
{
    const std::size_t asked = chunksFor(length);
    // Returning here leaves the run without slots, so a read of length 0 gets no extra reports
    // either.
    if (asked == 0)
        return;
    // Faults are numbered across reads, slots within one. If earlier reads took 3 replies and this
    // one asks for 2, fault index 4 is slot 1 here, and index 5 waits for a later read.
    const std::size_t first = m_readRepliesSinceMisbehaviour;
    m_readRepliesSinceMisbehaviour += asked;
    run.firstDelay = m_timing.firstReplyDelay + m_misbehaviour.extraDelay;
    run.interval = m_timing.interval;
    run.slotCount = asked + m_misbehaviour.extraReportsAfterRead;
    run.address = address;

    // The faults count read replies only, not the extra reports after them.
    const auto slotOf = [&](std::size_t index) -> std::optional<std::size_t> {
        // Testing index < first beforehand keeps the unsigned subtraction from wrapping round to a
        // huge value.
        if (index < first || index - first >= asked)
            return std::nullopt;
        return index - first;
    };
    if (m_misbehaviour.dropReadReply)
        run.emptySlot = slotOf(*m_misbehaviour.dropReadReply);
    const auto& corruption = m_misbehaviour.corruptReadReply;
    // An out-of-range byte index is ignored here, because reply() uses it without a check.
    if (corruption && corruption->byteIndex < kReportSize) {
        if (const auto slot = slotOf(corruption->replyIndex))
            run.corruption = ReplyCorruption{*slot, corruption->byteIndex, corruption->xorMask};
    }
}

SimulatedController::Report SimulatedController::chunkAt(std::uint32_t address) const
{
    // Bytes after the 32 data bytes, 33 to 48, stay zero.
    Report report{};
    report[kReportIdByte] = kReportId;
    for (std::size_t i = 0; i < kChunkSize; ++i)
        report[kDataByte + i] = m_memory[(address + i) % kMemorySize];
    return report;
}

} // namespace qxt::sim
