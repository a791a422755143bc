/*
 * Computes the meter window's rules that need no window system: clamping the translucency setting
 * to an alpha, placing the window in a work-area corner, keeping a cursor-anchored popup menu on
 * screen, building the monitoring status line, and mapping menu commands to the keys passed to
 * Localize. The functions share no state; the snapshot overload of MonitoringText only picks
 * between the no-interface text and the field overload.
 */
#include "meter/window_rules.h"

#include <algorithm>

#include "base/wide_text.h"

namespace tv {

int ClampTranslucency(int value) {
    return std::clamp(value, 0, 255);
}

CornerPlacement WorkAreaCorner(int workRight, int workBottom, int width, int height) {
    // No clamping: with right 1920, bottom 1040 and a 200x60 window the corner is (1720, 980), and
    // a window larger than the work area gets a corner left of or above it.
    return CornerPlacement{workRight - width, workBottom - height};
}

MenuPlacement RightAlignedMenu(int cursorX, int cursorY, int menuWidth, int menuHeight,
                               int screenLeft, int screenTop, int screenRight, int screenBottom) {
    // Example on a 1920x1080 screen, cursor (100, 500), menu 300x200: left would be -200, so it
    // opens at 100; 500+200 fits, so top stays 500.
    MenuPlacement at{cursorX - menuWidth, cursorY};
    if (at.left < screenLeft) {
        at.left = cursorX;  // no room on the left: open to the right
    }
    if (at.top + menuHeight > screenBottom) {
        at.top = cursorY - menuHeight;  // no room below: open upwards
    }
    // Where the menu is wider than the screen, screenRight - menuWidth falls below screenLeft and
    // the outer max puts the menu at screenLeft.
    at.left = std::max(screenLeft, std::min(at.left, screenRight - menuWidth));
    at.top = std::max(screenTop, std::min(at.top, screenBottom - menuHeight));
    return at;
}

std::wstring MonitoringText(const std::string& interfaceName, const std::wstring& address,
                            const std::wstring& mask,
                            const std::vector<std::wstring>& ipv6Addresses) {
    if (interfaceName.empty()) {
        return {};
    }
    // Only the interface name arrives as UTF-8 and is converted; the addresses are already wide.
    std::wstring text = L"Monitoring interface " + FromUtf8(interfaceName);
    if (!address.empty()) {
        text += L", address " + address + L", mask " + mask;
    }
    for (const std::wstring& ipv6 : ipv6Addresses) {
        text += L", IPv6 " + ipv6;
    }
    return text;
}

std::wstring MonitoringText(const MeterSnapshot& snapshot) {
    // The state is checked before the name, so the no-interface text wins even when the snapshot
    // still carries an interface name.
    if (snapshot.captureState == CaptureState::kNoInterface) {
        return kNoInterfaceText;
    }
    return MonitoringText(snapshot.interfaceName, snapshot.address, snapshot.mask,
                          snapshot.ipv6Addresses);
}

std::wstring MenuItemKey(int command) {
    // A tray item and its popup twin share one key; IDM_ABOUTBOX and any unknown command fall to
    // the empty default.
    switch (command) {
        case ID_TRAY_SHOW_MAIN_WINDOW:
            return L"Show main Window";
        case ID_TRAY_SHOW_PROCESS:
        case ID_POPUP_SHOW_PROCESS:
            return L"Show proccess infomation";
        case ID_TRAY_SHOW_SOCKETS:
        case ID_POPUP_SHOW_SOCKETS:
            return L"Show sockets";
        case ID_TRAY_START_WITH_DESKTOP:
            return L"Start with the desktop";
        case ID_TRAY_SHOW_HISTORY:
        case ID_POPUP_SHOW_HISTORY:
            return L"Usage history";
        case ID_TRAY_EXIT:
        case ID_POPUP_EXIT:
            return L"Exit";
        default:
            return {};
    }
}

}  // namespace tv
