// User input that arrives during a pause, as the X server delivers it: a pause
// that defers input leaves a key press queued while the window's other events
// still run; the next pause that takes input delivers it. Runs under Xvfb on
// the xcb platform, with the key sent by a second X client: Qt holds input
// back only where it comes from a window system, which the offscreen platform
// has none of.

#include "protocol/EventLoopPacer.h"
#include "support/EventWait.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;

class CountingWindow : public QWindow
{
public:
    int keyPresses = 0;
    int exposes = 0;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            ++keyPresses;
        } else if (event->type() == QEvent::Expose) {
            ++exposes;
        }
        return QWindow::event(event);
    }
};

// Another client of the same X server, as a keyboard is.
class OtherClient
{
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr), &xcb_disconnect) {}

    bool connected() const { return xcb_connection_has_error(m_connection.get()) == 0; }

    // Sent in this order, so the expose reaches the window's queue after the
    // key: once the expose has run, the key is known to be waiting.
    void sendKeyPressThenExpose(xcb_window_t window)
    {
        const xcb_screen_t* screen =
            xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data;
        xcb_key_press_event_t key;
        std::memset(&key, 0, sizeof key);
        key.response_type = XCB_KEY_PRESS;
        key.detail = 38; // a letter key on the usual keymaps
        key.root = screen->root;
        key.event = window;
        key.event_x = 10;
        key.event_y = 10;
        key.same_screen = 1;
        xcb_send_event(m_connection.get(), 0, window, XCB_EVENT_MASK_KEY_PRESS,
                       reinterpret_cast<const char*>(&key));
        xcb_expose_event_t expose;
        std::memset(&expose, 0, sizeof expose);
        expose.response_type = XCB_EXPOSE;
        expose.window = window;
        expose.width = 10;
        expose.height = 10;
        xcb_send_event(m_connection.get(), 0, window, XCB_EVENT_MASK_EXPOSURE,
                       reinterpret_cast<const char*>(&expose));
        xcb_flush(m_connection.get());
    }

private:
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_connection;
};

// Pauses again and again, and does nothing else, until the condition holds
// or the patience is over.
bool pauseUntil(EventLoopPacer& pacer, Pacer::Input input, const std::function<bool()>& condition)
{
    const QDeadlineTimer patience(kPatience);
    while (!condition() && !patience.hasExpired())
        pacer.pause(20ms, input);
    return condition();
}

TEST(PausedInput, DeferredInputWaitsForAPauseThatTakesInput)
{
    CountingWindow window;
    window.resize(200, 200);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isExposed(); })) << "the window was never exposed";
    settle(100); // whatever the server still had for the new window
    OtherClient keyboard;
    ASSERT_TRUE(keyboard.connected()) << "no X server to send the key through";
    EventLoopPacer pacer;

    const int exposesBefore = window.exposes;
    keyboard.sendKeyPressThenExpose(static_cast<xcb_window_t>(window.winId()));
    ASSERT_TRUE(pauseUntil(pacer, Pacer::Input::Defer, [&] {
        return window.exposes > exposesBefore;
    })) << "the expose sent after the key never came";
    EXPECT_EQ(window.keyPresses, 0) << "the key press came inside a pause that defers input";

    ASSERT_TRUE(pauseUntil(pacer, Pacer::Input::Process, [&] { return window.keyPresses > 0; }))
        << "the key press never came";
    EXPECT_EQ(window.keyPresses, 1);
}

} // namespace
} // namespace qxt::test

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
