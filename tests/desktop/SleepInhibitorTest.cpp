// The lock that keeps the machine awake during a flash, against a fake
// logind on a bus of the test's own, and without any bus.

#include "PrivateBus.h"

#include "desktop/SleepInhibitor.h"
#include "support/EventWait.h"

#include <QSignalSpy>
#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One daemon serves the whole suite, while each test gets a fresh fake, a fresh inhibitor and two
// connections of its own: one on logind's side, one on the tool's.
class SleepInhibitorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { bus = new PrivateBus; }
    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a machine without the
        // daemon reports the reason once per test.
        ASSERT_FALSE(bus->address().isEmpty()) << bus->failure().toStdString();
        // Fresh names per test: a connection name is kept for the process.
        const QString suffix = QString::number(++connections);
        service = bus->connect(QStringLiteral("logind-") + suffix);
        client = bus->connect(QStringLiteral("tool-") + suffix);
        ASSERT_TRUE(service.isConnected() && client.isConnected());
        ASSERT_TRUE(logind.serveOn(service));
        inhibitor = std::make_unique<SleepInhibitor>(QStringLiteral("QXT_BT_ISP"),
                                                     QStringLiteral("正在刷机"), client);
    }
    void TearDown() override
    {
        // The inhibitor goes while its connection is still up. The service then gives back its
        // object and its name, because the next test registers the same name from another
        // connection.
        inhibitor.reset();
        service.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        service.unregisterService(QStringLiteral("org.freedesktop.login1"));
        QDBusConnection::disconnectFromBus(service.name());
        QDBusConnection::disconnectFromBus(client.name());
    }

    static inline PrivateBus* bus = nullptr;
    // Static, since each test builds a new fixture: the first test uses logind-1 and tool-1, the
    // second logind-2 and tool-2.
    static inline int connections = 0;
    QDBusConnection service{QString()};
    QDBusConnection client{QString()};
    FakeLogind logind;
    std::unique_ptr<SleepInhibitor> inhibitor;
};

TEST_F(SleepInhibitorTest, HoldsABlockingLockOnSleepAndIdleUntilLetGo)
{
    inhibitor->setHeld(true);
    ASSERT_TRUE(waitFor([&] { return inhibitor->hasLock(); }));
    EXPECT_THAT(logind.calls,
                ElementsAre(QStringList{QStringLiteral("sleep:idle"), QStringLiteral("QXT_BT_ISP"),
                                        QStringLiteral("正在刷机"), QStringLiteral("block")}));
    // Gives a release that comes too early the time to show itself.
    settle(50);
    EXPECT_FALSE(logind.lastLockReleased());

    // Asking again while it is held asks logind no second time.
    inhibitor->setHeld(true);
    settle(50);
    EXPECT_EQ(logind.calls.size(), 1);

    // Let go: closed at once, without waiting for the event loop.
    inhibitor->setHeld(false);
    EXPECT_FALSE(inhibitor->hasLock());
    EXPECT_TRUE(logind.lastLockReleased());
}

// The fake keeps its reply back, so the hold can end between the request and the answer. Before
// answerNow() no lock exists and lastLockReleased() is false, so the last wait cannot pass too
// early.
TEST_F(SleepInhibitorTest, ALockThatComesAfterTheHoldHasEndedIsClosedAtOnce)
{
    logind.answer = FakeLogind::Answer::Later;
    inhibitor->setHeld(true);
    ASSERT_TRUE(waitFor([&] { return logind.calls.size() == 1; }));
    inhibitor->setHeld(false);
    logind.answerNow();
    ASSERT_TRUE(waitFor([&] { return logind.lastLockReleased(); }));
    EXPECT_FALSE(inhibitor->hasLock());
}

TEST_F(SleepInhibitorTest, AHoldThatEndsAndStartsAgainBeforeTheAnswerKeepsTheOneLock)
{
    logind.answer = FakeLogind::Answer::Later;
    inhibitor->setHeld(true);
    ASSERT_TRUE(waitFor([&] { return logind.calls.size() == 1; }));
    inhibitor->setHeld(false);
    inhibitor->setHeld(true);
    logind.answerNow();
    ASSERT_TRUE(waitFor([&] { return inhibitor->hasLock(); }));
    // Still one call: the second hold took over the request already under way instead of sending
    // another.
    EXPECT_EQ(logind.calls.size(), 1);
    EXPECT_FALSE(logind.lastLockReleased());
    // Destroying the inhibitor must release the lock just as setHeld(false) does, again without a
    // turn of the event loop.
    inhibitor.reset();
    EXPECT_TRUE(logind.lastLockReleased());
}

// Refused (a user not at the seat, a policy): the flash runs without it.
TEST_F(SleepInhibitorTest, ARefusalLeavesNoLockAndTheNextHoldAsksAgain)
{
    logind.answer = FakeLogind::Answer::Refuse;
    QSignalSpy changes(inhibitor.get(), &SleepInhibitor::lockChanged);
    inhibitor->setHeld(true);
    ASSERT_TRUE(waitFor([&] { return logind.calls.size() == 1; }));
    // The call is counted when it reaches the fake, before the refusal has travelled back, so the
    // client needs time to receive it.
    settle(50);
    EXPECT_FALSE(inhibitor->hasLock());
    // There was no lock before and none after the refusal, so no change may be signalled.
    EXPECT_EQ(changes.count(), 0);
    inhibitor->setHeld(false);

    logind.answer = FakeLogind::Answer::Lock;
    inhibitor->setHeld(true);
    EXPECT_TRUE(waitFor([&] { return inhibitor->hasLock(); }));
    // One refused call and one granted call: a refusal is not remembered against later holds.
    EXPECT_EQ(logind.calls.size(), 2);
}

// A connection that never came up is still a valid argument: a hold on it yields no lock and no
// signal, and letting go again is harmless.
TEST(SleepInhibitorWithoutBus, DoesNothing)
{
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
    ASSERT_FALSE(none.isConnected());
    SleepInhibitor inhibitor(QStringLiteral("QXT_BT_ISP"), QStringLiteral("正在刷机"), none);
    QSignalSpy changes(&inhibitor, &SleepInhibitor::lockChanged);
    inhibitor.setHeld(true);
    settle(50);
    EXPECT_FALSE(inhibitor.hasLock());
    inhibitor.setHeld(false);
    EXPECT_EQ(changes.count(), 0);
}

} // namespace
} // namespace qxt::test
