#include "app/qt/tallyvane_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <cstdlib>
#include <filesystem>

#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

class RecordingApp : public CTallyvaneApp {
  public:
    QStringList messages;
    int runs = 0;

  protected:
    void ShowMessage(const QString& text) override { messages << text; }
    int RunMainWindow() override {
        ++runs;
        return 2;
    }
};

TEST(TallyvaneAppTest, RunsTheMeterOnceAndRefusesASecondCopy) {
    RecordingApp first;
    EXPECT_FALSE(first.InitInstance());
    EXPECT_EQ(first.runs, 1);
    EXPECT_TRUE(first.messages.isEmpty());
    EXPECT_EQ(QCoreApplication::organizationName(),
              QString::fromUtf8("应用程序向导生成的本地应用程序"));
    EXPECT_EQ(QCoreApplication::applicationName(), "Tallyvane");
    EXPECT_EQ(OpenAppProfile()->organizationName(), QCoreApplication::organizationName());

    // The first copy holds the guard for the rest of its life.
    RecordingApp second;
    EXPECT_FALSE(second.InitInstance());
    EXPECT_EQ(second.runs, 0);
    EXPECT_EQ(second.messages, QStringList{"Tallyvane is runing."});
}

TEST(TallyvaneAppTest, AGuardThatCannotBeMadeEndsTheStart) {
    test::TempDir runtime;
    std::filesystem::create_symlink(runtime.File("target"), runtime.File("CTallyvaneApp"));
    const std::string old = std::getenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    RecordingApp app;
    EXPECT_FALSE(app.InitInstance());
    ::setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
    EXPECT_EQ(app.runs, 0);
    EXPECT_EQ(app.messages, QStringList{"InitInstance failed."});
}

TEST(TallyvaneAppTest, WithoutADisplayTheProgramSaysSoAndExitsWithThree) {
    const test::ProcessResult result =
        test::RunCommand({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                          TALLYVANE_GUI_PATH});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.errors.find("no display"), std::string::npos) << result.errors;
}

}  // namespace
}  // namespace tv
