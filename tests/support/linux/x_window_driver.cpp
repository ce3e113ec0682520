/*
 * Sends input to an X server and reads its windows, by two routes. Input, keyboard settings and
 * the search by class each run a command-line tool, mostly xdotool, with DISPLAY set to the
 * driver's display; the other questions about windows go over an xcb connection that is opened for
 * the one call and closed at its end. Only the display's name is kept between calls. Window ids
 * pass between the two routes as decimal strings.
 */
#include "x_window_driver.h"

#include <stdlib.h>
#include <xcb/xcb.h>

#include <cstring>
#include <stdexcept>

#include "text_files.h"
#include "wait.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;

// Xdo and Query hand this to each command they run, since an xdotool --sync whose change never
// comes would otherwise wait for ever.
constexpr std::chrono::milliseconds kCommandTimeout = 10s;

// A reply of xcb's, freed with it; empty when the request failed (the window
// has gone).
template <typename Reply>
using ReplyOf = std::unique_ptr<Reply, decltype(&::free)>;

// xcb allocates replies with malloc and leaves them to the caller to free. A null reply becomes an
// empty pointer, for which no deleter runs.
template <typename Reply>
ReplyOf<Reply> Owned(Reply* reply) {
    return ReplyOf<Reply>(reply, &::free);
}

// One connection to the X server for one look at its windows: quicker than a
// process of xwininfo's or xdotool's per question.
class XConnection {
public:
    // xcb_connect gives a connection object even when it fails, so the error has to be asked for.
    // That object is disconnected here because a constructor that throws gets no destructor call.
    explicit XConnection(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_)) {
            xcb_disconnect(connection_);
            throw std::runtime_error("cannot connect to " + display);
        }
    }
    ~XConnection() { xcb_disconnect(connection_); }
    // A copy would disconnect the same connection a second time.
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t Root() const {
        return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }

    // The 0 lets the server create an atom that no client has used yet, so only a failed request
    // gives XCB_ATOM_NONE.
    xcb_atom_t Atom(const char* name) const {
        auto reply = Owned(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // Without an error pointer xcb discards the error itself, and the null reply alone tells the
    // caller that the request failed.
    ReplyOf<xcb_get_window_attributes_reply_t> Attributes(xcb_window_t window) const {
        return Owned(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr));
    }

    // A window's name: EWMH's UTF-8 one, else the ICCCM one.
    xcb_get_property_cookie_t RequestName(xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type) const {
        // The length counts 32-bit units, so at most the first 4096 bytes of a name come back.
        return xcb_get_property(connection_, 0, window, property, type, 0, 1024);
    }
    // Waits for the answer to a RequestName. The two are separate so that VisibleWindows can send
    // many requests before it waits for one.
    std::string NameOf(xcb_get_property_cookie_t cookie) const {
        auto reply = Owned(xcb_get_property_reply(connection_, cookie, nullptr));
        if (!reply) return "";
        // The value has no terminating null, so its length must be given. A window without the
        // property has length 0 and gets an empty name, as after a failed request.
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           xcb_get_property_value_length(reply.get()));
    }

private:
    xcb_connection_t* connection_;
};

// Reads decimal only: "0x1400003" would give 0 without an error, while text that does not begin
// with a number throws.
xcb_window_t WindowOf(const std::string& window) {
    return static_cast<xcb_window_t>(std::stoul(window));
}

}  // namespace

int XWindowDriver::Xdo(std::vector<std::string> args, std::string* output) const {
    args.insert(args.begin(), "xdotool");
    return RunCommand(std::move(args), {{"DISPLAY", display_}}, output, kCommandTimeout,
                      Streams::kOutputOnly);
}

// The exit code is dropped, so a command that fails shows only in its text lacking what the caller
// looks for.
std::string XWindowDriver::Query(std::vector<std::string> command) const {
    std::string text;
    RunCommand(std::move(command), {{"DISPLAY", display_}}, &text, kCommandTimeout,
               Streams::kOutputOnly);
    return text;
}

void XWindowDriver::KeyDown(const std::string& key) const {
    Xdo({"keydown", key});
}

void XWindowDriver::KeyUp(const std::string& key) const {
    Xdo({"keyup", key});
}

void XWindowDriver::Tap(const std::string& key) const {
    Xdo({"key", key});
}

// One xdotool process gets all the keys, which keeps their order: "a" and "b" become xdotool key a
// b.
void XWindowDriver::TapInTurn(const std::vector<std::string>& keys) const {
    std::vector<std::string> args{"key"};
    args.insert(args.end(), keys.begin(), keys.end());
    Xdo(std::move(args));
}

void XWindowDriver::Type(const std::string& text) const {
    Xdo({"type", "--delay", "30", text});
}

void XWindowDriver::MovePointer(int x, int y) const {
    // xdotool's --sync waits for the pointer to move: for ever when it is
    // there already.
    std::string location;
    // The output has one assignment a line, such as X=10 and Y=20. The line break after Y belongs
    // to the search, or a pointer at Y=200 would pass for one at Y=20.
    Xdo({"getmouselocation", "--shell"}, &location);
    if (location.find("X=" + std::to_string(x) + "\nY=" + std::to_string(y) + "\n") !=
        std::string::npos)
        return;
    Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

void XWindowDriver::MouseDown(int button) const {
    Xdo({"mousedown", std::to_string(button)});
}

void XWindowDriver::MouseUp(int button) const {
    Xdo({"mouseup", std::to_string(button)});
}

void XWindowDriver::Click(int button) const {
    Xdo({"click", std::to_string(button)});
}

void XWindowDriver::ClickAt(int x, int y, int button) const {
    // Without a delay: xdotool's default one only waits after the click.
    Xdo({"mousemove", std::to_string(x), std::to_string(y), "click", "--delay", "0",
         std::to_string(button)});
}

// --sync holds the call until the window has the focus, so that keys sent next reach it.
void XWindowDriver::SetFocus(const std::string& window) const {
    Xdo({"windowfocus", "--sync", window});
}

bool XWindowDriver::NumLockIsOn() const {
    return Query({"xset", "q"}).find("Num Lock:    on") != std::string::npos;
}

bool XWindowDriver::HasKeyboardLayout(const std::string& layout) const {
    return Query({"setxkbmap", "-query"}).find(layout) != std::string::npos;
}

// The last argument is the text looked for in the query, so the list must not be empty and must
// end with the layout: "-layout", "de" waits for "de".
bool XWindowDriver::SetKeyboardLayout(const std::vector<std::string>& setxkbmap) const {
    const std::string layout = setxkbmap.back();
    // Both are read before the switch. If the layout was named already, setting it again may leave
    // the keys as they are, and waiting for a difference would run into the timeout.
    const bool alreadySet = HasKeyboardLayout(layout);
    const std::string keysBefore = Query({"xmodmap", "-pke"});
    std::vector<std::string> command{"setxkbmap"};
    command.insert(command.end(), setxkbmap.begin(), setxkbmap.end());
    if (RunCommand(command, {{"DISPLAY", display_}}) != 0) return false;
    // The server compiles and installs the new keymap after setxkbmap has
    // returned; keys typed before then would go by the old one.
    return WaitFor(
        [&] {
            return HasKeyboardLayout(layout) &&
                   (alreadySet || Query({"xmodmap", "-pke"}) != keysBefore);
        },
        kCommandTimeout);
}

// Viewable means mapped with all ancestors mapped too. A window that no longer exists gives no
// attributes and counts as not visible, which WaitUntilGone relies on.
bool XWindowDriver::IsVisible(const std::string& window) const {
    const XConnection x(display_);
    auto attributes = x.Attributes(WindowOf(window));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool XWindowDriver::IsOverrideRedirect(const std::string& window) const {
    const XConnection x(display_);
    auto attributes = x.Attributes(WindowOf(window));
    return attributes && attributes->override_redirect;
}

std::optional<XWindowDriver::Box> XWindowDriver::Geometry(const std::string& window) const {
    const XConnection x(display_);
    const xcb_window_t id = WindowOf(window);
    auto geometry = Owned(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), id), nullptr));
    if (!geometry) return std::nullopt;
    // A window's origin lies inside its border, so the outer corner is at minus the border width.
    // With a border of 2 and the origin at (102, 52) on the screen, (-2, -2) translates to (100,
    // 50).
    const int16_t border = geometry->border_width;
    auto place = Owned(xcb_translate_coordinates_reply(
        x.get(), xcb_translate_coordinates(x.get(), id, geometry->root, -border, -border),
        nullptr));
    // The window can vanish between the two requests.
    if (!place) return std::nullopt;
    return Box{place->dst_x, place->dst_y, geometry->width, geometry->height};
}

std::string XWindowDriver::WindowName(const std::string& window) const {
    const XConnection x(display_);
    const xcb_window_t id = WindowOf(window);
    // WM_NAME is asked for with any type, as clients store it in more than one text encoding.
    const std::string name =
        x.NameOf(x.RequestName(id, x.Atom("_NET_WM_NAME"), x.Atom("UTF8_STRING")));
    return name.empty() ? x.NameOf(x.RequestName(id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY)) : name;
}

std::vector<XWindowDriver::NamedWindow> XWindowDriver::VisibleWindows() const {
    const XConnection x(display_);
    const xcb_atom_t netName = x.Atom("_NET_WM_NAME"), utf8 = x.Atom("UTF8_STRING");
    std::vector<NamedWindow> windows;
    // A window is viewable only where its parent is, so only viewable
    // windows are searched further. Each level's questions go out together.
    std::vector<xcb_window_t> parents{x.Root()};
    // Each round handles one depth of the tree and ends the search when no viewable child is left.
    // If the root has A viewable and B unmapped, the next round asks for A's children only.
    while (!parents.empty()) {
        std::vector<xcb_query_tree_cookie_t> trees;
        for (xcb_window_t parent : parents) trees.push_back(xcb_query_tree(x.get(), parent));
        std::vector<xcb_window_t> children;
        for (xcb_query_tree_cookie_t tree : trees) {
            auto reply = Owned(xcb_query_tree_reply(x.get(), tree, nullptr));
            if (!reply) continue;
            const xcb_window_t* list = xcb_query_tree_children(reply.get());
            children.insert(children.end(), list,
                            list + xcb_query_tree_children_length(reply.get()));
        }
        struct Questions {
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_property_cookie_t netName, name;
        };
        // Sending every request of the level before reading a reply spares a round trip to the
        // server for each question.
        std::vector<Questions> questions;
        for (xcb_window_t child : children)
            questions.push_back({xcb_get_window_attributes(x.get(), child),
                                 x.RequestName(child, netName, utf8),
                                 x.RequestName(child, XCB_ATOM_WM_NAME, XCB_ATOM_ANY)});
        parents.clear();
        for (std::size_t i = 0; i < children.size(); ++i) {
            auto attributes =
                Owned(xcb_get_window_attributes_reply(x.get(), questions[i].attributes, nullptr));
            // Both names are read even if the window is then skipped, because xcb keeps an
            // uncollected reply until the connection closes.
            std::string name = x.NameOf(questions[i].netName);
            const std::string plainName = x.NameOf(questions[i].name);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            // A window without a name is still searched further, since its children may have
            // names.
            parents.push_back(children[i]);
            if (name.empty()) name = plainName;
            if (!name.empty()) windows.push_back({std::to_string(children[i]), name});
        }
    }
    return windows;
}

std::vector<std::string> XWindowDriver::VisibleWindowsNamed(const std::string& caption) const {
    std::vector<std::string> windows;
    for (const NamedWindow& window : VisibleWindows())
        if (window.name == caption) windows.push_back(window.id);
    return windows;
}

// xdotool takes the class as a regular expression, unlike the exact comparison in
// VisibleWindowsNamed. No match leaves the text empty and so the list.
std::vector<std::string> XWindowDriver::VisibleWindowsOfClass(
    const std::string& windowClass) const {
    std::string text;
    Xdo({"search", "--onlyvisible", "--class", windowClass}, &text);
    return Lines(text);
}

// A window that is merely unmapped counts as gone too.
bool XWindowDriver::WaitUntilGone(const std::string& window,
                                  std::chrono::milliseconds timeout) const {
    return WaitFor([&] { return !IsVisible(window); }, timeout);
}

std::string XWindowDriver::VisibleWindowNames() const {
    std::string text;
    for (const NamedWindow& window : VisibleWindows()) text += window.id + " " + window.name + "\n";
    return text;
}

std::string XWindowDriver::RootWindow() const {
    return std::to_string(XConnection(display_).Root());
}

std::unique_ptr<ChildProcess> XWindowDriver::StartOtherClient() const {
    auto client = std::make_unique<ChildProcess>(
        std::vector<std::string>{"xmessage", "-title", "other-client", "another client"},
        ChildProcess::Environment{{"DISPLAY", display_}});
    // The search waits for the window to show and passes it on to windowfocus, which waits for the
    // focus. If this throws, the unique_ptr destroys the client on the way out.
    if (Xdo({"search", "--sync", "--onlyvisible", "--name", "^other-client$", "windowfocus",
             "--sync"}) != 0)
        throw std::runtime_error("xmessage did not take the keyboard");
    return client;
}

// Asks for a fresh list on each try and takes the first accepted window in that list's order. The
// result leaves the lambda through found, which stays empty on timeout.
std::optional<std::string> WaitForAnyWindow(
    const std::function<std::vector<std::string>()>& windows, std::chrono::milliseconds timeout,
    const std::function<bool(const std::string&)>& wanted) {
    std::optional<std::string> found;
    WaitFor(
        [&] {
            for (const std::string& window : windows()) {
                if (!wanted || wanted(window)) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

// The png: prefix fixes the format whatever the file's extension is.
void XWindowDriver::Screenshot(const std::filesystem::path& file) const {
    if (RunCommand({"import", "-window", "root", "png:" + file.string()},
                   {{"DISPLAY", display_}}) != 0)
        throw std::runtime_error("screenshot failed");
}

}  // namespace tastiro::testing
