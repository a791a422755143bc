// The user's autostart entry: where it lives, what it says, how its state is
// read back, and writing and removing it on a real file system.
#include "platform/linux/xdg_autostart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/wide_text.h"
#include "support/fake_host.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

// Uses an absolute XDG_CONFIG_HOME, else HOME/.config, and appends autostart. A trailing slash is
// not doubled and a relative value is ignored; with neither usable the result is empty.
TEST(AutostartEntryTest, TheFolderFollowsXdgConfigHomeThenHome) {
    const struct {
        const char* xdgConfigHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/cfg", "/home/ann", "/cfg/autostart"},
        {"/cfg/", "/home/ann", "/cfg/autostart"},
        {"", "/home/ann", "/home/ann/.config/autostart"},
        {"relative/cfg", "/home/ann", "/home/ann/.config/autostart"},  // ignored, as the rule says
        {"/cfg", "", "/cfg/autostart"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdgConfigHome) + " | " + c.home);
        EXPECT_EQ(AutostartDir(c.xdgConfigHome, c.home), c.expected);
    }
}

// A path holding a space or a reserved character is quoted, and '%' is doubled without quotes.
// Inside quotes, '$', '"' and '\\' get a backslash, and then every backslash is doubled once more.
// So '$' becomes \\$ and '\\' becomes four backslashes, while non-ASCII text passes unchanged.
TEST(AutostartEntryTest, ExecQuotesAndEscapesWhatTheEntryRulesReserve) {
    const struct {
        const char* executable;
        const char* exec;
    } cases[] = {
        {"/usr/bin/tallyvane", "/usr/bin/tallyvane"},
        {"/opt/my apps/tallyvane", "\"/opt/my apps/tallyvane\""},
        {"/opt/100%/tallyvane", "/opt/100%%/tallyvane"},
        {"/opt/$HOME/\"x\"/tallyvane", "\"/opt/\\\\$HOME/\\\\\"x\\\\\"/tallyvane\""},
        {"/opt/a\\b/tallyvane", "\"/opt/a\\\\\\\\b/tallyvane\""},
        {"/opt/程序/tallyvane", "/opt/程序/tallyvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(DesktopExecValue(c.executable), c.exec);
        const std::string text = AutostartEntryText(c.executable);
        // The value must stand as its own Exec= line within the full entry text.
        EXPECT_NE(text.find(std::string("\nExec=") + c.exec + "\n"), std::string::npos) << text;
    }
}

// Only keys of the [Desktop Entry] group count. Hidden=true or an Autostart-enabled=false key
// turns the entry off, and spaces around '=' and a CR line end are tolerated. Comments and other
// groups are ignored, and text without that group asks for nothing.
TEST(AutostartEntryTest, TheStateIsReadFromTheEntrysSwitches) {
    const struct {
        const char* what;
        std::string text;
        bool asks;
    } cases[] = {
        {"our own entry", AutostartEntryText("/usr/bin/tallyvane"), true},
        {"turned off by Hidden", "[Desktop Entry]\nType=Application\nHidden=true\n", false},
        {"Hidden with spaces", "[Desktop Entry]\nHidden = true\r\n", false},
        {"Hidden=false", "[Desktop Entry]\nExec=x\nHidden=false\n", true},
        {"turned off by GNOME's switch",
         AutostartEntryText("/usr/bin/tallyvane") + "X-GNOME-Autostart-enabled=false\n", false},
        {"a switch in another group counts not",
         "[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n", true},
        {"a commented switch", "[Desktop Entry]\nExec=x\n# Hidden=true\n", true},
        {"no [Desktop Entry] group", "Exec=x\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AutostartEntryAsksForStart(c.text), c.asks);
    }
}

TEST(AutostartEntryTest, EnableWritesAValidEntryAndDisableRemovesIt) {
    test::TempDir dir;
    const std::filesystem::path folder = dir.Path() / "config" / "autostart";  // not there yet
    // The folder does not exist yet, so Enable must create it.
    const AutostartEntry entry(folder, "/usr/bin/tallyvane");
    EXPECT_EQ(entry.Path(), folder / "tallyvane.desktop");
    EXPECT_FALSE(entry.Enabled());
    std::wstring problem;
    ASSERT_TRUE(entry.Enable(problem)) << ToUtf8(problem);
    EXPECT_TRUE(entry.Enabled());
    // No temporary .new file may be left beside the entry after Enable.
    EXPECT_EQ(std::filesystem::directory_entry(folder / "tallyvane.desktop.new").exists(), false);
    // Validation runs only where the validator is installed, so the test still passes without it.
    if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        const test::ProcessResult check =
            test::RunCommand({"desktop-file-validate", entry.Path().string()});
        EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
        // Empty output means the validator printed no warning or hint.
        EXPECT_EQ(check.output, "");  // not even a hint
    }
    ASSERT_TRUE(entry.Disable(problem));
    EXPECT_FALSE(std::filesystem::exists(entry.Path()));
    EXPECT_FALSE(entry.Enabled());
    // Disabling when the file is already gone still succeeds.
    EXPECT_TRUE(entry.Disable(problem));  // already off
}

TEST(AutostartEntryTest, EnableReplacesAnEntryADesktopTurnedOff) {
    test::TempDir dir;
    dir.WriteFile("tallyvane.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
    const AutostartEntry entry(dir.Path(), "/usr/bin/tallyvane");
    EXPECT_FALSE(entry.Enabled());
    std::wstring problem;
    ASSERT_TRUE(entry.Enable(problem));
    EXPECT_TRUE(entry.Enabled());
    // The exact text match shows Enable rewrites the whole file rather than patching the Hidden
    // line.
    EXPECT_EQ(dir.ReadFile("tallyvane.desktop"), AutostartEntryText("/usr/bin/tallyvane"));
}

TEST(AutostartEntryTest, WhatCannotBeWrittenIsRefusedWithTheReason) {
    test::TempDir dir;
    dir.WriteFile("a-file", "not a folder");
    std::wstring problem;
    // A file where the folder should be: the path and the system's words.
    const AutostartEntry blocked(dir.File("a-file") / "autostart", "/usr/bin/tallyvane");
    EXPECT_FALSE(blocked.Enable(problem));
    EXPECT_NE(problem.find(L"a-file"), std::wstring::npos);
    EXPECT_FALSE(blocked.Enabled());
    // A line end in the program's path would break the entry.
    const AutostartEntry newline(dir.Path(), "/opt/a\nb/tallyvane");
    problem.clear();
    // The newline is refused before anything is written, as the missing file below shows.
    EXPECT_FALSE(newline.Enable(problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(std::filesystem::exists(newline.Path()));
    // No folder at all (no home): off, and nothing is written anywhere.
    const AutostartEntry nowhere("", "/usr/bin/tallyvane");
    EXPECT_TRUE(nowhere.Path().empty());
    EXPECT_FALSE(nowhere.Enabled());
    problem.clear();
    EXPECT_FALSE(nowhere.Enable(problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_TRUE(nowhere.Disable(problem));
}

TEST(AutostartEntryTest, TheServiceKeepsTheEntryOfTheRunningProgramWhereXdgConfigHomeSays) {
    test::TempDir dir;
    test::FakeHost host;
    host.executablePath = L"/opt/程序/tallyvane";
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // The old value is copied because the pointer getenv returned may not stay valid once setenv
    // changes the variable.
    const std::string savedText = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    // The variable is set before the service is created, and the previous state is restored at the
    // end.
    const auto autostart = CreateXdgAutostart(host);
    EXPECT_TRUE(autostart->Available());
    // Where() is the entry's full path as wide text: the configured folder, then
    // autostart/tallyvane.desktop.
    EXPECT_EQ(autostart->Where(), FromUtf8((dir.Path() / "autostart/tallyvane.desktop").string()));
    std::wstring problem;
    ASSERT_TRUE(autostart->Enable(problem)) << ToUtf8(problem);
    EXPECT_EQ(dir.ReadFile("autostart/tallyvane.desktop"),
              AutostartEntryText("/opt/程序/tallyvane"));
    EXPECT_TRUE(autostart->Enabled());
    ASSERT_TRUE(autostart->Disable(problem));
    EXPECT_FALSE(autostart->Enabled());
    if (saved != nullptr) {
        ::setenv("XDG_CONFIG_HOME", savedText.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace tv
