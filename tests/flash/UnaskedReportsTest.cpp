// A game controller sends reports of its own (stick and button state) without
// being asked, and hidraw hands them out among the replies. None of them may
// count as a reply: not in the read-back, the acknowledgement wait, the
// identity read at connection or the version read after a flash.

#include "FlashFixture.h"

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

struct UnaskedKind
{
    const char* name;
    Bytes report;
};

void PrintTo(const UnaskedKind& kind, std::ostream* out)
{
    *out << kind.name;
}

Bytes report(std::uint8_t reportId, std::size_t size, std::uint8_t fill)
{
    Bytes bytes(size, fill);
    bytes[0] = reportId;
    return bytes;
}

// Filled with a byte that no identity or image byte of these tests is, so a
// report taken for a reply shows at once.
const UnaskedKind kUnasked[] = {
    {"another report ID, the replies' length", report(0x02, 49, 0xA5)},
    {"the replies' report ID, shorter", report(0x01, 10, 0xA5)},
    {"another report ID, longer", report(0x30, 64, 0xA5)},
};

class UnaskedReports : public FlashFixture, public ::testing::WithParamInterface<UnaskedKind>
{
protected:
    // Every reply comes 10 ms after its command, so that unasked reports
    // every 4 ms stand before each first reply on the synchronous channel.
    void plugChattyController()
    {
        controller = bus.plug(controllerInfo(kVendor, kProduct));
        controller->setIdentity({kVendor, kProduct, kOldVersion});
        controller->setReplyTiming({.firstReplyDelay = 10ms, .interval = 1ms});
        controller->setUnaskedReports(4ms, GetParam().report);
    }

    std::size_t unaskedOnWire() const
    {
        std::size_t count = 0;
        for (const sim::WireRecord& record : controller->wireLog(sim::WireDirection::FromDevice))
            count += record.bytes == GetParam().report ? 1 : 0;
        return count;
    }
};

TEST_P(UnaskedReports, TheIdentityAtConnectionIsTheReply)
{
    plugChattyController();
    openWindow();
    ASSERT_TRUE(waitFor([&] { return text("lVerFW") != QStringLiteral(" "); }, kPatience))
        << "waiting for the identity to be shown";
    EXPECT_EQ(text("lVID_FW"), QStringLiteral("054C"));
    EXPECT_EQ(text("lPID_FW"), QStringLiteral("5210"));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2105"));
    load(writeFile(QStringLiteral("image.bin"), firmwareFile(kImageSize)));
    EXPECT_EQ(text("Label24"), QStringLiteral("可刷入"));
}

TEST_P(UnaskedReports, AFullFlashVerifiesAndReadsTheNewVersion)
{
    plugChattyController();
    openWindow();
    ASSERT_TRUE(waitFor([&] { return text("lVerFW") == QStringLiteral("2105"); }, kPatience))
        << "waiting for the identity to be shown";
    const QByteArray file = firmwareFile(kImageSize);
    load(writeFile(QStringLiteral("image.bin"), file));
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd()) << "waiting for the flash to end";

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_EQ(toBytes(file), controller->memory(0x100, kImageSize));
    // The dump holds what came back: the image, no unasked report in it.
    EXPECT_EQ(dump().mid(256, kImageSize), file);
    ASSERT_TRUE(waitFor([&] { return text("lVerFW") == QStringLiteral("2107"); }, kPatience))
        << "waiting for the new version";
    EXPECT_GT(unaskedOnWire(), kReports / 8) << "the line was never quiet";
    EXPECT_GT(window->flash().passedOver(), 0u);
}

// The acknowledgement comes when the controller is ready for the data; an
// unasked report queued before it must not send the data early.
TEST_P(UnaskedReports, NoDataLeavesBeforeTheAcknowledgement)
{
    plugChattyController();
    openWindow();
    ASSERT_TRUE(waitFor([&] { return text("lVerFW") == QStringLiteral("2105"); }, kPatience))
        << "waiting for the identity to be shown";
    load(writeFile(QStringLiteral("image.bin"), firmwareFile(kImageSize)));
    controller->setReplyTiming({.firstReplyDelay = 250ms, .interval = 1ms});
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd()) << "waiting for the flash to end";
    ASSERT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));

    const std::vector<sim::WireRecord> wire = controller->wireLog();
    std::optional<std::chrono::microseconds> commandAt;
    std::optional<std::chrono::microseconds> ackAt;
    std::optional<std::chrono::microseconds> firstDataAt;
    for (const sim::WireRecord& record : wire) {
        const bool toDevice = record.direction == sim::WireDirection::ToDevice;
        if (!commandAt) {
            if (toDevice)
                commandAt = record.time; // the write command
        } else if (!ackAt && !toDevice && record.bytes != GetParam().report) {
            ackAt = record.time;
        } else if (!firstDataAt && toDevice) {
            firstDataAt = record.time;
        }
    }
    ASSERT_TRUE(ackAt && firstDataAt);
    const std::vector<sim::WireRecord> opening(
        wire.begin(), wire.begin() + std::min<std::ptrdiff_t>(12, std::ssize(wire)));
    EXPECT_GE(*firstDataAt, *ackAt) << "data went out " << (*ackAt - *firstDataAt).count()
                                    << " µs before the acknowledgement; the wire began:\n"
                                    << sim::WireLog::toText(opening).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnaskedReports, ::testing::ValuesIn(kUnasked));

} // namespace
} // namespace qxt::test
