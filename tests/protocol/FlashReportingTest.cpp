// The read-back's end is reported once, whatever happens while its messages
// are open. A dump that could not be written says so in a message box, and
// events run inside it: the controller may leave, or the window close.

#include "VirtualFlashRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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
        // What the procedure told: a closing window is told nothing more.
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {"a read-back that differs, the controller gone while the dump failure is shown",
         true,
         While::DumpFailureShown,
         Then::ControllerLeaves,
         {"write", "read back", "dump not written", "verify failed"}},
        {"a verified read-back, the controller gone while the dump failure is shown",
         false,
         While::DumpFailureShown,
         Then::ControllerLeaves,
         {"write", "read back", "dump not written", "verified", "version unread"}},
        {"a verified read-back, the controller gone while it is shown as written",
         false,
         While::WriteCompleteShown,
         Then::ControllerLeaves,
         {"write", "read back", "dump not written", "verified", "version unread"}},
        {"the window closed while the dump failure is shown",
         false,
         While::DumpFailureShown,
         Then::WindowCloses,
         {"write", "read back", "dump not written"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualFlashRig rig;
        rig.host.dumpFails = true;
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
            rig.host.whileDumpNotWritten = happen;
        else
            rig.host.whileVerified = happen;

        ASSERT_TRUE(rig.flashToTheEnd());

        EXPECT_TRUE(happened);
        EXPECT_EQ(rig.host.trace, c.trace);
    }
}

} // namespace
} // namespace qxt::test
