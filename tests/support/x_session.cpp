// The session's processes: the X server with its cookie, the window manager
// with a generated configuration, the compositor and a late tray host.
#include "support/x_session.h"
#include "support/c_strings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "support/eventually.h"
#include "support/netns.h"

// Last: Xlib's macros (None, Bool, Status) must not reach other headers.
#include <X11/Xlib.h>

// The parent environment, copied into each child's environment by SessionProcess::Start.
extern char** environ;

namespace tv::test {
namespace {

// 16 random bytes, each printed as two lowercase hex digits, give the 32-digit hex cookie that
// xauth takes for MIT-MAGIC-COOKIE-1.
std::string RandomCookie() {
    std::random_device random;
    std::string hex;
    char byte[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(random() & 0xff));
        hex += byte;
    }
    return hex;
}

// A panel of fixed height along the bottom with the task list, and the
// system tray (jwm's Dock) when asked for.
std::string JwmConfig(bool trayHost) {
    // Each tray and plain variant gets its own text; the Dock element is present only for
    // trayHost.
    std::ostringstream c;
    c << "<?xml version=\"1.0\"?>\n<JWM>\n"
      << "  <Tray x=\"0\" y=\"-1\" height=\"" << XSession::kPanelHeight
      << "\" autohide=\"off\" layer=\"above\">\n"
      << "    <TaskList/>\n"
      << (trayHost ? "    <Dock/>\n" : "") << "  </Tray>\n"
      << "  <Desktops width=\"1\" height=\"1\"/>\n"
      << "  <FocusModel>click</FocusModel>\n"
      << "</JWM>\n";
    return c.str();
}

}  // namespace

// ---------------------------------------------------------------- processes

bool ProgramOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // With PATH unset, only /usr/bin and /bin are searched.
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty PATH entries are skipped; X_OK requires an executable file, not just an existing
        // one.
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<SessionProcess> SessionProcess::Start(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& extraEnv,
                                                      const std::filesystem::path& log,
                                                      int extraFd) {
    // argv[0] is the program to exec, so an empty argv cannot start anything.
    if (argv.empty()) {
        return nullptr;
    }
    // O_APPEND lets several processes share one log; O_CLOEXEC keeps both descriptors out of every
    // other child.
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        ::close(logFd);
        ::close(nullFd);
        return nullptr;
    }
    // Everything is prepared before fork: no allocation after it.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    // An inherited entry is dropped when an extra entry has the same name, and the extras are
    // appended: HOME=/x in extraEnv replaces the parent's HOME.
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& extra : extraEnv) {
            replaced = replaced || nameOf(extra) == nameOf(*e);
        }
        if (!replaced) {
            env.emplace_back(*e);
        }
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> cargv = CStringArray(argv);
    std::vector<char*> cenv = CStringArray(env);

    const pid_t pid = ::fork();
    // dup2 clears close-on-exec on descriptors 0, 1 and 2, so /dev/null and the log survive exec.
    if (pid == 0) {
        // Ended with the test process, even when that one crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(nullFd, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        if (extraFd >= 0) {
            // dup2 onto the same number changes nothing and would leave close-on-exec set, so in
            // that case the flag is cleared with fcntl instead.
            if (extraFd == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else {
                ::dup2(extraFd, 3);
            }
        }
        ::execvpe(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    // A failed fork still closes both descriptors before returning null.
    if (pid < 0) {
        return nullptr;
    }
    return std::unique_ptr<SessionProcess>(new SessionProcess(pid, log));
}

SessionProcess::~SessionProcess() {
    if (!Running()) {
        return;
    }
    // A polite end first: the X server removes its socket and lock file.
    ::kill(pid_, SIGTERM);
    // Running reaps the child once it exits; after SIGKILL, a blocking waitpid reaps it so no
    // zombie remains.
    if (!Eventually([this] { return !Running(); }, std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool SessionProcess::Running() {
    if (pid_ <= 0) {
        return false;
    }
    // With WNOHANG the pid comes back only once the child has exited, and that call reaps it; pid_
    // = -1 stops later calls from waiting on a reused pid.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

std::string SessionProcess::Log() const {
    // A log that cannot be opened gives empty text.
    std::ifstream in(log_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ToString(const ScreenRect& r) {
    // {x=10, y=20, width=300, height=200} gives "300x200+10+20".
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
           "+" + std::to_string(r.y);
}

// ---------------------------------------------------------------- session

std::string XSession::SkipReason(const XSessionOptions& options) {
    // All missing programs are named: with only xauth and picom missing, the text reads "no
    // desktop to test on: xauth, picom not installed ...".
    std::string missing;
    for (const char* program : {"Xvfb", "xauth", "jwm"}) {
        if (!ProgramOnPath(program)) {
            missing += std::string(missing.empty() ? "" : ", ") + program;
        }
    }
    if (options.compositor && !ProgramOnPath("picom")) {
        missing += std::string(missing.empty() ? "" : ", ") + "picom";
    }
    return missing.empty() ? std::string()
                           : "no desktop to test on: " + missing +
                                 " not installed (scripts/setup installs them)";
}

std::unique_ptr<XSession> XSession::Start(const XSessionOptions& options) {
    // A missing program means skip and returns null quietly; a launch failure instead fails the
    // test and prints the logs.
    if (!SkipReason(options).empty()) {
        return nullptr;
    }
    std::unique_ptr<XSession> session(new XSession());
    std::string failure;
    if (!session->Launch(options, failure)) {
        ADD_FAILURE() << "the X session did not start: " << failure << "\n" << session->Logs();
        return nullptr;
    }
    return session;
}

bool XSession::Launch(const XSessionOptions& options, std::string& failure) {
    for (const char* sub : {"home", "config", "runtime"}) {
        std::filesystem::create_directories(dir_.File(sub));
    }
    // The runtime directory is limited to its owner before any client is told to use it.
    std::filesystem::permissions(dir_.File("runtime"), std::filesystem::perms::owner_all);
    // The server admits only holders of this cookie. It reads every entry of
    // its file whatever display it names; the clients' file names the
    // display, which is only known once the server runs.
    const std::string cookie = RandomCookie();
    const std::string serverAuth = dir_.File("serverauth").string();
    if (RunCommand({"xauth", "-q", "-f", serverAuth, "add", ":0", "MIT-MAGIC-COOKIE-1", cookie})
            .exitCode != 0) {
        failure = "xauth could not write the server's cookie";
        return false;
    }
    // -displayfd: the server picks a free display and writes its number.
    int ready[2];
    // The write end reaches Xvfb as descriptor 3 through extraFd; the parent closes its copy, so
    // read sees end-of-file if the server exits without writing.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        failure = "pipe";
        return false;
    }
    server_ = SessionProcess::Start(
        {"Xvfb", "-displayfd", "3", "-screen", "0",
         std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-nolisten",
         "tcp", "-noreset", "-auth", serverAuth},
        {}, dir_.File("xvfb.log"), ready[1]);
    ::close(ready[1]);
    std::string number;
    // Polls in 100 ms steps for up to 15 seconds until a full line arrives; end-of-file or a read
    // error ends the wait early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (server_ && number.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{ready[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[16];
            const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            number.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(ready[0]);
    if (!server_ || number.find('\n') == std::string::npos) {
        failure = "Xvfb did not report a display";
        return false;
    }
    // "1\n" from the server gives display ":1".
    display_ = ":" + number.substr(0, number.find('\n'));
    // "." is xauth's short form for the MIT-MAGIC-COOKIE-1 protocol; this file, unlike serverauth,
    // names the real display.
    if (RunCommand({"xauth", "-q", "-f", XAuthority().string(), "add", display_, ".", cookie})
            .exitCode != 0) {
        failure = "xauth could not write the clients' cookie";
        return false;
    }
    // Our own connection presents the cookie the same way a client does.
    const std::string oldAuth = std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : "";
    ::setenv("XAUTHORITY", XAuthority().c_str(), 1);
    // XOpenDisplay takes its cookie file from XAUTHORITY, so it is set just for this call and then
    // restored, or unset when it was empty.
    dpy_ = XOpenDisplay(display_.c_str());
    if (oldAuth.empty()) {
        ::unsetenv("XAUTHORITY");
    } else {
        ::setenv("XAUTHORITY", oldAuth.c_str(), 1);
    }
    if (dpy_ == nullptr) {
        failure = "cannot connect to " + display_ + " with the cookie";
        return false;
    }
    // The root window is kept for the property and selection queries.
    root_ = DefaultRootWindow(dpy_);
    // Windows come and go under the tests' feet: a request about one that has
    // gone is answered with nothing instead of ending the test process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // The window manager starts before the compositor, and both receive ClientEnv.
    if (!StartWindowManager(options.trayHost)) {
        failure = "jwm did not take over the screen";
        return false;
    }
    if (options.compositor) {
        compositor_ = SessionProcess::Start(
            {"picom", "--backend", "xrender", "--no-fading-openclose", "--config", "/dev/null"},
            ClientEnv(), dir_.File("picom.log"));
        // A compositor holds the _NET_WM_CM_S0 selection once it draws.
        if (!compositor_ || !Eventually([this] {
                // AtomOf is a member not shown here; the check waits until some client owns the
                // selection.
                return XGetSelectionOwner(dpy_, AtomOf("_NET_WM_CM_S0")) != 0;
            })) {
            failure = "picom did not start compositing";
            return false;
        }
    }
    return true;
}

XSession::~XSession() {
    // Clients first, the server last.
    trayer_.reset();
    bus_.reset();
    compositor_.reset();
    windowManager_.reset();
    if (dpy_ != nullptr) {
        XCloseDisplay(dpy_);
    }
    server_.reset();
}

std::vector<std::string> XSession::ClientEnv() const {
    // busAddress_ stays empty until StartSessionBus succeeds, so environments built earlier,
    // including the bus's own, point at the absent no-bus path.
    return {"DISPLAY=" + display_,
            "XAUTHORITY=" + XAuthority().string(),
            "HOME=" + dir_.File("home").string(),
            "XDG_CONFIG_HOME=" + dir_.File("config").string(),
            "XDG_RUNTIME_DIR=" + dir_.File("runtime").string(),
            "DBUS_SESSION_BUS_ADDRESS=" +
                (busAddress_.empty() ? "unix:path=" + dir_.File("no-bus").string() : busAddress_)};
}

bool XSession::StartSessionBus() {
    const std::filesystem::path socket = dir_.File("bus");
    // With --nofork the started pid is the daemon itself, which SessionProcess can end and reap.
    bus_ = SessionProcess::Start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                  "--address=unix:path=" + socket.string()},
                                 ClientEnv(), dir_.File("dbus.log"));
    // The bus counts as ready once its socket file exists.
    if (!bus_ || !Eventually([&] { return std::filesystem::exists(socket); })) {
        return false;
    }
    busAddress_ = "unix:path=" + socket.string();
    return true;
}

std::string XSession::Logs() const {
    std::string text;
    // Only the Xvfb, jwm, picom and trayer logs are gathered, and processes that were never
    // started are skipped.
    for (const auto& [name, process] : {std::pair{"Xvfb", server_.get()},
                                        {"jwm", windowManager_.get()},
                                        {"picom", compositor_.get()},
                                        {"trayer", trayer_.get()}}) {
        if (process != nullptr) {
            text += std::string("--- ") + name + " log:\n" + process->Log();
        }
    }
    return text;
}

bool XSession::WindowManagerReady() {
    // jwm announces itself and publishes the work area once its panel is up.
    return !Property32(root_, "_NET_SUPPORTING_WM_CHECK").empty() && WorkArea().has_value();
}

bool XSession::StartWindowManager(bool trayHost) {
    // The tray and plain configurations get separate files, so starting one never rewrites the
    // other's file.
    const std::filesystem::path config = dir_.File(trayHost ? "jwmrc-tray" : "jwmrc-plain");
    std::ofstream(config) << JwmConfig(trayHost);
    windowManager_ =
        SessionProcess::Start({"jwm", "-f", config.string()}, ClientEnv(), dir_.File("jwm.log"));
    // With trayHost, readiness also waits for jwm's Dock to claim the tray selection.
    return windowManager_ &&
           Eventually([&] { return WindowManagerReady() && (!trayHost || TrayHostPresent()); });
}

bool XSession::StartTrayer() {
    // A 64-pixel trayer at the top right, as tall as the panel, is a tray host started after the
    // window manager.
    trayer_ = SessionProcess::Start(
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64",
         "--heighttype", "pixel", "--height", std::to_string(kPanelHeight)},
        ClientEnv(), dir_.File("trayer.log"));
    return trayer_ && Eventually([this] { return TrayHostPresent(); });
}

bool XSession::AdmitsWithoutCookie() const {
    // XAUTHORITY pointing at /dev/null leaves Xlib with no cookie, so a successful connection
    // shows that the server admits clients without one.
    const std::string oldAuth = std::getenv("XAUTHORITY") ? std::getenv("XAUTHORITY") : "";
    ::setenv("XAUTHORITY", "/dev/null", 1);
    Display* stranger = XOpenDisplay(display_.c_str());
    if (oldAuth.empty()) {
        ::unsetenv("XAUTHORITY");
    } else {
        ::setenv("XAUTHORITY", oldAuth.c_str(), 1);
    }
    if (stranger != nullptr) {
        XCloseDisplay(stranger);
    }
    // The environment is restored before this returns, whichever way the connection went.
    return stranger != nullptr;
}

bool XSession::TrayHostPresent() {
    // A non-zero owner of the screen-0 tray selection means a tray host has claimed it.
    return XGetSelectionOwner(dpy_, AtomOf("_NET_SYSTEM_TRAY_S0")) != 0;
}

}  // namespace tv::test
