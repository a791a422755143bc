// tallyvane.exe as its user meets it, under Wine on a desktop with a window
// manager and a tray (tests/app/win32/wine_desktop.sh): the meter opens in
// the work area's corner, translucent and on top as the settings say, shows
// speeds, hides on its close box, ends with Exit, Enter or Escape, refuses a
// second copy and answers --version on its standard output.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "meter/window_rules.h"
#include "platform/windows/windows_test_support.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

std::wstring ProgramPath() {
    return test::BuildPath(TALLYVANE_GUI_PATH);
}

template <typename Predicate>
bool Eventually(Predicate predicate, int timeoutMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return predicate();
}

// The top-level dialog of the process with the caption; null when none.
HWND FindDialog(DWORD pid, const std::wstring& caption) {
    struct Search {
        DWORD pid;
        const std::wstring* caption;
        HWND found;
    } search{pid, &caption, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t text[256] = {};
            wchar_t cls[64] = {};
            GetWindowTextW(hwnd, text, 256);
            GetClassNameW(hwnd, cls, 64);
            if (owner == s->pid && *s->caption == text && std::wstring(cls) == L"#32770") {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring ControlText(HWND dialog, int id) {
    wchar_t text[256] = {};
    GetDlgItemTextW(dialog, id, text, 256);
    return text;
}

DWORD ExitCodeAfter(HANDLE process, DWORD timeoutMs = 20000) {
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
        return STILL_ACTIVE;
    }
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process, &code);
    return code;
}

class DesktopProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display: run through tests/app/win32/wine_desktop.sh";
        }
    }

    // Starts the program with its own home (and config.ini, when given) and
    // waits for its meter window to be shown.
    void Start(const std::string& configIni = {}) {
        if (!configIni.empty()) {
            home_.WriteFile("config.ini", configIni);
        }
        SetEnvironmentVariableW(L"TALLYVANE_HOME", home_.WideDir().c_str());
        program_ = std::make_unique<test::Child>(L"\"" + ProgramPath() + L"\"");
        ASSERT_TRUE(program_->Started());
        ASSERT_TRUE(Eventually([&] {
            meter_ = FindDialog(program_->Pid(), L"Tallyvane");
            return meter_ != nullptr && IsWindowVisible(meter_);
        })) << "the meter window did not open";
    }

    test::TempDir home_;
    std::unique_ptr<test::Child> program_;
    HWND meter_ = nullptr;
};

TEST_F(DesktopProgram, OpensInTheWorkAreaCornerAsTheSettingsSay) {
    const struct {
        std::string config;
        BYTE alpha;
        bool topmost;
    } cases[] = {
        {"", 200, true},  // the defaults
        {"[Tallyvane]\nTranslucency=300\nAlwasyOnTop=2\n", 255, false},
        {"[Tallyvane]\nTranslucency=-5\nAlwasyOnTop=1\n", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        Start(c.config);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(meter_, MONITOR_DEFAULTTOPRIMARY), &monitor));
        RECT window{};
        EXPECT_TRUE(Eventually([&] {
            GetWindowRect(meter_, &window);
            return window.right == monitor.rcWork.right && window.bottom == monitor.rcWork.bottom;
        })) << "at "
            << window.left << "," << window.top << "-" << window.right << "," << window.bottom
            << "; work area ends at " << monitor.rcWork.right << "," << monitor.rcWork.bottom;
        const LONG exStyle = GetWindowLongW(meter_, GWL_EXSTYLE);
        EXPECT_TRUE(exStyle & WS_EX_LAYERED);
        BYTE alpha = 0;
        DWORD flags = 0;
        ASSERT_TRUE(GetLayeredWindowAttributes(meter_, nullptr, &alpha, &flags));
        EXPECT_EQ(alpha, c.alpha);
        EXPECT_TRUE(flags & LWA_ALPHA);
        EXPECT_EQ((exStyle & WS_EX_TOPMOST) != 0, c.topmost);
        PostMessageW(meter_, WM_COMMAND, ID_TRAY_EXIT, 0);
        EXPECT_EQ(ExitCodeAfter(program_->Handle()), 0u);
    }
}

TEST_F(DesktopProgram, ShowsTheSpeedsOfEachTick) {
    Start();
    // The template's "0KB/S" gives way to the first tick's text.
    std::wstring down;
    EXPECT_TRUE(Eventually([&] {
        down = ControlText(meter_, 1002);
        return down != L"0KB/S" && !down.empty();
    })) << "still "
        << std::string(down.begin(), down.end());
    EXPECT_TRUE(down.ends_with(L"/S"));
    EXPECT_EQ(ControlText(meter_, 1006), L"Down Speed");
    EXPECT_EQ(ControlText(meter_, 1035), L"Up Speed");
}

TEST_F(DesktopProgram, CloseBoxHidesAndExitEndsWithZero) {
    Start();
    PostMessageW(meter_, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(Eventually([&] { return !IsWindowVisible(meter_); }));
    EXPECT_EQ(WaitForSingleObject(program_->Handle(), 1500), static_cast<DWORD>(WAIT_TIMEOUT))
        << "closing the meter ended the program";
    // Shown again, in the same place, by the tray's first item.
    RECT before{};
    GetWindowRect(meter_, &before);
    PostMessageW(meter_, WM_COMMAND, ID_TRAY_SHOW_MAIN_WINDOW, 0);
    EXPECT_TRUE(Eventually([&] { return IsWindowVisible(meter_) != FALSE; }));
    RECT after{};
    GetWindowRect(meter_, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    PostMessageW(meter_, WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_EQ(ExitCodeAfter(program_->Handle()), 0u);
}

TEST_F(DesktopProgram, MenuCommandsOpenTheProcessAndSocketsWindows) {
    Start();
    const struct {
        int command;
        const wchar_t* caption;
    } windows[] = {
        {ID_TRAY_SHOW_SOCKETS, L"Sockets information"},
        {ID_POPUP_SHOW_PROCESS, L"Processes internet traffic information"},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.command);
        // The process window exists from the end of the first tick on.
        HWND shown = nullptr;
        EXPECT_TRUE(Eventually([&] {
            PostMessageW(meter_, WM_COMMAND, w.command, 0);
            Sleep(200);
            shown = FindDialog(program_->Pid(), w.caption);
            return shown != nullptr && IsWindowVisible(shown);
        }));
        // Its close box hides it; the program runs on.
        PostMessageW(shown, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(Eventually([&] { return !IsWindowVisible(shown); }));
    }
    PostMessageW(meter_, WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_EQ(ExitCodeAfter(program_->Handle()), 0u);
}

TEST_F(DesktopProgram, EnterAndEscapeEndTheProgram) {
    for (const WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        SCOPED_TRACE(key);
        Start();
        SetForegroundWindow(meter_);
        PostMessageW(meter_, WM_KEYDOWN, key, 0);
        EXPECT_EQ(ExitCodeAfter(program_->Handle()), 0u);
    }
}

TEST_F(DesktopProgram, AboutBoxOffersTheReadme) {
    Start();
    PostMessageW(meter_, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = nullptr;
    ASSERT_TRUE(Eventually([&] {
        about = FindDialog(program_->Pid(), L"About Tallyvane");
        return about != nullptr && IsWindowVisible(about);  // initialised
    }));
    const std::wstring document = ControlText(about, 1000);
    EXPECT_TRUE(document.ends_with(L"\\README.md"))
        << std::string(document.begin(), document.end());
    EXPECT_EQ(GetFileAttributesW(document.c_str()) == INVALID_FILE_ATTRIBUTES, false)
        << "the README is not beside the program";
    PostMessageW(about, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(Eventually([&] { return !IsWindow(about); }));
}

TEST_F(DesktopProgram, SecondCopyIsRefused) {
    Start();
    test::Child second(L"\"" + ProgramPath() + L"\"");
    ASSERT_TRUE(second.Started());
    HWND box = nullptr;
    ASSERT_TRUE(Eventually([&] {
        box = FindDialog(second.Pid(), L"Tallyvane");
        return box != nullptr && IsWindowVisible(box);
    }));
    // The box says so; its OK ends the second copy with 1.
    EXPECT_NE(FindWindowExW(box, nullptr, L"Static", L"Tallyvane is runing."), nullptr);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(ExitCodeAfter(second.Handle()), 1u);
    EXPECT_EQ(WaitForSingleObject(program_->Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(DesktopCommandLine, VersionAndHelpAnswerOnStandardOutput) {
    const test::RunResult version = test::Run(L"\"" + ProgramPath() + L"\" --version");
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.output, std::string("tallyvane ") + TALLYVANE_VERSION + "\n");
    const test::RunResult help = test::Run(L"\"" + ProgramPath() + L"\" --help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_NE(help.output.find("Usage: tallyvane"), std::string::npos);
}

}  // namespace
}  // namespace tv
