// Rules of the meter window that need no window system: its opacity, its
// starting corner, and the texts its menu items show.
#pragma once

#include <string>
#include <vector>

#include "meter/meter_snapshot.h"

namespace tv {

// Command numbers of the tray menu (129), the meter's context menu (131) and
// the About item.
enum MeterCommand : int {
    IDM_ABOUTBOX = 0x0010,
    ID_TRAY_SHOW_MAIN_WINDOW = 32771,
    ID_TRAY_EXIT = 32772,
    ID_POPUP_SHOW_PROCESS = 32773,
    ID_POPUP_EXIT = 32774,
    ID_TRAY_SHOW_PROCESS = 32775,
    ID_POPUP_SHOW_SOCKETS = 32776,
    ID_TRAY_SHOW_SOCKETS = 32781,
    ID_TRAY_START_WITH_DESKTOP = 32782,  // a check item: the user's autostart entry
    ID_TRAY_SHOW_HISTORY = 32783,
    ID_POPUP_SHOW_HISTORY = 32784,
};

// The "Translucency" setting as an alpha: below 0 is 0, above 255 is 255.
int ClampTranslucency(int value);

// Top-left corner that puts a window of the given outer size (frame included)
// against the right and bottom edges of a work area; right and bottom are
// exclusive edges.
struct CornerPlacement {
    int left = 0;
    int top = 0;
};
CornerPlacement WorkAreaCorner(int workRight, int workBottom, int width, int height);

// Where a popup menu opened "right-aligned at the cursor" goes: its right
// edge at the cursor and its top at the cursor; flipped to the other side
// where it would leave the screen, and kept on it.
struct MenuPlacement {
    int left = 0;
    int top = 0;
};
MenuPlacement RightAlignedMenu(int cursorX, int cursorY, int menuWidth, int menuHeight,
                               int screenLeft, int screenTop, int screenRight, int screenBottom);

// What the meter watches, as the terminal says it at its start:
// "Monitoring interface eth0, address 192.0.2.7, mask 255.255.255.0", then
// ", IPv6 2001:db8::7" for each IPv6 address watched (without an IPv4
// address: "Monitoring interface eth0, IPv6 2001:db8::7").
// Empty before the capture is set up.
std::wstring MonitoringText(const std::string& interfaceName, const std::wstring& address,
                            const std::wstring& mask,
                            const std::vector<std::wstring>& ipv6Addresses = {});
// The same for a tick: while no interface faces the Internet, the English
// kNoInterfaceText.
std::wstring MonitoringText(const MeterSnapshot& snapshot);

// The text passed to Localize for a menu command; the resource texts are
// replaced by these (note "Show main Window", spelled as the table spells it).
// Empty for a command that keeps its resource text.
std::wstring MenuItemKey(int command);

}  // namespace tv
