// Dialog templates 100 (About), 102 (meter), 130 (process traffic), 132
// (sockets) and 136 (usage history).
#include "res/resources.h"

namespace tv::res {
namespace {

// Used by the meter dialog's labels; kGroup starts a new group at each of them.
constexpr std::uint32_t kStaticStyle = kChild | kVisible | kGroup;
// Buttons and the history dialog's drop-down take tab stops; the About box's Ok adds kGroup.
constexpr std::uint32_t kButtonStyle = kChild | kVisible | kTabStop;

}  // namespace

// Built once on first call as a function-local static and never changed, so references and the
// pointers FindDialog hands out stay valid for the program's life. Each initialiser follows the
// field order of DialogTemplate (id, cx, cy, caption, font face, points, style, exStyle, controls)
// and of ControlTemplate (id, kind, text, x, y, cx, cy, style, exStyle), so reordering those
// fields would shift these values without a compile error. The resource script writes the dialogs
// in this order.
const std::vector<DialogTemplate>& AllDialogs() {
    static const std::vector<DialogTemplate> dialogs = {
        {IDD_ABOUTBOX,
         235,
         78,
         L"About Tallyvane",
         L"宋体",
         9,
         kPopup | kCaption | kSysMenu | kModalFrame | kSetFont,
         0,
         {
             {IDR_MAINFRAME, ControlKind::kIcon, L"", 11, 17, 20, 20, kChild | kVisible, 0},
             {-1, ControlKind::kStatic, L"Tallyvane V1.4.6", 39, 10, 119, 8,
              kChild | kVisible | kLeft, 0},
             {-1, ControlKind::kStatic, L"Internet traffic meter for the desktop.", 39, 23, 180, 16,
              kChild | kVisible | kLeft, 0},
             {-1, ControlKind::kStatic, L"Made by the Tallyvane developers.", 39, 44, 180, 8,
              kChild | kVisible | kLeft, 0},
             {1, ControlKind::kDefaultPushButton, L"Ok", 178, 7, 50, 16, kButtonStyle | kGroup, 0},
             {1000, ControlKind::kPushButton, L"README.md", 37, 57, 191, 14, kButtonStyle, 0},
         }},
        {IDD_TALLYVANE_DIALOG,
         265,
         113,
         L"Tallyvane",
         L"宋体",
         9,
         kPopup | kVisible | kCaption | kSysMenu | kThickFrame | kSetFont,
         kExAppWindow,
         {
             {1021, ControlKind::kStatic, L"Static", 0, 0, 265, 99,
              kStaticStyle | kNotify | kWordEllipsis,
              kExStaticEdge | kExClientEdge | kExTransparent},
             {1006, ControlKind::kStatic, L"Down Speed", 13, 103, 47, 8, kStaticStyle | kLeft,
              kExTransparent},
             {1035, ControlKind::kStatic, L"Up Speed", 149, 103, 38, 8, kStaticStyle | kLeft,
              kExTransparent},
             {1002, ControlKind::kStatic, L"0KB/S", 67, 103, 39, 8, kStaticStyle | kLeft,
              kExTransparent},
             {1003, ControlKind::kStatic, L"0KB/S", 190, 103, 51, 8, kStaticStyle | kLeft,
              kExTransparent},
             {1004, ControlKind::kStatic, L"", 3, 103, 8, 8, kStaticStyle | kLeft | kBorder,
              kExTransparent},
             {1005, ControlKind::kStatic, L"", 138, 103, 8, 8, kStaticStyle | kLeft | kBorder,
              kExTransparent},
         }},
        {IDD_PROCESS_DIALOG,
         439,
         268,
         L"Processes internet traffic information",
         L"MS Shell Dlg",
         8,
         kPopup | kCaption | kSysMenu | kModalFrame | kSetFont,
         0,
         {
             {1001, ControlKind::kListView, L"", 7, 7, 425, 254,
              kChild | kVisible | kBorder | kTabStop | kReport | kAlignLeft, 0},
         }},
        {IDD_SOCKETS_DIALOG,
         453,
         295,
         L"Sockets information",
         L"MS Shell Dlg",
         8,
         kPopup | kCaption | kSysMenu | kModalFrame | kSetFont | kFixedSys,
         0,
         {
             {1001, ControlKind::kListView, L"", 7, 7, 439, 264,
              kChild | kVisible | kBorder | kTabStop | kReport | kSingleSelection | kAlignLeft, 0},
             {1002, ControlKind::kPushButton, L"Refresh", 329, 274, 54, 14, kButtonStyle, 0},
             {1003, ControlKind::kPushButton, L"End Process", 384, 274, 62, 14, kButtonStyle, 0},
             {1004, ControlKind::kCheckBox, L"Auto refresh", 7, 278, 57, 10, kButtonStyle, 0},
         }},
        {IDD_HISTORY_DIALOG,
         420,
         300,
         L"Usage history",
         L"MS Shell Dlg",
         8,
         kPopup | kCaption | kSysMenu | kModalFrame | kSetFont,
         0,
         {
             // The month shown, and what the month, the week and today used
             // (and why nothing is recorded).
             {1001, ControlKind::kDropDownList, L"", 7, 7, 110, 14, kButtonStyle, 0},
             {1002, ControlKind::kStatic, L"", 124, 5, 289, 27, kChild | kVisible | kLeft, 0},
             // The chart of the month's days.
             {1003, ControlKind::kStatic, L"", 7, 35, 406, 113, kChild | kVisible, kExStaticEdge},
             // The executables of the month, or of the day picked in the chart.
             {1004, ControlKind::kStatic, L"Executables", 7, 155, 280, 10,
              kChild | kVisible | kLeft, 0},
             {1005, ControlKind::kPushButton, L"Whole month", 343, 152, 70, 14, kButtonStyle, 0},
             {1006, ControlKind::kListView, L"", 7, 169, 406, 124,
              kChild | kVisible | kBorder | kTabStop | kReport | kSingleSelection | kAlignLeft, 0},
         }},
    };
    // Each call returns the same vector.
    return dialogs;
}

// A linear search that returns the first dialog with the id; the ids in the list are distinct, and
// one that is not a dialog, such as the string id 101, gives null.
const DialogTemplate* FindDialog(int id) {
    for (const DialogTemplate& dialog : AllDialogs()) {
        if (dialog.id == id) {
            // Points into the static vector, so the caller must not free it.
            return &dialog;
        }
    }
    return nullptr;
}

}  // namespace tv::res
