// The meter window's tray icon and menus: the icon is the graph's miniature,
// drawn at every tick into a DIB section of the size the shell asks for at
// the monitor's scale, with the two speed lines as its tooltip.
#include <algorithm>
#include <cwchar>
#include <vector>

#include "controls/win32/window_dpi.h"
#include "log/log.h"
#include "meter/win32/tallyvane_dlg.h"
#include "meter/window_rules.h"
#include "res/resources.h"

namespace tv {
namespace {

NOTIFYICONDATAW TrayData(HWND hwnd) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = CTallyvaneDlg::TRAY_ICON_ID;
    return data;
}

void CopyTip(NOTIFYICONDATAW& data, const std::wstring& tip) {
    const std::size_t n = std::min(tip.size(), std::size(data.szTip) - 1);
    std::wmemcpy(data.szTip, tip.c_str(), n);
    data.szTip[n] = L'\0';
}

}  // namespace

HMENU CTallyvaneDlg::LoadPopup(int menuId) const {
    HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(menuId));
    if (bar == nullptr) {
        return nullptr;
    }
    HMENU popup = GetSubMenu(bar, 0);
    RemoveMenu(bar, 0, MF_BYPOSITION);  // the popup is the caller's now
    DestroyMenu(bar);
    if (popup == nullptr) {
        return nullptr;
    }
    for (int i = 0, n = GetMenuItemCount(popup); i < n; ++i) {
        const UINT command = GetMenuItemID(popup, i);
        // Windows' own name for the start with the user's session.
        const std::wstring key = command == ID_TRAY_START_WITH_DESKTOP
                                     ? std::wstring(L"Start with Windows")
                                     : MenuItemKey(static_cast<int>(command));
        if (!key.empty()) {
            const std::wstring text = m_localizer.Localize(key);
            ModifyMenuW(popup, command, MF_BYCOMMAND | MF_STRING, command, text.c_str());
        }
    }
    return popup;
}

void CTallyvaneDlg::AddTrayIcon() {
    if (m_uTaskbarCreated == 0) {
        m_uTaskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
        // Also when the program runs with more rights than Explorer.
        ChangeWindowMessageFilterEx(m_hWnd, m_uTaskbarCreated, MSGFLT_ALLOW, nullptr);
    }
    NOTIFYICONDATAW data = TrayData(m_hWnd);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_TRAYNOTIFY;
    data.hIcon = m_hTrayIcon != nullptr ? m_hTrayIcon : m_hSmallIcon;
    CopyTip(data, m_strTooltip.empty() ? m_localizer.Localize(L"Tallyvane") : m_strTooltip);
    // The shell also announces itself again when only the task bar's scale
    // changed: the icon is then still there, and is brought up to date.
    m_bTrayAdded =
        Shell_NotifyIconW(NIM_ADD, &data) != FALSE || Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    if (!m_bTrayAdded) {
        LogWarning(L"The tray icon could not be added (no notification area yet)");
    }
}

HICON CTallyvaneDlg::MakeMiniatureIcon() {
    const int size = SmallIconSizeFor(m_hWnd);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;  // top down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (picture == nullptr) {
        return nullptr;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, picture);
    m_graph.DrawMiniature(dc, size);
    GdiFlush();
    SelectObject(dc, old);
    DeleteDC(dc);
    // GDI leaves the alpha at 0: every pixel is opaque.
    auto* pixels = static_cast<std::uint32_t*>(bits);
    for (int i = 0; i < size * size; ++i) {
        pixels[i] |= 0xFF000000u;
    }
    const std::vector<std::uint8_t> clear(static_cast<std::size_t>((size + 15) / 16 * 2) * size, 0);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, clear.data());
    ICONINFO icon{TRUE, 0, 0, mask, picture};
    HICON result = CreateIconIndirect(&icon);
    DeleteObject(mask);
    DeleteObject(picture);
    return result;
}

void CTallyvaneDlg::UpdateTrayIcon(const std::wstring& tooltip) {
    HICON icon = MakeMiniatureIcon();
    NOTIFYICONDATAW data = TrayData(m_hWnd);
    data.uFlags = NIF_TIP | (icon != nullptr ? NIF_ICON : 0);
    data.hIcon = icon;
    CopyTip(data, tooltip);
    if (m_bTrayAdded && !Shell_NotifyIconW(NIM_MODIFY, &data)) {
        m_bTrayAdded = false;
    }
    if (icon != nullptr) {
        if (m_hTrayIcon != nullptr) {
            DestroyIcon(m_hTrayIcon);
        }
        m_hTrayIcon = icon;
    }
    if (!m_bTrayAdded) {
        AddTrayIcon();  // a notification area that came late
    }
}

void CTallyvaneDlg::RemoveTrayIcon() {
    if (!m_bTrayAdded) {
        return;
    }
    NOTIFYICONDATAW data = TrayData(m_hWnd);
    Shell_NotifyIconW(NIM_DELETE, &data);
    m_bTrayAdded = false;
}

void CTallyvaneDlg::OnTrayNotify(LPARAM event) {
    switch (LOWORD(event)) {
        case WM_LBUTTONUP:
            OnShowMainWindow();
            break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            ShowTrayMenu();
            break;
        default:
            break;
    }
}

void CTallyvaneDlg::ShowTrayMenu() {
    HMENU popup = LoadPopup(res::IDR_TRAY_MENU);
    if (popup == nullptr) {
        MessageBoxW(m_hWnd, m_localizer.Localize(L"找不到资源菜单！").c_str(),
                    m_localizer.Localize(L"Tallyvane").c_str(), MB_OK);
        return;
    }
    // "Start with Windows" shows the Run value as it is now.
    AutostartService& autostart = m_platform.Autostart();
    EnableMenuItem(popup, ID_TRAY_START_WITH_DESKTOP,
                   MF_BYCOMMAND | (autostart.Available() ? MF_ENABLED : MF_GRAYED));
    CheckMenuItem(popup, ID_TRAY_START_WITH_DESKTOP,
                  MF_BYCOMMAND | (autostart.Enabled() ? MF_CHECKED : MF_UNCHECKED));
    POINT cursor{};
    GetCursorPos(&cursor);
    // The menu closes when the user clicks elsewhere only if the window is
    // in front; the posted message lets it close at once when chosen twice.
    SetForegroundWindow(m_hWnd);
    // The chosen command runs once the menu has closed, not inside its loop.
    const auto command = static_cast<UINT>(
        TrackPopupMenuEx(popup, TPM_RIGHTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                         cursor.x, cursor.y, m_hWnd, nullptr));
    PostMessageW(m_hWnd, WM_NULL, 0, 0);
    DestroyMenu(popup);
    if (command != 0) {
        OnCommand(static_cast<int>(command));
    }
}

}  // namespace tv
