// The session's view of the desktop over Xlib: windows, frames, the tray,
// input through XTest and pictures of the screen.
#include <algorithm>
#include <functional>

#include "support/x_session.h"

// Last: Xlib's macros (None, Bool, Status) must not reach other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tv::test {
namespace {

// Calls visit for every window below `top`, depth first.
void ForEachWindow(Display* dpy, Window top, const std::function<void(Window)>& visit) {
    // Nothing is visited when XQueryTree fails, for instance for a window already destroyed, and
    // the walk of that branch stops there.
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy, top, &root, &parent, &children, &count) == 0) {
        return;
    }
    // The children are copied before XFree so that the recursion below works on its own list and
    // Xlib's array is freed at once.
    const std::vector<Window> list(children, children + count);
    if (children != nullptr) {
        XFree(children);
    }
    // Each window is visited before its descendants, and siblings come in XQueryTree's order,
    // bottom of the stack first.
    for (Window child : list) {
        visit(child);
        ForEachWindow(dpy, child, visit);
    }
}

// One channel of a pixel, by its mask, scaled to 0..255.
int Channel(unsigned long pixel, unsigned long mask) {
    // A zero mask means the visual has no such channel, so the channel reads as 0.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    // For mask 0xff0000 the shift is 16 and max is 255, so pixel 0x336699 gives 0x33. For a 5-bit
    // mask 0xf800 the shift is 11 and max is 31, so a full 31 scales to 255.
    const unsigned long max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

// Takes the XImage and destroys it after converting, so callers pass XGetImage's result straight
// in. A null image becomes a null QImage.
QImage ToQImage(XImage* image) {
    if (image == nullptr) {
        return {};
    }
    QImage out(image->width, image->height, QImage::Format_RGB32);
    for (int y = 0; y < image->height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < image->width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            line[x] = qRgb(Channel(p, image->red_mask), Channel(p, image->green_mask),
                           Channel(p, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return out;
}

}  // namespace

unsigned long XSession::AtomOf(const char* name) {
    // With only_if_exists 0 the server creates a name it does not know, so comparing against an
    // atom nobody has set yet still works.
    return XInternAtom(dpy_, name, 0);
}

std::vector<unsigned long> XSession::Property32(XWindow w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // The length is counted in 32-bit units, so at most 4096 items are read. Properties of format
    // 8 or 16 yield an empty list.
    if (XGetWindowProperty(dpy_, w, AtomOf(name), 0, 4096, 0, AnyPropertyType, &type, &format,
                           &count, &after, &data) == 0 &&
        data != nullptr) {
        // Xlib hands 32-bit items over as longs.
        if (format == 32) {
            const auto* longs = reinterpret_cast<const unsigned long*>(data);
            items.assign(longs, longs + count);
        }
        XFree(data);
    }
    return items;
}

XWindow XSession::Parent(XWindow w) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // 0 means the window could not be queried, and FrameRect's climb stops on it.
    if (XQueryTree(dpy_, w, &root, &parent, &children, &count) == 0) {
        return 0;
    }
    if (children != nullptr) {
        XFree(children);
    }
    return parent;
}

std::optional<ScreenRect> XSession::WorkArea() {
    const std::vector<unsigned long> area = Property32(root_, "_NET_WORKAREA");
    const std::vector<unsigned long> desktop = Property32(root_, "_NET_CURRENT_DESKTOP");
    // _NET_WORKAREA holds four cardinals per desktop. On desktop 2 the rectangle starts at item 8
    // and needs at least 12 items; without _NET_CURRENT_DESKTOP desktop 0 is used.
    const std::size_t at = 4 * (desktop.empty() ? 0 : desktop[0]);
    if (area.size() < at + 4) {
        return std::nullopt;
    }
    return ScreenRect{static_cast<int>(area[at]), static_cast<int>(area[at + 1]),
                      static_cast<int>(area[at + 2]), static_cast<int>(area[at + 3])};
}

std::vector<XWindow> XSession::ClientWindows(pid_t pid) {
    std::vector<XWindow> found;
    // The whole tree is walked because managed clients sit inside the window manager's frames, not
    // directly on the root.
    ForEachWindow(dpy_, root_, [&](Window w) {
        const auto owner = Property32(w, "_NET_WM_PID");
        if (!owner.empty() && owner[0] == static_cast<unsigned long>(pid) &&
            !Property32(w, "WM_STATE").empty()) {
            found.push_back(w);
        }
    });
    return found;
}

std::vector<XWindow> XSession::PopupWindows(pid_t pid) {
    std::vector<XWindow> found;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Only the root's direct children are looked at, because override-redirect windows are never
    // reparented into frames. XQueryTree lists them bottom first.
    if (XQueryTree(dpy_, root_, &rootReturn, &parent, &children, &count) == 0) {
        return found;
    }
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        const auto owner = Property32(children[i], "_NET_WM_PID");
        // Each window needs the process's pid, override_redirect and a viewable map state, which
        // also needs every ancestor mapped.
        if (!owner.empty() && owner[0] == static_cast<unsigned long>(pid) &&
            XGetWindowAttributes(dpy_, children[i], &a) != 0 && a.override_redirect &&
            a.map_state == IsViewable) {
            found.push_back(children[i]);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

bool XSession::HasWindowType(XWindow w, const char* type) {
    const auto types = Property32(w, "_NET_WM_WINDOW_TYPE");
    return std::find(types.begin(), types.end(), AtomOf(type)) != types.end();
}

std::string XSession::Title(XWindow w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // Asks for UTF8_STRING and reads at most 1024 units (4096 bytes); count is then a byte count,
    // since this property is 8-bit text.
    if (XGetWindowProperty(dpy_, w, AtomOf("_NET_WM_NAME"), 0, 1024, 0, AtomOf("UTF8_STRING"),
                           &type, &format, &count, &after, &data) == 0 &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return title;
}

XWindow XSession::TransientFor(XWindow w) {
    Window owner = 0;
    return XGetTransientForHint(dpy_, w, &owner) != 0 ? owner : 0;
}

std::optional<ScreenRect> XSession::FrameRect(XWindow w) {
    // The window manager's frame is the client's ancestor just below the root.
    XWindow top = w;
    // Climbs until the parent is the root; a failed query (0) stops the climb too.
    for (XWindow parent = Parent(top); parent != 0 && parent != root_; parent = Parent(top)) {
        top = parent;
    }
    XWindowAttributes a;
    // The top window must be a child of the root. When w is itself a child of the root, its own
    // geometry is returned.
    if (Parent(top) != root_ || XGetWindowAttributes(dpy_, top, &a) == 0) {
        return std::nullopt;
    }
    // a.x and a.y are the outer corner relative to the root. A 100-pixel-wide frame with a 1-pixel
    // border gives width 102.
    return ScreenRect{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

std::optional<ScreenRect> XSession::ClientRect(XWindow w) {
    XWindowAttributes a;
    int x = 0;
    int y = 0;
    Window child = 0;
    if (XGetWindowAttributes(dpy_, w, &a) == 0 ||
        XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child) == 0) {
        return std::nullopt;
    }
    return ScreenRect{x, y, a.width, a.height};
}

bool XSession::Viewable(XWindow w) {
    XWindowAttributes a;
    // IsViewable holds only while the window and all its ancestors are mapped.
    return XGetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable;
}

bool XSession::Iconic(XWindow w) {
    const auto wmState = Property32(w, "WM_STATE");
    // The first item of WM_STATE is the state, IconicState being 3; _NET_WM_STATE is checked when
    // WM_STATE is absent or says otherwise.
    if (!wmState.empty() && wmState[0] == IconicState) {
        return true;
    }
    const auto states = Property32(w, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), AtomOf("_NET_WM_STATE_HIDDEN")) != states.end();
}

XWindow XSession::TrayIcon(pid_t pid) {
    // Embedding reparents the icon into the host's window; a managed client
    // would carry WM_STATE instead.
    XWindow icon = 0;
    ForEachWindow(dpy_, root_, [&](Window w) {
        const auto owner = Property32(w, "_NET_WM_PID");
        // Once an icon is found the rest of the walk is skipped, so the first match in depth-first
        // order wins.
        if (icon != 0 || owner.empty() || owner[0] != static_cast<unsigned long>(pid) ||
            !Property32(w, "WM_STATE").empty()) {
            return;
        }
        const XWindow parent = Parent(w);
        if (parent != 0 && parent != root_ && Viewable(w)) {
            const auto parentOwner = Property32(parent, "_NET_WM_PID");
            // A parent of the same process would be one of its own windows, not a tray host's.
            if (parentOwner.empty() || parentOwner[0] != static_cast<unsigned long>(pid)) {
                icon = w;
            }
        }
    });
    return icon;
}

void XSession::RequestClose(XWindow w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = AtomOf("WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(AtomOf("WM_DELETE_WINDOW"));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, and XSync
    // makes sure the server has it before returning.
    XSendEvent(dpy_, w, 0, NoEventMask, &e);
    XSync(dpy_, 0);
}

void XSession::MoveFrame(XWindow w, int x, int y) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = AtomOf("_NET_MOVERESIZE_WINDOW");
    e.xclient.format = 32;
    // North-west gravity (the frame's corner), x and y given, from a pager.
    e.xclient.data.l[0] = NorthWestGravity | (1 << 8) | (1 << 9) | (2 << 12);
    e.xclient.data.l[1] = x;
    e.xclient.data.l[2] = y;
    // Sent to the root with the substructure masks so that the window manager, which selects
    // SubstructureRedirect there, receives it.
    XSendEvent(dpy_, root_, 0, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy_, 0);
}

void XSession::Activate(XWindow w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = AtomOf("_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // on behalf of a pager, as a user's click is
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, root_, 0, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy_, 0);
}

XWindow XSession::Focus() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    return focus;
}

void XSession::Click(int x, int y, unsigned button) {
    // Screen -1 moves the pointer on the current screen. The press (1) and release (0) follow at
    // that position.
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy_, button, 1, CurrentTime);
    XTestFakeButtonEvent(dpy_, button, 0, CurrentTime);
    // XSync sends the fake events and waits, so the server has handled them when Click returns.
    XSync(dpy_, 0);
}

void XSession::PressKey(unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(dpy_, keysym);
    XTestFakeKeyEvent(dpy_, code, 1, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, 0, CurrentTime);
    XSync(dpy_, 0);
}

void XSession::PaintRoot(QRgb colour) {
    const int screen = DefaultScreen(dpy_);
    // A 1×1 pixmap of the root's depth, which the server tiles over the whole root as its
    // background.
    const Pixmap tile =
        XCreatePixmap(dpy_, root_, 1, 1, static_cast<unsigned>(DefaultDepth(dpy_, screen)));
    XGCValues values{};
    // qRgb packs 0xAARRGGBB, so 0xff336699 becomes pixel 0x336699.
    values.foreground = colour & 0xffffff;  // a 24-bit TrueColor pixel is 0xRRGGBB
    const GC gc = XCreateGC(dpy_, tile, GCForeground, &values);
    XFillRectangle(dpy_, tile, gc, 0, 0, 1, 1);
    XFreeGC(dpy_, gc);
    // The pixmap is never freed here: the properties set below name its id for compositors to
    // draw.
    XSetWindowBackgroundPixmap(dpy_, root_, tile);
    XClearWindow(dpy_, root_);
    // Compositors draw the pixmap these properties name.
    for (const char* name : {"_XROOTPMAP_ID", "_XSETROOT_ID"}) {
        XChangeProperty(dpy_, root_, AtomOf(name), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&tile), 1);
    }
    XSync(dpy_, 0);
}

QImage XSession::GrabScreen() {
    // The whole fixed-size screen, kScreenWidth by kScreenHeight, read from the root.
    return ToQImage(XGetImage(dpy_, root_, 0, 0, kScreenWidth, kScreenHeight, AllPlanes, ZPixmap));
}

QImage XSession::GrabWindow(XWindow w) {
    // From the root: what the screen shows there, whatever the window's depth.
    const auto area = ClientRect(w);
    // XGetImage needs the rectangle inside the root. A window at x 1200 and 100 wide ends at 1300,
    // beyond 1280, and gives a null image.
    if (!area || area->x < 0 || area->y < 0 || area->Right() > kScreenWidth ||
        area->Bottom() > kScreenHeight) {
        return {};
    }
    return ToQImage(XGetImage(dpy_, root_, area->x, area->y, static_cast<unsigned>(area->width),
                              static_cast<unsigned>(area->height), AllPlanes, ZPixmap));
}

}  // namespace tv::test
