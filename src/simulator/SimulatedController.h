#pragma once

#include <QString>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qxt::sim {

// The three numbers of the identity block, as the device stores them
// (big-endian, bytes 0-5 of the block).
struct SimulatedIdentity
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t version = 0;

    friend bool operator==(const SimulatedIdentity&, const SimulatedIdentity&) = default;
};

// When the device answers, relative to the report that asked.
struct ReplyTiming
{
    std::chrono::microseconds firstReplyDelay{0}; // command received -> first reply
    std::chrono::microseconds interval{0};        // between consecutive replies of one command
};

// Flip bits of one byte of one read reply.
struct ReplyCorruption
{
    std::size_t replyIndex = 0; // which read reply, counting from 0
    std::size_t byteIndex = 1;  // in the 49-byte report; 1-32 are the data bytes
    std::uint8_t xorMask = 0xFF;
};

// Faults on request. Every count starts when the misbehaviour is set, so a
// test can let the connection's identity read pass first and then arm it.
// "Read replies" are the answers to read commands; acknowledgements of write
// commands and extra reports do not count.
struct Misbehaviour
{
    // Each field has an initialiser so that designated initialisers may
    // leave out the rest, e.g. Misbehaviour{.unplugAfter = 3}.
    // Reports after the first N received get no reply (they are still stored).
    std::optional<std::size_t> stopAnsweringAfter{};
    // The N-th report received is processed, then the device goes away; no
    // reply to it is sent.
    std::optional<std::size_t> unplugAfter{};
    std::optional<ReplyCorruption> corruptReadReply{};
    // The read reply with this index is never sent; the ones after it are.
    std::optional<std::size_t> dropReadReply{};
    // Added before the first reply of every command.
    std::chrono::microseconds extraDelay{0};
    // After the replies to each read command, this many more, carrying the
    // memory that follows the range asked for.
    std::size_t extraReportsAfterRead = 0;
    // Each write call from the slowWritesFrom-th on (counting from 1) takes
    // this long before its report reaches the device and the call returns,
    // as a call to a busy USB endpoint does: the kernel holds it until the
    // endpoint takes the report (at most its USB time limit, 5 s). The
    // transport keeps this time (the simulated bus's device); the
    // controller has no clock.
    std::chrono::microseconds slowWrite{0};
    std::size_t slowWritesFrom = 1;
};

// The device side of the controller, free of threads and event loops: one
// output report in, the input reports it causes out, each with the delay after
// the one before. The caller owns the clock and the transport (the simulated
// bus, or a uhid program). Not thread-safe; callers serialise access.
class SimulatedController
{
public:
    static constexpr std::size_t kReportSize = 49;
    static constexpr std::uint8_t kReportId = 1;
    static constexpr std::size_t kChunkSize = 32;
    static constexpr std::size_t kMemorySize = 0x10000;
    static constexpr std::uint16_t kIdentityAddress = 0x1800;
    static constexpr std::size_t kIdentitySize = 32;

    using Report = std::array<std::uint8_t, kReportSize>;

    struct Reply
    {
        std::chrono::microseconds delay{0}; // after the previous reply, or after the report
        Report report{};
    };

    struct Outcome
    {
        std::vector<Reply> replies;
        bool unplug = false; // the device leaves the bus now; replies is then empty
    };

    // The replies to one command as the run they form: time slots at a
    // steady pace, slot n carrying chunk n of the memory from `address` on,
    // or else the one acknowledgement of a write. A few numbers however long
    // the read, so that a read-back of the whole memory is not 2,040 reports
    // held in advance: reply() makes each when it is sent.
    struct ReplyRun
    {
        std::chrono::microseconds firstDelay{0}; // after the command, to slot 0
        std::chrono::microseconds interval{0};   // from one slot to the next
        std::size_t slotCount = 0;               // the extra reports after a read included
        std::optional<std::uint32_t> address;    // a read's; none for an acknowledgement
        Report acknowledgement{};
        // The faults of the misbehaviour in force when the command came, so
        // that arming another one later leaves these replies as they were.
        std::optional<std::size_t> emptySlot;      // a dropped reply: its time passes unused
        std::optional<ReplyCorruption> corruption; // replyIndex counts this run's slots

        std::chrono::microseconds delayBefore(std::size_t slot) const
        {
            return slot == 0 ? firstDelay : interval;
        }
    };

    struct Answer
    {
        ReplyRun run;
        bool unplug = false; // the device leaves the bus now; run is then empty
    };

    explicit SimulatedController(const SimulatedIdentity& identity = {});

    // One output report exactly as it came off the wire, report ID first.
    // Reports of the wrong size or report ID, and unknown commands while no
    // write is pending, are recorded as violations and otherwise ignored.
    Answer respond(std::span<const std::uint8_t> report);
    // Slot `slot` of `run`, which is not its empty one, from the memory as
    // it is now: the controller reads its memory as it sends each reply.
    Report reply(const ReplyRun& run, std::size_t slot) const;
    // respond() with every reply made at once, each with its delay after the
    // one before, for a transport that keeps them until they are due.
    Outcome receive(std::span<const std::uint8_t> report);

    // Writes the three numbers into the identity block; its other 26 bytes stay.
    void setIdentity(const SimulatedIdentity& identity);
    // Decoded from memory, so a flash that rewrites the block changes it.
    SimulatedIdentity identity() const;

    std::span<const std::uint8_t, kMemorySize> memory() const { return m_memory; }
    // Addresses wrap at 64 KiB, as on the wire.
    void setMemory(std::uint16_t address, std::span<const std::uint8_t> bytes);

    void setReplyTiming(const ReplyTiming& timing) { m_timing = timing; }
    ReplyTiming replyTiming() const { return m_timing; }
    void setMisbehaviour(const Misbehaviour& misbehaviour);

    const std::vector<QString>& violations() const { return m_violations; }
    std::size_t reportsReceived() const { return m_reportsReceived; }
    // Data reports still expected by the write under way (0: none pending).
    std::size_t pendingDataReports() const { return m_pendingDataReports; }

private:
    void violation(const QString& text);
    void acceptData(std::span<const std::uint8_t> report);
    void answerWrite(std::span<const std::uint8_t> report, std::uint16_t address,
                     std::uint16_t length, ReplyRun& run);
    void answerRead(std::uint16_t address, std::uint16_t length, ReplyRun& run);
    Report chunkAt(std::uint32_t address) const;

    std::array<std::uint8_t, kMemorySize> m_memory{};
    ReplyTiming m_timing;
    Misbehaviour m_misbehaviour;
    std::vector<QString> m_violations;

    std::size_t m_reportsReceived = 0;
    std::size_t m_reportsSinceMisbehaviour = 0;
    std::size_t m_readRepliesSinceMisbehaviour = 0;

    std::uint16_t m_writeAddress = 0;
    std::size_t m_writeChunksStored = 0;
    std::size_t m_pendingDataReports = 0;
};

} // namespace qxt::sim
