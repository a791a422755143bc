/*
 * Starts a headless weston compositor for a test and gives clients what they need to reach it.
 * SkipReason checks for the weston programs, a headless back end under /usr/lib and Qt's Wayland
 * plugin. Start refuses when anything is missing, then launches weston with a unique socket name
 * in a private runtime directory and waits until a connect to that socket succeeds. Socket,
 * ClientEnv and Screenshot all build on that directory and name, and Log reads the compositor's
 * log for failure messages.
 */
#include "support/wayland_session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLibraryInfo>
#include <QString>
#include <cstring>
#include <filesystem>

#include "support/eventually.h"
#include "support/netns.h"

namespace tv::test {
namespace {

// True when a client can connect to the socket at path.
bool Answers(const std::string& path) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path needs room for the terminating zero left by the zero-initialised sa, hence >=
    // rather than >.
    if (path.size() >= sizeof sa.sun_path) {
        return false;
    }
    std::memcpy(sa.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Success only means something listens on the socket; the descriptor is closed either way.
    const bool ok =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// /usr/lib/<multiarch>/libweston-<version>/headless-backend.so
bool HeadlessBackendInstalled() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Two levels are searched: each entry of /usr/lib, such as a multiarch directory, then its
    // entries named libweston-*; an entry that is not a directory yields an empty iteration
    // through the error code.
    for (const auto& arch : fs::directory_iterator("/usr/lib", ignored)) {
        for (const auto& entry : fs::directory_iterator(arch.path(), ignored)) {
            // rfind from position 0 is a prefix test.
            if (entry.path().filename().string().rfind("libweston-", 0) == 0 &&
                fs::exists(entry.path() / "headless-backend.so", ignored)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::string WaylandSession::SkipReason() {
    if (!ProgramOnPath("weston") || !ProgramOnPath("weston-screenshooter")) {
        return "no Wayland desktop to test on: weston is not installed (scripts/setup installs it)";
    }
    if (!HeadlessBackendInstalled()) {
        return "no Wayland desktop to test on: weston's headless back end is missing";
    }
    // The plugin directory comes from the Qt library the test runs with.
    const std::filesystem::path plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() +
        "/platforms/libqwayland-generic.so";
    if (!std::filesystem::exists(plugin)) {
        return "Qt's Wayland platform is not installed (" + plugin.string() +
               "; scripts/setup installs qt6-wayland)";
    }
    return {};
}

std::unique_ptr<WaylandSession> WaylandSession::Start() {
    // Null here means skip; a compositor that fails to come up also returns null, but after
    // failing the test.
    if (!SkipReason().empty()) {
        return nullptr;
    }
    std::unique_ptr<WaylandSession> session(new WaylandSession());
    WaylandSession& s = *session;
    // Created before weston starts, because its environment points HOME and XDG_CONFIG_HOME at
    // them.
    for (const char* sub : {"home", "config"}) {
        std::filesystem::create_directories(s.dir_.File(sub));
    }
    s.name_ = "tv-wayland-" + UniqueSuffix();
    // Pixman draws the screen (the headless default draws nothing); --debug
    // lets a client take screenshots, on this private desktop only.
    s.compositor_ = SessionProcess::Start(
        {"weston", "--backend=headless-backend.so", "--use-pixman", "--debug",
         "--width=" + std::to_string(kScreenWidth), "--height=" + std::to_string(kScreenHeight),
         "--socket=" + s.name_, "--idle-time=0"},
        {"XDG_RUNTIME_DIR=" + s.runtime_.Path().string(), "HOME=" + s.dir_.File("home").string(),
         "XDG_CONFIG_HOME=" + s.dir_.File("config").string()},
        s.dir_.File("weston.log"));
    // Returning null destroys the session, and the SessionProcess destructor then ends any weston
    // that did start.
    if (!s.compositor_ || !Eventually([&s] { return Answers(s.Socket()); })) {
        ADD_FAILURE() << "weston did not open its socket " << s.Socket() << "\n" << s.Log();
        return nullptr;
    }
    return session;
}

std::string WaylandSession::Socket() const {
    // An absolute path works even for a client whose XDG_RUNTIME_DIR is elsewhere.
    return (runtime_.Path() / name_).string();
}

std::vector<std::string> WaylandSession::ClientEnv() const {
    // Nothing in this session creates no-bus, so a client finds no session bus instead of the
    // user's.
    return {"WAYLAND_DISPLAY=" + Socket(), "QT_QPA_PLATFORM=wayland",
            "HOME=" + dir_.File("home").string(), "XDG_CONFIG_HOME=" + dir_.File("config").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.File("no-bus").string()};
}

QImage WaylandSession::Screenshot() {
    // The tool writes wayland-screenshot-<time>.png into its working directory.
    const std::filesystem::path shots = dir_.File("shots");
    std::error_code ignored;
    // Clearing the directory first makes the .png found below the one just taken.
    std::filesystem::remove_all(shots, ignored);
    std::filesystem::create_directories(shots, ignored);
    // The directory is passed as $0 rather than spliced into the command text, so the shell never
    // parses the path.
    auto tool = ChildProcess::Start(
        {"sh", "-c", "cd \"$0\" && exec weston-screenshooter", shots.string()},
        {"WAYLAND_DISPLAY=" + Socket(), "XDG_RUNTIME_DIR=" + runtime_.Path().string()});
    // A tool that cannot start, fails or runs past 10 seconds gives a null image.
    if (!tool || tool->Wait(10000).exitCode != 0) {
        return {};
    }
    for (const auto& entry : std::filesystem::directory_iterator(shots, ignored)) {
        if (entry.path().extension() == ".png") {
            return QImage(QString::fromStdString(entry.path().string()));
        }
    }
    return {};
}

std::string WaylandSession::Log() const {
    // Empty when the compositor never started.
    return compositor_ ? "--- weston log:\n" + compositor_->Log() : std::string();
}

}  // namespace tv::test
