/*
 * Shows a modal About box whose button 1000 carries the path of README.md beside the program and
 * opens it with the shell's default action. ShowAboutBox keeps an AboutState on its own stack and
 * passes its address as the dialog's init parameter; AboutProc stores that address with the window
 * at WM_INITDIALOG and reads it back on each button press. The state lives as long as
 * DialogBoxParamW runs, which is while the box is open.
 */
#include "meter/win32/about_dlg.h"

#include <shellapi.h>

#include "log/log.h"
#include "res/resources.h"

namespace tv {
namespace {

constexpr int kAddressButton = 1000;

struct AboutState {
    std::wstring document;
};

INT_PTR CALLBACK AboutProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            // Keeps the state's address with the window so later WM_COMMAND messages can reach the
            // document path.
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            const auto* state = reinterpret_cast<const AboutState*>(lParam);
            SetDlgItemTextW(hwnd, kAddressButton, state->document.c_str());
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                case IDCANCEL:
                    // The button id becomes DialogBoxParamW's return value.
                    EndDialog(hwnd, LOWORD(wParam));
                    return TRUE;
                case kAddressButton: {
                    const auto* state =
                        reinterpret_cast<const AboutState*>(GetWindowLongPtrW(hwnd, DWLP_USER));
                    const auto result = reinterpret_cast<INT_PTR>(
                        ShellExecuteW(nullptr, nullptr, state->document.c_str(), nullptr, nullptr,
                                      SW_SHOWNORMAL));
                    // ShellExecuteW reports failure as a value of 32 or less; the value is logged
                    // and the user gets a warning box.
                    if (result <= 32) {
                        LogWarning(L"%ls could not be opened (%ld)", state->document.c_str(),
                                   static_cast<long>(result));
                        MessageBoxW(hwnd,
                                    (state->document + L"\n\n" + L"could not be opened.").c_str(),
                                    L"Tallyvane", MB_OK | MB_ICONWARNING);
                    }
                    return TRUE;  // the box stays open
                }
                default:
                    // FALSE leaves any other command to the default dialog handling.
                    return FALSE;
            }
        default:
            return FALSE;
    }
}

}  // namespace

std::wstring AboutDocumentPath(const std::wstring& moduleDir) {
    return moduleDir + L"README.md";
}

void ShowAboutBox(HWND owner, const std::wstring& moduleDir) {
    AboutState state{AboutDocumentPath(moduleDir)};
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(res::IDD_ABOUTBOX), owner,
                    &AboutProc, reinterpret_cast<LPARAM>(&state));
}

}  // namespace tv
