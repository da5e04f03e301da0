#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace qxt::test {

// Another client of the same X server, as the user's keyboard, mouse and
// window manager are. What it sends reaches Qt through the window system's
// queue, which a wait that leaves user input for later keeps queued; QTest's
// events are delivered at once and would pass by such a wait unnoticed.
class OtherXClient
{
public:
    OtherXClient() : m_connection(xcb_connect(nullptr, nullptr), &xcb_disconnect) {}

    bool connected() const { return xcb_connection_has_error(m_connection.get()) == 0; }

    // The close box, as a window manager passes it on.
    void requestClose(xcb_window_t window)
    {
        xcb_client_message_event_t message;
        std::memset(&message, 0, sizeof message);
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        send(window, &message);
    }

    // A left click at x, y in the window.
    void click(xcb_window_t window, int x, int y)
    {
        xcb_button_press_event_t button = pointerEvent(window, x, y);
        button.response_type = XCB_BUTTON_PRESS;
        send(window, &button);
        button.response_type = XCB_BUTTON_RELEASE;
        button.time = nextTime();
        button.state = XCB_BUTTON_MASK_1;
        send(window, &button);
    }

    // A key pressed and let go, by its key code (23 Tab, 36 Return on the
    // usual keymaps).
    void keyClick(xcb_window_t window, xcb_keycode_t key)
    {
        xcb_key_press_event_t press;
        std::memset(&press, 0, sizeof press);
        press.response_type = XCB_KEY_PRESS;
        press.detail = key;
        press.time = nextTime();
        press.root = root();
        press.event = window;
        press.same_screen = 1;
        send(window, &press);
        press.response_type = XCB_KEY_RELEASE;
        press.time = nextTime();
        send(window, &press);
    }

private:
    template <class Event> void send(xcb_window_t window, const Event* event)
    {
        static_assert(sizeof(Event) == 32, "X events are 32 bytes");
        // No event mask: it goes to the client that made the window, whatever
        // that client selected (Qt takes pointer input through XInput 2).
        xcb_send_event(m_connection.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(event));
        xcb_flush(m_connection.get());
    }

    xcb_button_press_event_t pointerEvent(xcb_window_t window, int x, int y)
    {
        xcb_button_press_event_t button;
        std::memset(&button, 0, sizeof button);
        button.detail = 1;
        button.time = nextTime();
        button.root = root();
        button.event = window;
        button.event_x = static_cast<std::int16_t>(x);
        button.event_y = static_cast<std::int16_t>(y);
        button.root_x = button.event_x;
        button.root_y = button.event_y;
        button.same_screen = 1;
        return button;
    }

    xcb_window_t root() const
    {
        return xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
    }

    xcb_atom_t atom(std::string_view name)
    {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
            m_connection.get(), 0, static_cast<std::uint16_t>(name.size()), name.data());
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(m_connection.get(), cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // Far apart, so that two clicks are never taken for a double click nor
    // two presses of a key for its repeat.
    xcb_timestamp_t nextTime() { return m_time += 1000; }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_connection;
    xcb_timestamp_t m_time = 0;
};

} // namespace qxt::test
