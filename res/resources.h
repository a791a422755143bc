// The program's resources as data: dialog templates (positions and sizes in
// dialog units), menus, the string table and the application icon. Numbers are
// the ones the windows and their commands use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tv::res {

// Window and control style bits, with the values the templates were written in.
enum StyleBits : std::uint32_t {
    kPopup = 0x80000000u,
    kChild = 0x40000000u,
    kVisible = 0x10000000u,
    kCaption = 0x00C00000u,
    kBorder = 0x00800000u,
    kSysMenu = 0x00080000u,
    kThickFrame = 0x00040000u,
    kGroup = 0x00020000u,
    kTabStop = 0x00010000u,
    kModalFrame = 0x00000080u,
    kSetFont = 0x00000040u,
    kFixedSys = 0x00000008u,
    // static controls
    kLeft = 0x00000000u,
    kNotify = 0x00000100u,
    kWordEllipsis = 0x0000C000u,
    // list views
    kReport = 0x00000001u,
    kSingleSelection = 0x00000004u,
    kAlignLeft = 0x00000800u,
};

enum ExStyleBits : std::uint32_t {
    kExTransparent = 0x00000020u,
    kExClientEdge = 0x00000200u,
    kExStaticEdge = 0x00020000u,
    kExAppWindow = 0x00040000u,
};

enum class ControlKind {
    kStatic,
    kIcon,
    kPushButton,
    kDefaultPushButton,
    kCheckBox,
    kListView,
    kDropDownList,  // a combo box whose list the user picks from (no typing)
};

struct ControlTemplate {
    int id = 0;
    ControlKind kind = ControlKind::kStatic;
    std::wstring text;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
};

struct DialogTemplate {
    int id = 0;
    int cx = 0, cy = 0;  // dialog units
    std::wstring caption;
    std::wstring fontFace;
    int fontPoints = 0;
    std::uint32_t style = 0;
    std::uint32_t exStyle = 0;
    std::vector<ControlTemplate> controls;
};

struct MenuItem {
    int command = 0;
    std::wstring text;
};

struct MenuTemplate {
    int id = 0;
    std::wstring popupTitle;  // the menu's single pop-up
    std::vector<MenuItem> items;
};

// Resource numbers.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_TALLYVANE_DIALOG = 102;
constexpr int IDD_PROCESS_DIALOG = 130;
constexpr int IDD_SOCKETS_DIALOG = 132;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDR_MAINFRAME = 128;
constexpr int IDR_TRAY_MENU = 129;
constexpr int IDR_POPUP_MENU = 131;
constexpr int IDR_SOCKETS_CONTEXT_MENU = 134;
constexpr int IDR_PROCESS_CONTEXT_MENU = 135;
constexpr int IDD_HISTORY_DIALOG = 136;

// Null when there is no such resource.
const DialogTemplate* FindDialog(int id);
const MenuTemplate* FindMenu(int id);
// Empty when there is no such string.
std::wstring LoadString(int id);

// Every dialog, menu and string, for writing them out as a resource script.
const std::vector<DialogTemplate>& AllDialogs();
const std::vector<MenuTemplate>& AllMenus();
std::vector<int> AllStringIds();

// The application icon (resource 128) drawn at size x size pixels (16, 32
// and 48 are the sizes it ships in): premultiplied-free ARGB, row by row
// from the top.
std::vector<std::uint32_t> DrawApplicationIcon(int size);

}  // namespace tv::res
