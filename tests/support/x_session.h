// A private desktop for end-to-end tests of the real program: an X server
// (Xvfb) that only admits clients with its cookie, a window manager (jwm)
// whose panel at the bottom is, unless asked otherwise, an XEmbed tray host,
// and optionally a compositor (picom). Everything runs under a temporary home
// and is ended and reaped when the session goes, whatever the test did.
//
// The session's own Xlib connection looks at the desktop as a person would
// see it: where the window manager put a window, whether it is shown, the
// icon in the tray and the pixels on the screen; and it acts as one: it
// clicks, types and presses a window's close box.
//
// Typical use:
//   auto x = tv::test::XSession::Start();    // null: skip (reason in SkipReason())
//   if (!x) GTEST_SKIP() << tv::test::XSession::SkipReason();
//   auto child = tv::test::ChildProcess::Start({...}, x->ClientEnv());
//   Eventually([&] { return !x->ClientWindows(child->Pid()).empty(); });
#pragma once

#include <sys/types.h>

#include <QImage>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// Xlib's types without its header, whose macros (None, Bool, Status, ...)
// clash with the test framework and Qt.
struct _XDisplay;

namespace tv::test {

using XWindow = unsigned long;  // Xlib's Window

// A background process whose standard output and error go to a log file; it
// is ended (SIGTERM, then SIGKILL) and reaped with the object.
class SessionProcess {
  public:
    // argv[0] is looked up in PATH; extraEnv entries ("NAME=value") replace
    // inherited ones. extraFd, when not negative, is handed on as descriptor 3.
    static std::unique_ptr<SessionProcess> Start(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& extraEnv,
                                                 const std::filesystem::path& log,
                                                 int extraFd = -1);
    ~SessionProcess();
    SessionProcess(const SessionProcess&) = delete;
    SessionProcess& operator=(const SessionProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // True while the process has not ended (reaps it when it has).
    bool Running();
    // What it wrote so far.
    std::string Log() const;

  private:
    SessionProcess(pid_t pid, std::filesystem::path log) : pid_(pid), log_(std::move(log)) {}
    pid_t pid_;
    std::filesystem::path log_;
};

// True when an executable of that name is on PATH.
bool ProgramOnPath(const std::string& name);

// A rectangle in root window coordinates.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    int Right() const { return x + width; }  // one past the last column
    int Bottom() const { return y + height; }
    bool Contains(const ScreenRect& other) const {
        return other.x >= x && other.y >= y && other.Right() <= Right() &&
               other.Bottom() <= Bottom();
    }
    bool operator==(const ScreenRect&) const = default;
};
std::string ToString(const ScreenRect& r);

struct XSessionOptions {
    bool trayHost = true;     // the panel holds an XEmbed system tray
    bool compositor = false;  // picom blends translucent windows
};

class XSession {
  public:
    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 800;
    static constexpr int kPanelHeight = 28;

    // Why a session cannot start here (a program missing); empty when it can.
    static std::string SkipReason(const XSessionOptions& options = {});
    // A running session, or null when SkipReason() is not empty. Fails the
    // calling test (and returns null) when a program is there but the
    // session does not come up.
    static std::unique_ptr<XSession> Start(const XSessionOptions& options = {});
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // ":N", and the cookie file a client needs.
    const std::string& DisplayName() const { return display_; }
    std::filesystem::path XAuthority() const { return dir_.File("xauthority"); }
    // The environment of a program on this desktop: DISPLAY, XAUTHORITY, a
    // home and configuration directory of the session, and no session bus
    // (so that Qt's tray icon is the XEmbed one the panel hosts) unless one
    // was started.
    std::vector<std::string> ClientEnv() const;
    // Starts a private session bus (dbus-daemon) that the clients started
    // afterwards use; true once it accepts connections.
    bool StartSessionBus();
    // The server, window manager and compositor logs, for failure messages.
    std::string Logs() const;

    // Starts trayer, a stand-alone tray host, at the top right; true once it
    // holds the tray selection.
    bool StartTrayer();
    // Whether some program holds the system tray selection of screen 0.
    bool TrayHostPresent();
    // Whether a client without the cookie gets in (it must not).
    bool AdmitsWithoutCookie() const;

    // --- what is on the screen
    _XDisplay* Connection() { return dpy_; }
    // _NET_WORKAREA of the current desktop.
    std::optional<ScreenRect> WorkArea();
    // Managed top-level client windows (they carry WM_STATE) of a process,
    // found by _NET_WM_PID, whether shown or not.
    std::vector<XWindow> ClientWindows(pid_t pid);
    // Shown top-level windows of a process that the window manager does not
    // manage (menus, tooltips), in stacking order.
    std::vector<XWindow> PopupWindows(pid_t pid);
    // Whether _NET_WM_WINDOW_TYPE names that type ("_NET_WM_WINDOW_TYPE_TOOLTIP").
    bool HasWindowType(XWindow w, const char* type);
    std::string Title(XWindow w);
    // WM_TRANSIENT_FOR: a dialog's owner, or 0.
    XWindow TransientFor(XWindow w);
    // The window manager's frame around a client (its ancestor just below
    // the root), border included; the client's own rectangle when unframed.
    std::optional<ScreenRect> FrameRect(XWindow w);
    // The client's rectangle on the root.
    std::optional<ScreenRect> ClientRect(XWindow w);
    bool Viewable(XWindow w);
    // Minimised: WM_STATE is IconicState or _NET_WM_STATE has HIDDEN.
    bool Iconic(XWindow w);
    // The tray icon window of a process embedded in a tray host (a window of
    // the process below a window that is not its own, and not a managed
    // client); 0 when there is none.
    XWindow TrayIcon(pid_t pid);

    // --- acting on it
    // WM_DELETE_WINDOW, as the close box of the frame sends it.
    void RequestClose(XWindow w);
    // Asks the window manager to move a client's frame to a root position,
    // as a user's drag would.
    void MoveFrame(XWindow w, int x, int y);
    // Asks the window manager to activate (focus and raise) a window.
    void Activate(XWindow w);
    // The window with the keyboard focus (0 for none).
    XWindow Focus();
    // A real button press and release at a root position (XTest).
    void Click(int x, int y, unsigned button = 1);
    // A real key press and release (XTest) to the focused window.
    void PressKey(unsigned long keysym);

    // --- pictures
    // Paints the desktop's background in one colour, also for a compositor
    // (which draws the root's background pixmap).
    void PaintRoot(QRgb colour);
    QImage GrabScreen();
    // What the screen shows where a window is (null when it is not wholly on
    // the screen).
    QImage GrabWindow(XWindow w);

  private:
    XSession() = default;
    bool Launch(const XSessionOptions& options, std::string& failure);
    bool StartWindowManager(bool trayHost);
    bool WindowManagerReady();
    unsigned long AtomOf(const char* name);
    // The 32-bit items of a property (CARDINAL, WINDOW, ATOM), empty when absent.
    std::vector<unsigned long> Property32(XWindow w, const char* name);
    XWindow Parent(XWindow w);

    TempDir dir_;  // cookie files, configurations, logs, home
    std::string display_;
    std::unique_ptr<SessionProcess> server_;
    std::unique_ptr<SessionProcess> windowManager_;
    std::unique_ptr<SessionProcess> compositor_;
    std::unique_ptr<SessionProcess> trayer_;
    std::unique_ptr<SessionProcess> bus_;
    std::string busAddress_;
    _XDisplay* dpy_ = nullptr;
    XWindow root_ = 0;
};

}  // namespace tv::test
