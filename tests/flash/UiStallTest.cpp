// The UI thread held up for a while in the middle of an exchange with the
// controller, as a long repaint or a loaded machine does: the kernel keeps
// only 64 unread reports per handle, so the readers must go on taking them.

#include "FlashFixture.h"

#include <QTimer>
#include <gmock/gmock.h>

#include <thread>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr qsizetype kImageSize = 65280; // 2,040 reports each way
constexpr auto kStall = 300ms;

enum class StallAt
{
    ReadBack,    // once half of it has come
    IdentityRead // once the controller has the command
};

struct StallCase
{
    const char* name;
    StallAt at;
    // Reports the controller sends after the replies to each read, as some do.
    std::size_t surplus;
};

void PrintTo(const StallCase& stallCase, std::ostream* out)
{
    *out << stallCase.name;
}

class UiStall : public FlashFixture, public ::testing::WithParamInterface<StallCase>
{
protected:
    static void holdUpTheUiThread()
    {
        // Blocking on purpose: this is what the tool must live with.
        std::this_thread::sleep_for(kStall);
    }
};

TEST_P(UiStall, LosesNoReportAndTheFlashVerifies)
{
    const StallCase& stall = GetParam();
    openWithController();
    // Replies as a real controller sends them: one per millisecond. The first
    // comes a little later, so that the identity read is surely still waiting
    // when the watch below sees its command arrive.
    controller->setReplyTiming({50ms, 1ms});
    controller->setMisbehaviour({.extraReportsAfterRead = stall.surplus});
    const QByteArray file = firmwareFile(kImageSize);
    load(writeFile(QStringLiteral("image.bin"), file));

    bool stalled = false;
    std::size_t receivedAtCompletion = 0;
    ScopedConnection halfway;
    QTimer identityWatch;
    identityWatch.setTimerType(Qt::PreciseTimer);
    if (stall.at == StallAt::ReadBack) {
        halfway = QObject::connect(
            child<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, [&](int value) {
                // Outside the data handler, as a repaint would come.
                if (!stalled && window->flash().ReadBackCount() > 0 &&
                    value >= int(kFlashAddress + kImageSize / 2)) {
                    stalled = true;
                    QTimer::singleShot(0, window.get(), &UiStall::holdUpTheUiThread);
                }
            });
    } else {
        QObject::connect(&identityWatch, &QTimer::timeout, [&] {
            if (controller->reportsReceived() > receivedAtCompletion) {
                identityWatch.stop();
                stalled = true;
                holdUpTheUiThread();
            }
        });
        dialogs.onMessage = [&](const QString&) {
            receivedAtCompletion = controller->reportsReceived();
            identityWatch.start(1);
        };
    }
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_TRUE(stalled);
    EXPECT_EQ(controller->droppedReports(), 0u);
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_EQ(dump(), QByteArray(256, '\0') + file);
    EXPECT_EQ(toBytes(file), controller->memory(kFlashAddress, kImageSize));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
    EXPECT_EQ(text("Label17"), QStringLiteral("校验......"));
}

INSTANTIATE_TEST_SUITE_P(
    HeldUp, UiStall,
    ::testing::Values(StallCase{"in the middle of the read-back", StallAt::ReadBack, 0},
                      StallCase{"during the identity read", StallAt::IdentityRead, 0},
                      // The data handler is still inside the last read-back
                      // report while the surplus and the identity reply come.
                      StallCase{"during the identity read, behind surplus reports",
                                StallAt::IdentityRead, 80}));

} // namespace
} // namespace qxt::test
