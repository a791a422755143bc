// A window's scale: its monitor's dots per inch where the system gives them
// per window (Windows 10, per-monitor awareness), else the system's.
#pragma once

#include <windows.h>

namespace tv {

UINT WindowDpi(HWND hwnd);
// pixels at 100 % (96 dots per inch) at the window's scale.
int ScaledForWindow(HWND hwnd, int pixels);
// The small-icon size at the window's scale (16 pixels at 100 %).
int SmallIconSizeFor(HWND hwnd);

}  // namespace tv
