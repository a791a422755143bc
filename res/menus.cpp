// Menus 129 (tray), 131 (meter context menu), 134 (sockets list) and 135
// (process list), and the string table.
#include "res/resources.h"

namespace tv::res {

// Built once as a function-local static, like the dialogs; each template holds one pop-up, and the
// script writes them in this order.
const std::vector<MenuTemplate>& AllMenus() {
    static const std::vector<MenuTemplate> menus = {
        {IDR_TRAY_MENU,
         L"Tray Menu",
         {{32771, L"Show Main Window"},
          {32775, L"Show proccess infomation"},
          {32781, L"Show sockets"},
          {32783, L"Usage history"},
          {32782, L"Start with the desktop"},
          {32772, L"Exit"}}},
        {IDR_POPUP_MENU,
         L"Popup Menu",
         {{32773, L"Show proccess infomation"},
          {32776, L"Show sockets"},
          {32784, L"Usage history"},
          {32774, L"Exit"}}},
        {IDR_SOCKETS_CONTEXT_MENU,
         L"SocketInfoCtrl_Context",
         {{32777, L"Refresh"}, {32778, L"Kill Process"}}},
        {IDR_PROCESS_CONTEXT_MENU, L"Process", {{32779, L"Kill process"}}},
    };
    return menus;
}

// Linear search by id; the icon's 128, for one, gives null.
const MenuTemplate* FindMenu(int id) {
    for (const MenuTemplate& menu : AllMenus()) {
        if (menu.id == id) {
            return &menu;
        }
    }
    return nullptr;
}

// Must list exactly the ids LoadString answers, since the string table is written from this list.
std::vector<int> AllStringIds() {
    return {IDS_ABOUTBOX};
}

std::wstring LoadString(int id) {
    if (id == IDS_ABOUTBOX) {
        return L"About Tallyvane(&A)...";
    }
    // Any other id, e.g. 100, gives an empty string.
    return {};
}

}  // namespace tv::res
