// Asks the window manager of $DISPLAY to show the desktop (1) or to end it
// (0), as a pager or a panel's "show desktop" button does: the EWMH client
// message _NET_SHOWING_DESKTOP to the root window. The window manager itself
// then takes the windows off the screen or brings them back.
// Usage: showing_desktop_request 1|0

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "1") != 0 && std::strcmp(argv[1], "0") != 0)) {
        std::fprintf(stderr, "usage: %s 1|0\n", argv[0]);
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "%s: no X server\n", argv[0]);
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    static constexpr char kName[] = "_NET_SHOWING_DESKTOP";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr), &std::free);
    if (!screens.rem || !atom) {
        std::fprintf(stderr, "%s: no screen or no atom\n", argv[0]);
        xcb_disconnect(c);
        return 1;
    }
    const xcb_window_t root = screens.data->root;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = root;
    message.type = atom->atom;
    message.data.data32[0] = argv[1][0] == '1' ? 1 : 0;
    xcb_void_cookie_t sent = xcb_send_event_checked(
        c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(c, sent), &std::free);
    xcb_disconnect(c);
    if (error) {
        std::fprintf(stderr, "%s: the X server refused the message (error %d)\n", argv[0], error->error_code);
        return 1;
    }
    return 0;
}
