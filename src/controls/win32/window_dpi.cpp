/*
 * Gives the DPI of a window and sizes derived from it. The per-window functions are looked up in
 * user32 when first used, and the code falls back to the system-wide DPI of the screen when they
 * are not available.
 */
#include "controls/win32/window_dpi.h"

namespace tv {
namespace {

// Looked up at run time: Windows 7 and 8 have neither.
template <typename Function>
Function User32(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

UINT WindowDpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // The lookup happens once, at the first call.
    static const auto getDpiForWindow = User32<GetDpiForWindowFn>("GetDpiForWindow");
    if (getDpiForWindow != nullptr) {
        // A result of 0 falls through to the screen's DPI.
        if (const UINT dpi = getDpiForWindow(hwnd); dpi != 0) {
            return dpi;
        }
    }
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    // The screen's DPI, or 96 when the device reports none.
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

int ScaledForWindow(HWND hwnd, int pixels) {
    // Example: 16 pixels at 144 DPI become 24.
    return MulDiv(pixels, static_cast<int>(WindowDpi(hwnd)), 96);
}

int SmallIconSizeFor(HWND hwnd) {
    using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
    static const auto metricsForDpi = User32<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
    if (metricsForDpi != nullptr) {
        return metricsForDpi(SM_CXSMICON, WindowDpi(hwnd));
    }
    return GetSystemMetrics(SM_CXSMICON);
}

}  // namespace tv
