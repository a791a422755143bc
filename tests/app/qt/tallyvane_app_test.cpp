#include "app/qt/tallyvane_app.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QStringList>
#include <chrono>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/system_platform.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// The application with the meter window replaced by a count. Over the real
// platform: its single-instance guard is the subject.
class RecordingApp : public CTallyvaneApp {
  public:
    explicit RecordingApp(Platform& platform) : CTallyvaneApp(platform) {}
    QStringList messages;
    int runs = 0;

  protected:
    void ShowMessage(const QString& text) override { messages << text; }
    int RunMainWindow(const TallyvaneConfig&, const Localizer&) override {
        ++runs;
        return 2;
    }
};

TEST(TallyvaneAppTest, RunsTheMeterOnceAndRefusesASecondCopy) {
    SystemPlatform platform;
    RecordingApp first(platform);
    EXPECT_FALSE(first.InitInstance());
    EXPECT_EQ(first.runs, 1);
    EXPECT_TRUE(first.messages.isEmpty());
    EXPECT_EQ(QCoreApplication::organizationName(),
              QString::fromUtf8("应用程序向导生成的本地应用程序"));
    EXPECT_EQ(QCoreApplication::applicationName(), "Tallyvane");
    EXPECT_EQ(OpenAppProfile()->organizationName(), QCoreApplication::organizationName());

    // The first copy holds the guard for the rest of its life.
    RecordingApp second(platform);
    EXPECT_FALSE(second.InitInstance());
    EXPECT_EQ(second.runs, 0);
    EXPECT_EQ(second.messages, QStringList{"Tallyvane is runing."});
    EXPECT_EQ(first.ExitCode(), 0);
    EXPECT_EQ(second.ExitCode(), CTallyvaneApp::kExitRefused);
}

TEST(TallyvaneAppTest, AGuardThatCannotBeMadeEndsTheStart) {
    test::TempDir runtime;
    std::filesystem::create_symlink(runtime.File("target"), runtime.File("CTallyvaneApp"));
    const std::string old = std::getenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    SystemPlatform platform;
    RecordingApp app(platform);
    EXPECT_FALSE(app.InitInstance());
    ::setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
    EXPECT_EQ(app.runs, 0);
    EXPECT_EQ(app.ExitCode(), CTallyvaneApp::kExitRefused);
    // The box says what failed and where.
    ASSERT_EQ(app.messages.size(), 1);
    EXPECT_TRUE(app.messages[0].startsWith("InitInstance failed."))
        << app.messages[0].toStdString();
    EXPECT_TRUE(app.messages[0].contains(QString::fromStdString(runtime.File("CTallyvaneApp").string())))
        << app.messages[0].toStdString();
}

TEST(TallyvaneAppTest, WithoutADisplayTheProgramSaysSoAndExitsWithThree) {
    const test::ProcessResult result =
        test::RunCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                          TALLYVANE_GUI_PATH});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.errors.find("no usable display"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("neither DISPLAY nor WAYLAND_DISPLAY"), std::string::npos)
        << result.errors;
}

// The real program on the offscreen platform: it keeps running, a second
// copy stops at its message box, and a termination request ends either
// cleanly (the refused copy with 1, the running one with 0) instead of
// killing it.
TEST(TallyvaneAppTest, RealProgramRunsAndEndsCleanlyOnATerminationRequest) {
    test::TempDir home;
    const std::string dir = home.Path().string();
    const std::vector<std::string> command = {"env", "QT_QPA_PLATFORM=offscreen",
                                              "TALLYVANE_HOME=" + dir, "XDG_RUNTIME_DIR=" + dir,
                                              TALLYVANE_GUI_PATH};
    // True while some process holds the single-instance guard.
    const auto guardHeld = [&home] {
        const int fd = ::open(home.File("CTallyvaneApp").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        ::close(fd);
        return held;
    };
    auto first = test::ChildProcess::Start(command);
    ASSERT_TRUE(first);
    for (int i = 0; i < 100 && !guardHeld(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(guardHeld());
    auto second = test::ChildProcess::Start(command);
    ASSERT_TRUE(second);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    second->Signal(SIGTERM);
    const test::ProcessResult refused = second->Wait(15000);
    EXPECT_EQ(refused.signal, 0) << refused.errors;
    EXPECT_EQ(refused.exitCode, CTallyvaneApp::kExitRefused) << refused.errors;
    EXPECT_TRUE(guardHeld());  // the running copy is left alone

    first->Signal(SIGTERM);
    const test::ProcessResult ended = first->Wait(15000);
    EXPECT_EQ(ended.signal, 0) << ended.errors;
    EXPECT_EQ(ended.exitCode, 0) << ended.errors;
    EXPECT_FALSE(guardHeld());  // released by the system at exit
}

}  // namespace
}  // namespace tv
