// The read-back's end is reported once, whatever happens while its messages
// are open. A dump that could not be written says so in a message box, and
// events run inside it: the controller may leave, or the window close.

#include "VirtualFlashRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;

TEST(FlashReporting, EndsOnceWhateverHappensWhileItsMessagesAreOpen)
{
    enum class While
    {
        DumpFailureShown,
        WriteCompleteShown
    };
    enum class Then
    {
        ControllerLeaves,
        WindowCloses
    };
    struct Case
    {
        const char* name;
        bool readBackDiffers;
        While when;
        Then what;
        std::vector<FlashMessage> messages;
        std::vector<FlashStatus> statuses;
        int ends; // flashRunning(false): a closing window is not told
    };
    const Case cases[] = {
        {"a read-back that differs, the controller gone while the dump failure is shown",
         true,
         While::DumpFailureShown,
         Then::ControllerLeaves,
         {FlashMessage::VerifyFailed},
         {FlashStatus::Writing, FlashStatus::Verifying, FlashStatus::VerifyFailed},
         1},
        {"a verified read-back, the controller gone while the dump failure is shown",
         false,
         While::DumpFailureShown,
         Then::ControllerLeaves,
         {FlashMessage::WriteComplete},
         {FlashStatus::Writing, FlashStatus::Verifying, FlashStatus::VersionUnread},
         1},
        {"a verified read-back, the controller gone while 写入完成 is shown",
         false,
         While::WriteCompleteShown,
         Then::ControllerLeaves,
         {FlashMessage::WriteComplete},
         {FlashStatus::Writing, FlashStatus::Verifying, FlashStatus::VersionUnread},
         1},
        {"the window closed while the dump failure is shown",
         false,
         While::DumpFailureShown,
         Then::WindowCloses,
         {},
         {FlashStatus::Writing, FlashStatus::Verifying},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualFlashRig rig;
        if (c.readBackDiffers)
            rig.wire.controller().setMisbehaviour(
                {.corruptReadReply = sim::ReplyCorruption{2, 5, 0xFF}});
        bool happened = false;
        const auto happen = [&] {
            if (std::exchange(happened, true))
                return;
            if (c.what == Then::ControllerLeaves) {
                rig.unplug();
            } else {
                rig.flash.abandon();
                rig.host.connected = false;
            }
            rig.pacer.run([] { return false; }, 100ms, false); // the box stays open a while
        };
        if (c.when == While::DumpFailureShown)
            rig.host.whileDumpFailureShown = happen;
        else
            rig.host.whileMessageShown = [&](FlashMessage message) {
                if (message == FlashMessage::WriteComplete)
                    happen();
            };

        ASSERT_TRUE(rig.flashToTheEnd());

        EXPECT_TRUE(happened);
        EXPECT_EQ(rig.host.messages, c.messages);
        EXPECT_EQ(rig.host.statuses, c.statuses);
        EXPECT_EQ(rig.host.ends, c.ends);
    }
}

} // namespace
} // namespace qxt::test
