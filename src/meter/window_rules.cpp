#include "meter/window_rules.h"

#include <algorithm>

namespace tv {

int ClampTranslucency(int value) {
    return std::clamp(value, 0, 255);
}

CornerPlacement WorkAreaCorner(int workRight, int workBottom, int width, int height) {
    return CornerPlacement{workRight - width, workBottom - height};
}

std::wstring MenuItemKey(int command) {
    switch (command) {
        case ID_TRAY_SHOW_MAIN_WINDOW:
            return L"Show main Window";
        case ID_TRAY_SHOW_PROCESS:
        case ID_POPUP_SHOW_PROCESS:
            return L"Show proccess infomation";
        case ID_TRAY_SHOW_SOCKETS:
        case ID_POPUP_SHOW_SOCKETS:
            return L"Show sockets";
        case ID_TRAY_EXIT:
        case ID_POPUP_EXIT:
            return L"Exit";
        default:
            return {};
    }
}

}  // namespace tv
