// The process and sockets windows on the desktop (under Wine with a display,
// through tests/app/win32/wine_desktop.sh): rows from a scripted engine and
// scripted socket tables, sorting by a click on a heading with the header's
// mark, the selection following its row, and "End Process" ending a real
// child process once the confirmation is answered.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/localize.h"
#include "meter/meter_snapshot.h"
#include "platform/system_platform.h"
#include "platform/windows/windows_test_support.h"
#include "process/process_info.h"
#include "process/win32/process_dlg.h"
#include "screen_picture.h"
#include "sockets/win32/socket_info_dlg.h"
#include "support/platform_over_fake.h"

namespace tv {
namespace {

// Runs the thread's messages (the windows are this thread's) until the
// predicate holds or the time is over.
template <typename Predicate>
bool PumpUntil(Predicate predicate, int timeoutMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
    return true;
}

std::wstring CellText(HWND list, int row, int column) {
    wchar_t text[256] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return text;
}

std::vector<std::wstring> Column(HWND list, int column) {
    std::vector<std::wstring> texts;
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row) {
        texts.push_back(CellText(list, row, column));
    }
    return texts;
}

int HeaderFormat(HWND list, int column) {
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    SendMessageW(header, HDM_GETITEMW, column, reinterpret_cast<LPARAM>(&item));
    return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
}

// A left click in the middle of a heading, as the mouse gives it.
void ClickHeading(HWND list, int column) {
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    RECT r{};
    SendMessageW(header, HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(&r));
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(header, WM_LBUTTONUP, 0, at);
}

int SelectedRow(HWND list) {
    return static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void SelectRow(HWND list, int row) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
}

ProcessInfo Traffic(const std::wstring& name, std::int64_t sent, std::int64_t received) {
    ProcessInfo info;
    info.strName = name;
    info.llSendBytes = sent;
    info.llRecvBytes = received;
    return info;
}

class ListWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display: run through tests/app/win32/wine_desktop.sh";
        }
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
    }
    Localizer localizer_;
};

TEST_F(ListWindows, ProcessWindowShowsTheRowsAndFollowsItsExecutable) {
    ProcessDlg dlg(localizer_);
    ASSERT_TRUE(dlg.Create(nullptr));
    dlg.ShowInFront();
    HWND list = dlg.List().Window();
    ProcessInfo unattributed = Traffic(kUnattributedName, 10, 20);
    dlg.RefreshList({Traffic(L"b.exe", 5000, 1), Traffic(L"a.exe", 100, 2)}, unattributed);
    // The executables in the engine's (name) order, then the unattributed row.
    EXPECT_EQ(Column(list, 0), (std::vector<std::wstring>{L"b.exe", L"a.exe", kUnattributedName}));
    EXPECT_EQ(CellText(list, 0, 1), L"5.000KB");
    // A click on "Send bytes" sorts by the quantity, with the header's mark;
    // a second click the other way.
    ClickHeading(list, 1);
    EXPECT_EQ(Column(list, 0), (std::vector<std::wstring>{kUnattributedName, L"a.exe", L"b.exe"}));
    EXPECT_EQ(HeaderFormat(list, 1), HDF_SORTUP);
    ClickHeading(list, 1);
    EXPECT_EQ(Column(list, 0), (std::vector<std::wstring>{L"b.exe", L"a.exe", kUnattributedName}));
    EXPECT_EQ(HeaderFormat(list, 1), HDF_SORTDOWN);
    EXPECT_EQ(HeaderFormat(list, 0), 0);
    // The README's picture, with the rows as they are now.
    PumpUntil([] { return false; }, 300);
    RECT window{};
    GetWindowRect(dlg.Window(), &window);
    const test::Picture picture = test::GrabScreen(window);
    EXPECT_GT(
        test::CountPixels(picture, RECT{0, 0, picture.width, picture.height}, test::Near(0xFFFFFF)),
        picture.width * 20);
    EXPECT_FALSE(test::SavePicture(picture, L"windows-process.png").empty());
    // The selection stays on a.exe when a bigger sender sorts in above it.
    SelectRow(list, 1);
    dlg.RefreshList(
        {Traffic(L"a.exe", 100, 2), Traffic(L"b.exe", 5000, 1), Traffic(L"c.exe", 9000, 1)},
        unattributed);
    ASSERT_EQ(Column(list, 0),
              (std::vector<std::wstring>{L"c.exe", L"b.exe", L"a.exe", kUnattributedName}));
    EXPECT_EQ(SelectedRow(list), 2);
    // Without unattributed traffic there is no such row.
    dlg.RefreshList({Traffic(L"a.exe", 100, 2)}, ProcessInfo{});
    EXPECT_EQ(Column(list, 0), (std::vector<std::wstring>{L"a.exe"}));
}

class SocketsWindow : public ListWindows {
  protected:
    void SetUp() override {
        ListWindows::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The scripted tables name real processes: the system's own list
        // and process control, so that "End Process" ends a real child.
        platform_.processes = &system_.ProcessList();
        platform_.control = &system_.Processes();
    }

    test::PlatformOverFake platform_;
    SystemPlatform system_;
};

TEST_F(SocketsWindow, SortsByAnyColumnAndEndsTheSelectedProcessAfterConfirmation) {
    test::Child child(L"\"" + test::BuildPath(TALLYVANE_TEST_HELPER_DIR) +
                      L"\\tv_waiting_child.exe\" 120");
    ASSERT_TRUE(child.Started());
    test::FakeSocketTables& tables = platform_.fake.tables;
    tables.AddTcp(40003, child.Pid());
    tables.AddUdp(40001, child.Pid());
    tables.AddTcp(40002, GetCurrentProcessId(), kTcpListen);

    SocketInfoDlg dlg(platform_, localizer_);
    ASSERT_TRUE(dlg.Create(nullptr));
    dlg.ShowInFront();
    HWND list = dlg.List().Window();
    dlg.RefreshSockets();
    ASSERT_TRUE(PumpUntil([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 3; }));
    EXPECT_EQ(Column(list, 0)[0], L"tv_waiting_child.exe");

    // "Local port" ascending, then descending, each with its mark.
    ClickHeading(list, 3);
    EXPECT_EQ(Column(list, 3), (std::vector<std::wstring>{L"40001", L"40002", L"40003"}));
    EXPECT_EQ(HeaderFormat(list, 3), HDF_SORTUP);
    ClickHeading(list, 3);
    EXPECT_EQ(Column(list, 3), (std::vector<std::wstring>{L"40003", L"40002", L"40001"}));
    EXPECT_EQ(HeaderFormat(list, 3), HDF_SORTDOWN);
    // "Protocol": the selection stays on its socket, then across a refresh
    // in which another socket sorts in before it.
    SelectRow(list, 0);  // TCP 40003
    ClickHeading(list, 1);
    EXPECT_EQ(HeaderFormat(list, 3), 0);
    ASSERT_NE(SelectedRow(list), -1);
    EXPECT_EQ(CellText(list, SelectedRow(list), 3), L"40003");
    tables.AddTcp(40000, GetCurrentProcessId());
    dlg.RefreshSockets();
    ASSERT_TRUE(PumpUntil([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 4; }));
    ASSERT_NE(SelectedRow(list), -1);
    EXPECT_EQ(CellText(list, SelectedRow(list), 3), L"40003");

    // "End Process" asks first; the answer OK ends the child.
    std::atomic<bool> answered{false};
    std::thread answer([&] {
        const DWORD me = GetCurrentProcessId();
        for (int i = 0; i < 300 && !answered; ++i) {
            HWND box = FindWindowW(L"#32770", localizer_.Localize(L"Confirmation").c_str());
            DWORD owner = 0;
            if (box != nullptr && GetWindowThreadProcessId(box, &owner) && owner == me) {
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                answered = true;
                return;
            }
            Sleep(50);
        }
    });
    SendMessageW(dlg.Window(), WM_COMMAND, MAKEWPARAM(1003, BN_CLICKED), 0);
    answered = true;
    answer.join();
    EXPECT_EQ(WaitForSingleObject(child.Handle(), 10000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the child was not ended";
}

}  // namespace
}  // namespace tv
