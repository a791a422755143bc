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
#include <tuple>

#include "meter/window_rules.h"
#include "platform/windows/windows_test_support.h"
#include "screen_picture.h"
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

// The miniature's grid lines are the panel's largest patch of that green (a
// task button's scaled icon may hold a few such pixels too): its columns in
// icon, and how many such pixels it has.
int MiniatureInPanel(const test::Picture& panelPicture, RECT& icon) {
    std::vector<int> columns(static_cast<std::size_t>(panelPicture.width), 0);
    for (int y = 0; y < panelPicture.height; ++y) {
        for (int x = 0; x < panelPicture.width; ++x) {
            columns[static_cast<std::size_t>(x)] += test::Near(test::kGrid)(panelPicture.At(x, y));
        }
    }
    int best = 0;
    for (int x = 0; x < panelPicture.width;) {
        if (columns[static_cast<std::size_t>(x)] == 0) {
            ++x;
            continue;
        }
        int end = x;
        int pixels = 0;
        while (end < panelPicture.width &&
               (columns[static_cast<std::size_t>(end)] > 0 ||
                (end + 1 < panelPicture.width && columns[static_cast<std::size_t>(end + 1)] > 0))) {
            pixels += columns[static_cast<std::size_t>(end)];
            ++end;
        }
        if (pixels > best) {
            best = pixels;
            icon = RECT{x, 0, end, panelPicture.height};
        }
        x = end;
    }
    return best;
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

RECT WindowRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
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
    void Start(const std::string& configIni = {}, const std::wstring& caption = L"Tallyvane") {
        if (!configIni.empty()) {
            home_.WriteFile("config.ini", configIni);
        }
        SetEnvironmentVariableW(L"TALLYVANE_HOME", home_.WideDir().c_str());
        program_ = std::make_unique<test::Child>(L"\"" + ProgramPath() + L"\"");
        ASSERT_TRUE(program_->Started());
        ASSERT_TRUE(Eventually([&] {
            meter_ = FindDialog(program_->Pid(), caption);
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

TEST_F(DesktopProgram, SpeaksChineseWhenTheSettingsSaySo) {
    Start("[System]\nLanguage=cn\n[Tallyvane]\nTranslucency=255\n", L"互联网流量表");
    EXPECT_EQ(ControlText(meter_, 1006), L"下行速率");
    EXPECT_EQ(ControlText(meter_, 1035), L"上行速率");
    Sleep(1500);
    const test::Picture picture = test::GrabScreen(WindowRect(meter_));
    const RECT all{0, 0, picture.width, picture.height};
    EXPECT_GE(test::CountPixels(picture, all, test::Near(test::kDown)), 20) << "no swatch";
    EXPECT_GE(test::CountPixels(picture, all, test::Near(test::kUp)), 20) << "no swatch";
    PostMessageW(meter_, WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_EQ(ExitCodeAfter(program_->Handle()), 0u);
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

// The display's scale as Wine takes it: the user's LogPixels, read when a
// program starts; put back as it was when the test ends.
class LogPixels {
  public:
    explicit LogPixels(DWORD dpi) {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key_, nullptr);
        DWORD size = sizeof old_;
        had_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr,
                                reinterpret_cast<BYTE*>(&old_), &size) == ERROR_SUCCESS;
        RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                       sizeof dpi);
    }
    ~LogPixels() {
        if (had_) {
            RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_),
                           sizeof old_);
        } else {
            RegDeleteValueW(key_, L"LogPixels");
        }
        RegCloseKey(key_);
    }
    LogPixels(const LogPixels&) = delete;
    LogPixels& operator=(const LogPixels&) = delete;

  private:
    HKEY key_ = nullptr;
    DWORD old_ = 0;
    bool had_ = false;
};

TEST_F(DesktopProgram, SizedForTheDisplaysScale) {
    int heightAt100 = 0;
    for (const int dpi : {96, 144, 192}) {
        SCOPED_TRACE(dpi);
        LogPixels scale(static_cast<DWORD>(dpi));
        Start();
        RECT client{};
        GetClientRect(meter_, &client);
        // The graph fills all but the label strip, 20 pixels at 100 %.
        RECT graph{};
        GetWindowRect(GetDlgItem(meter_, 1021), &graph);
        MapWindowPoints(nullptr, meter_, reinterpret_cast<POINT*>(&graph), 2);
        EXPECT_EQ(client.bottom - graph.bottom, MulDiv(20, dpi, 96));
        // The whole window grows with the scale.
        if (dpi == 96) {
            heightAt100 = client.bottom;
        } else {
            const double ratio = static_cast<double>(client.bottom) / heightAt100;
            EXPECT_NEAR(ratio, dpi / 96.0, 0.2);
        }
        PostMessageW(meter_, WM_COMMAND, ID_TRAY_EXIT, 0);
        EXPECT_EQ(ExitCodeAfter(program_->Handle()), 0u);
    }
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

void Click(int x, int y, DWORD down, DWORD up) {
    SetCursorPos(x, y);
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = down;
    inputs[1].mi.dwFlags = up;
    SendInput(2, inputs, sizeof(INPUT));
}

// The pictures of the README's Windows section, each checked for what it
// shows: the meter's graph and swatches, the two list windows, and the tray
// icon's miniature in the panel with its menu open after a real right click.
TEST_F(DesktopProgram, PicturesOfTheWindowsAndTheTrayMenu) {
    Start("[Tallyvane]\nTranslucency=255\n");
    Sleep(3500);  // a few ticks on the graph and the miniature
    const RECT meter = WindowRect(meter_);
    const test::Picture meterPicture = test::GrabScreen(meter);
    const RECT all{0, 0, meterPicture.width, meterPicture.height};
    EXPECT_GT(test::CountPixels(meterPicture, all, test::Near(test::kGrid)), 200) << "no grid";
    EXPECT_GT(test::CountPixels(meterPicture, all, test::Near(0)), 2000) << "no black graph";
    EXPECT_GE(test::CountPixels(meterPicture, all, test::Near(test::kDown)), 20) << "no swatch";
    EXPECT_GE(test::CountPixels(meterPicture, all, test::Near(test::kUp)), 20) << "no swatch";
    EXPECT_FALSE(test::SavePicture(meterPicture, L"windows-meter.png").empty());

    for (const auto& [command, caption, name] :
         {std::tuple{ID_TRAY_SHOW_PROCESS, L"Processes internet traffic information",
                     L"windows-process-live.png"},
          std::tuple{ID_TRAY_SHOW_SOCKETS, L"Sockets information", L"windows-sockets.png"}}) {
        HWND window = nullptr;
        ASSERT_TRUE(Eventually([&] {
            PostMessageW(meter_, WM_COMMAND, command, 0);
            Sleep(200);
            window = FindDialog(program_->Pid(), caption);
            return window != nullptr && IsWindowVisible(window);
        }));
        Sleep(2000);  // the sockets window's first read
        const test::Picture picture = test::GrabScreen(WindowRect(window));
        // Its list: headings and grid lines draw dark pixels on the white.
        const RECT inside{0, 0, picture.width, picture.height};
        EXPECT_GT(test::CountPixels(picture, inside, test::Near(0xFFFFFF)), picture.width * 20);
        EXPECT_GT(test::CountPixels(picture, inside,
                                    [](std::uint32_t p) {
                                        return ((p >> 16) & 0xFF) < 96 && ((p >> 8) & 0xFF) < 96 &&
                                               (p & 0xFF) < 96;
                                    }),
                  100);
        EXPECT_FALSE(test::SavePicture(picture, name).empty());
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(Eventually([&] { return !IsWindowVisible(window); }));
    }

    // The tray icon is the graph's miniature: its grid's green in the panel.
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(meter_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT panel{0, monitor.rcWork.bottom, width, height};
    // A tray that starts with a new Wine prefix docks the icon late and may
    // move it once more: the place is taken when two looks a moment apart
    // agree.
    RECT icon{0, 0, 0, 0};
    RECT before{0, 0, 0, 0};
    int best = 0;
    const bool settled = Eventually(
        [&] {
            Sleep(250);
            before = icon;
            best = MiniatureInPanel(test::GrabScreen(panel), icon);
            return best > 50 && icon.left == before.left && icon.right == before.right;
        },
        30000);
    EXPECT_TRUE(settled) << "no miniature settled in the panel's tray";
    EXPECT_GT(best, 50) << "no miniature in the panel's tray";
    ASSERT_LT(icon.left, icon.right) << "no miniature in the panel's tray";
    EXPECT_LE(icon.right - icon.left, 64);
    // A right click on it opens the tray menu at the cursor.
    Click(icon.left + (icon.right - icon.left) / 2, panel.top + (panel.bottom - panel.top) / 2,
          MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
    HWND menu = nullptr;
    EXPECT_TRUE(Eventually(
        [&] {
            menu = FindWindowW(L"#32768", nullptr);
            return menu != nullptr && IsWindowVisible(menu);
        },
        5000))
        << "no tray menu";
    if (menu != nullptr) {
        const RECT menuRect = WindowRect(menu);
        const RECT shot{std::min(menuRect.left, meter.left), std::min(menuRect.top, meter.top),
                        width, height};
        EXPECT_FALSE(test::SavePicture(test::GrabScreen(shot), L"windows-tray-menu.png").empty());
        // Its first item shows the meter; Escape closes it.
        INPUT escape[2] = {};
        escape[0].type = escape[1].type = INPUT_KEYBOARD;
        escape[0].ki.wVk = escape[1].ki.wVk = VK_ESCAPE;
        escape[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(2, escape, sizeof(INPUT));
        EXPECT_TRUE(Eventually([&] { return !IsWindowVisible(menu); }, 5000))
            << "Escape left the tray menu open";
        // Again, and a click on its third item, "Show sockets".
        Click(icon.left + (icon.right - icon.left) / 2, panel.top + (panel.bottom - panel.top) / 2,
              MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
        ASSERT_TRUE(Eventually(
            [&] {
                menu = FindWindowW(L"#32768", nullptr);
                return menu != nullptr && IsWindowVisible(menu);
            },
            5000));
        const RECT items = WindowRect(menu);
        const int itemHeight = (items.bottom - items.top) / 5;  // five items, no separator
        Click((items.left + items.right) / 2, items.top + itemHeight * 2 + itemHeight / 2,
              MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
        EXPECT_TRUE(Eventually(
            [&] {
                HWND sockets = FindDialog(program_->Pid(), L"Sockets information");
                return sockets != nullptr && IsWindowVisible(sockets);
            },
            5000))
            << "the tray menu's \"Show sockets\" did not show the sockets window";
    }
    PostMessageW(meter_, WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_EQ(ExitCodeAfter(program_->Handle()), 0u);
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
