/*
 * Finds X11 top-level windows and reads their titles, class names and _NET_WM_PID through
 * Perchlet's shared xcb connection. listTopLevelWindows gathers each screen's root children plus
 * the window manager's _NET_CLIENT_LIST into WindowRecords. findWindowByHandleOrTitle first tries
 * the text as a live window id, then searches those records' titles. Without a connection every
 * lookup gives 0 or an empty list.
 */
#include "widget/host_watch.h"

#include <cstdlib>
#include <set>
#include <xcb/xcb.h>

#include "widget/x11.h"

namespace {

// Id 0 never counts as a window; any other id exists when the server answers a get-attributes
// request, and an error reply is only freed.
bool windowExists(xcb_connection_t* c, std::uint32_t window) {
    if (window == 0) return false;
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error);
    std::free(error);
    const bool exists = reply != nullptr;
    std::free(reply);
    return exists;
}

std::string getWindowTitle(std::uint32_t window) {
    std::string title = x11TextProperty(window, "_NET_WM_NAME");
    return title.empty() ? x11TextProperty(window, "WM_NAME") : title;
}

std::string getWindowClassName(std::uint32_t window) {
    // WM_CLASS holds the instance and the class, each ending in NUL.
    std::string both = x11TextProperty(window, "WM_CLASS");
    // For instance xterm and class XTerm the text after the first NUL is the class with its own
    // NUL, cut there to XTerm; a value with no NUL is returned whole.
    std::size_t nul = both.find('\0');
    if (nul == std::string::npos) return both;
    std::string cls = both.substr(nul + 1);
    return cls.substr(0, cls.find('\0'));
}

void appendWindowRecord(std::uint32_t window, std::vector<WindowRecord>& records) {
    records.push_back({window, windowProcessId(window), getWindowTitle(window), getWindowClassName(window)});
}

}  // namespace

std::int64_t windowProcessId(std::uint32_t window) {
    xcb_connection_t* c = perchletX11Connection();
    if (!c) return 0;
    auto cookie = xcb_get_property(c, 0, window, x11Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    std::int64_t pid = 0;
    // Only a 32-bit property holding at least one value is read; anything else leaves the pid at
    // 0.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return pid;
}

int listTopLevelWindows(std::vector<WindowRecord>& records) {
    records.clear();
    xcb_connection_t* c = perchletX11Connection();
    if (!c) return 0;
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Shared across all screens, so a window that is both a root child and a listed client, or
    // appears twice, gets one record only.
    std::set<std::uint32_t> seen;
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
        const std::uint32_t root = screens.data->root;
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                if (seen.insert(children[i]).second) appendWindowRecord(children[i], records);
            std::free(tree);
        }
        // A window manager puts its clients into frames of its own; the clients carry the titles.
        auto cookie = xcb_get_property(c, 0, root, x11Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 16384);
        if (xcb_get_property_reply_t* list = xcb_get_property_reply(c, cookie, nullptr)) {
            if (list->format == 32) {
                const auto* ids = static_cast<const std::uint32_t*>(xcb_get_property_value(list));
                // The value length is in bytes, so dividing by 4 gives the count of 32-bit window
                // ids.
                const int n = xcb_get_property_value_length(list) / 4;
                for (int i = 0; i < n; ++i)
                    if (seen.insert(ids[i]).second) appendWindowRecord(ids[i], records);
            }
            std::free(list);
        }
    }
    // records was cleared first, so the count is exactly this call's windows.
    return static_cast<int>(records.size());
}

std::uint32_t findWindowByHandleOrTitle(const std::string& text) {
    xcb_connection_t* c = perchletX11Connection();
    if (!c) return 0;
    // atoll gives 0 for text without a leading number, which windowExists rejects; a larger number
    // is reduced modulo 2^32.
    const auto handle = static_cast<std::uint32_t>(std::atoll(text.c_str()));
    if (windowExists(c, handle)) return handle;
    std::vector<WindowRecord> records;
    listTopLevelWindows(records);
    if (text.empty()) return 0;  // an empty text would match every title
    // The first match wins, in listing order: root children before managed clients, screen by
    // screen.
    for (const WindowRecord& r : records)
        if (r.title.find(text) != std::string::npos) return r.window;
    return 0;
}
