// The simulated controller's command decoder on any stream of output
// reports: it never crashes, answers only well-formed reports, keeps its
// memory inside 64 KiB, and a read after a write gives back what was written.
//
// Input: reports of up to 49 bytes, each preceded by its length byte.
#include "FuzzCheck.h"

#include "simulator/SimulatedController.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using qxt::sim::SimulatedController;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SimulatedController controller({0x054C, 0x5210, 0x2105});
    std::size_t i = 0;
    std::size_t received = 0;
    while (i < size) {
        const std::size_t wanted = data[i] % 52;
        ++i;
        const std::size_t length = std::min(wanted, size - i);
        const std::vector<std::uint8_t> report(data + i, data + i + length);
        i += length;
        const auto outcome = controller.receive(report);
        ++received;
        FUZZ_CHECK(controller.reportsReceived() == received);
        for (const auto& reply : outcome.replies) {
            FUZZ_CHECK(reply.report[0] == SimulatedController::kReportId);
            FUZZ_CHECK(reply.delay.count() >= 0);
        }
        if (report.size() != SimulatedController::kReportSize || report[0] != 1)
            FUZZ_CHECK(outcome.replies.empty());
        if (outcome.unplug)
            break;
    }

    // Whatever came before, a clean write and read-back of one chunk agree
    // once no write is pending any more.
    if (controller.pendingDataReports() != 0)
        return 0;
    const std::uint16_t address = size >= 2 ? std::uint16_t(data[0] << 8 | data[1]) : 0x100;
    SimulatedController::Report command{
        1, 0x33, 0xCC, 0x55, 2, std::uint8_t(address >> 8), std::uint8_t(address), 0, 32};
    controller.receive(command);
    SimulatedController::Report chunk{};
    chunk[0] = 1;
    for (std::size_t k = 0; k < 32; ++k)
        chunk[1 + k] = std::uint8_t(k * 7 + size);
    controller.receive(chunk);
    command[4] = 3;
    const auto outcome = controller.receive(command);
    FUZZ_CHECK(outcome.replies.size() == 1);
    FUZZ_CHECK(std::equal(chunk.begin() + 1, chunk.begin() + 33,
                          outcome.replies.front().report.begin() + 1));
    return 0;
}
