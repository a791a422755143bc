/*
 * Tests of DisplayAvailable, the check that a graphical display can be reached. SetUp saves and
 * clears the four display variables, and TearDown restores them and closes any sockets a test
 * opened. Each test sets only the variables it needs. Listen stands in for a display server by
 * binding a listening Unix socket at the address the probe should find.
 */
#include "platform/linux/display_probe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "support/temp_dir.h"

namespace tv {
namespace {

// Sets the display variables for one test and restores them after it.
class DisplayProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
            const char* value = std::getenv(name);
            // Keeping nullopt apart from an empty value lets TearDown unset a variable that was
            // absent rather than set it to "".
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // Listeners close only after the test body, so the probe can reach them for the whole
        // test.
        for (int fd : listeners_) {
            ::close(fd);
        }
    }
    // A listening socket at the address (abstract when it starts with '\0').
    void Listen(const std::string& address) {
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // No terminating zero is copied. The bound length below counts only the address bytes, so
        // an abstract name with a leading '\0' keeps its exact length.
        std::memcpy(sa.sun_path, address.data(), address.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        listeners_.push_back(fd);
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&sa), length), 0)
            << std::strerror(errno);
        ASSERT_EQ(::listen(fd, 4), 0);
    }

    std::map<std::string, std::optional<std::string>> saved_;
    std::vector<int> listeners_;
};

TEST_F(DisplayProbeTest, NothingSetMeansNoDisplay) {
    std::string reason;
    EXPECT_FALSE(DisplayAvailable(reason));
    EXPECT_EQ(reason, "neither DISPLAY nor WAYLAND_DISPLAY is set");
}

TEST_F(DisplayProbeTest, AnXServerThatDoesNotAnswerIsNoDisplay) {
    // A display number no server uses on this machine.
    const std::string number = std::to_string(7000 + ::getpid() % 1000);
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    std::string reason;
    EXPECT_FALSE(DisplayAvailable(reason));
    EXPECT_NE(reason.find("DISPLAY=:" + number), std::string::npos) << reason;

    // Once a server listens on its (abstract) socket, the display answers.
    Listen(std::string(1, '\0') + "/tmp/.X11-unix/X" + number);
    ::setenv("DISPLAY", (":" + number + ".0").c_str(), 1);
    EXPECT_TRUE(DisplayAvailable(reason));
}

TEST_F(DisplayProbeTest, WaylandSocketInTheRuntimeDirectory) {
    test::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-tv", 1);
    std::string reason;
    EXPECT_FALSE(DisplayAvailable(reason));
    Listen(runtime.File("wayland-tv").string());
    EXPECT_TRUE(DisplayAvailable(reason));
}

TEST_F(DisplayProbeTest, ChosenPlatformOrRemoteXIsTrusted) {
    std::string reason;
    ::setenv("DISPLAY", "example.invalid:0", 1);
    EXPECT_TRUE(DisplayAvailable(reason));
    ::setenv("DISPLAY", ":garbage", 1);
    EXPECT_FALSE(DisplayAvailable(reason));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_TRUE(DisplayAvailable(reason));
}

}  // namespace
}  // namespace tv
