// The real desktop program where it cannot start: each failure says why on
// standard error and ends with its exit code (3 sends scripts/run to the
// terminal meter).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// An X display that accepts connections and hangs up at once: it answers
// the program's first question (does anything listen?) but Qt cannot use it.
class HangingUpDisplay {
  public:
    // Tries up to 20 random display numbers from 20000 to 29999, so a number another process holds
    // does not stop the test. If every bind fails, m_fd stays -1 and Name() stays empty, which the
    // test asserts against.
    HangingUpDisplay() {
        std::random_device random;
        for (int attempt = 0; attempt < 20 && m_fd < 0; ++attempt) {
            const int number = 20000 + static_cast<int>(random() % 10000);
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path[0] stays zero from the value initialisation. A leading zero byte makes the
            // name abstract, so no file is made under /tmp/.X11-unix and nothing needs removing.
            std::memcpy(address.sun_path + 1, path.data(), path.size());  // abstract name
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // An abstract name's length is carried only by the address length, with no terminator.
            // For X20001 the path has 21 bytes, so the length is the header plus 22.
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                ::listen(fd, 8) == 0) {
                m_fd = fd;
                m_display = ":" + std::to_string(number);
            } else {
                ::close(fd);
            }
        }
        // Closes each accepted connection at once, so a client's connect succeeds and then the
        // line drops. The 50 ms poll bounds how long the destructor waits.
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd ready{m_fd, POLLIN, 0};
                if (::poll(&ready, 1, 50) == 1) {
                    const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client >= 0) {
                        ::close(client);
                    }
                }
            }
        });
    }
    // m_stop must be set before join, or the thread never leaves its loop. The socket is closed
    // only once the thread no longer polls it.
    ~HangingUpDisplay() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    const std::string& Name() const { return m_display; }

  private:
    int m_fd = -1;
    std::string m_display;
    // Set by the destructor's thread and read by the accept thread.
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

struct NoDisplayCase {
    const char* what;
    std::vector<std::string> environment;  // after the variables below are removed
    const char* qtWords;                   // what Qt said, passed on
};

TEST(StartFailuresTest, ADisplayQtCannotUseEndsWithThreeAndSaysWhy) {
    HangingUpDisplay display;
    ASSERT_FALSE(display.Name().empty());
    test::TempDir home;
    const std::vector<NoDisplayCase> cases = {
        {"an X display that hangs up", {"DISPLAY=" + display.Name()}, "could not connect"},
        {"a window platform without its plugin",
         {"QT_QPA_PLATFORM=tallyvane-no-such-plugin"},
         "tallyvane-no-such-plugin"},
    };
    for (const NoDisplayCase& c : cases) {
        SCOPED_TRACE(c.what);
        // env removes every variable that could point Qt at a display or session, so only the
        // case's own setting decides what Qt tries.
        std::vector<std::string> command = {"env",
                                            "-u",
                                            "DISPLAY",
                                            "-u",
                                            "WAYLAND_DISPLAY",
                                            "-u",
                                            "QT_QPA_PLATFORM",
                                            "-u",
                                            "XDG_SESSION_TYPE",
                                            "TALLYVANE_HOME=" + home.Path().string()};
        command.insert(command.end(), c.environment.begin(), c.environment.end());
        command.push_back(TALLYVANE_GUI_PATH);
        // The program must end by itself within 30 seconds.
        const test::ProcessResult result = test::RunCommand(command, 30000);
        EXPECT_EQ(result.signal, 0) << result.errors;
        EXPECT_EQ(result.exitCode, 3) << result.errors;
        // Both the program's own words and Qt's are expected on standard error.
        EXPECT_NE(result.errors.find("no usable display"), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find(c.qtWords), std::string::npos) << result.errors;
    }
}

TEST(StartFailuresTest, VersionAndHelpAnswerWithoutADisplayOrASettingsFolder) {
    test::TempDir dir;
    // A settings folder that cannot be made: neither answer may need one.
    std::ofstream(dir.File("a-file")) << "not a folder";
    const struct {
        const char* argument;
        std::string expected;  // the start of standard output
    } cases[] = {
        {"--version", std::string("tallyvane ") + TALLYVANE_VERSION + "\n"},
        {"--help", "Usage: tallyvane "},
        {"-h", "Usage: tallyvane "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        // The home lies under a regular file and no display variable is set. Needing either would
        // show as a nonzero exit or as text on standard error.
        const test::ProcessResult result = test::RunCommand(
            {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
             "TALLYVANE_HOME=" + dir.File("a-file").string() + "/home", TALLYVANE_GUI_PATH,
             c.argument},
            30000);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        // Only the start of standard output is compared, so the rest of the usage text may vary.
        EXPECT_EQ(result.output.substr(0, c.expected.size()), c.expected);
        // Nothing at all may appear on standard error.
        EXPECT_EQ(result.errors, "");
    }
}

TEST(StartFailuresTest, AHomeThatCannotBeMadeEndsWithOneNamingThePathAndTheError) {
    test::TempDir dir;
    std::ofstream(dir.File("a-file")) << "not a folder";
    // Creating a path under a regular file fails with "Not a directory", which the test looks for
    // below.
    const std::string home = dir.File("a-file").string() + "/tallyvane";
    auto program =
        test::ChildProcess::Start({"env", "QT_QPA_PLATFORM=offscreen", "TALLYVANE_HOME=" + home,
                                   "XDG_RUNTIME_DIR=" + dir.Path().string(), TALLYVANE_GUI_PATH});
    ASSERT_TRUE(program);
    // The box that says it waits for the user; a termination request closes it.
    EXPECT_TRUE(program->WaitForText("cannot keep the settings and logs"));
    program->Signal(SIGTERM);
    const test::ProcessResult result = program->Wait(15000);
    // After the box, standard error must name the path, the system's reason and the variable that
    // sets the home.
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_NE(result.errors.find(home), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("Not a directory"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("TALLYVANE_HOME"), std::string::npos) << result.errors;
}

TEST(StartFailuresTest, AnUnusableRuntimeDirectoryGivesWayToAPrivateOne) {
    test::TempDir home;
    test::TempDir temp;
    // A file where the runtime directory should be (a missing one Qt makes).
    const std::string runtime = home.File("not-a-directory").string();
    // An empty regular file: XDG_RUNTIME_DIR names something that exists but is no directory.
    std::ofstream(runtime) << "";
    auto program = test::ChildProcess::Start(
        {"env", "QT_QPA_PLATFORM=offscreen", "TALLYVANE_HOME=" + home.Path().string(),
         "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + temp.Path().string(), TALLYVANE_GUI_PATH});
    ASSERT_TRUE(program);
    // The fallback is tallyvane-<effective uid> under TMPDIR, which here is its own empty folder.
    const std::filesystem::path own = temp.Path() / ("tallyvane-" + std::to_string(::geteuid()));
    bool guarded = false;
    // Polls about 5 seconds (100 times 50 ms) for the single-instance guard file to appear there.
    for (int i = 0; i < 100 && !guarded; ++i) {
        guarded = std::filesystem::exists(own / "CTallyvaneApp");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(guarded);
    struct stat info {};
    // lstat rather than stat, so a symbolic link in its place is seen as one and not followed.
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    // Only the owner, the user running the test, may read, write or enter it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    program->Signal(SIGTERM);
    const test::ProcessResult result = program->Wait(15000);
    // The fallback is no failure: the program ends with 0 on SIGTERM.
    EXPECT_EQ(result.exitCode, 0) << result.errors;
}

}  // namespace
}  // namespace tv
