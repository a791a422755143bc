// tallyvane.exe: the desktop meter on Windows. The composition root: the
// platform and the logger are built here once and handed to the meter
// window, which runs until the program ends.
#include <windows.h>

#include <shellapi.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "app/win32/command_line.h"
#include "base/config.h"
#include "base/display_language.h"
#include "base/localize.h"
#include "base/wide_text.h"
#include "log/log.h"
#include "log/logger.h"
#include "meter/win32/tallyvane_dlg.h"
#include "platform/system_platform.h"

namespace {

constexpr int kExitRefused = 1;
// The name of the single-instance guard.
constexpr const wchar_t* kInstanceLockName = L"CTallyvaneApp";

std::vector<std::wstring> Arguments() {
    std::vector<std::wstring> arguments;
    int count = 0;
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count); argv != nullptr) {
        arguments.assign(argv, argv + count);
        LocalFree(argv);
    }
    return arguments;
}

void ShowMessage(const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), L"Tallyvane", MB_OK);
}

int RefuseStart(const std::wstring& boxText, const std::wstring& cause) {
    tv::LogError(L"%ls", cause.c_str());
    ShowMessage(boxText);
    return kExitRefused;
}

}  // namespace

int main() {
    // Answered without a window, a settings folder or a log.
    if (const tv::DesktopAnswer answer = tv::ReadDesktopCommandLine(Arguments()); answer.answered) {
        tv::WriteDesktopAnswer(answer.text);
        return 0;
    }
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    tv::SystemPlatform platform;
    if (std::wstring problem; !platform.LowerPrivileges(problem)) {
        ShowMessage(L"Tallyvane: " + problem);
    }
    // Ctrl+C, Ctrl+Break and the end of a console it was started from.
    platform.InstallStopRequestHandlers();
    // The logger runs before anything else logs and stops last.
    tv::LoggerScope logger(platform.GetHost());
    tv::Host& host = platform.GetHost();
    // The settings and logs need their folder; there is no sound place to
    // put them instead, so the user is told where and why.
    if (const std::wstring problem = host.HomeDirProblem(); !problem.empty()) {
        const std::wstring cause = L"cannot keep the settings and logs: " + problem +
                                   L". Set TALLYVANE_HOME to a folder you can write to.";
        return RefuseStart(L"Tallyvane " + cause, cause);
    }
    // One copy at a time.
    std::wstring problem;
    switch (platform.AcquireInstanceLock(kInstanceLockName, problem)) {
        case tv::InstanceLockResult::kFailed:
            return RefuseStart(L"InitInstance failed.\n\n" + problem,
                               L"InitInstance failed: " + problem);
        case tv::InstanceLockResult::kAlreadyRunning:
            ShowMessage(L"Tallyvane is runing.");
            return kExitRefused;
        case tv::InstanceLockResult::kAcquired:
            break;
    }
    const tv::TallyvaneConfig config = tv::GetConfig(host.HomeDir(), host.ExecutablePath());
    const tv::Localizer localizer(
        tv::ResolveDisplayLanguage(config.m_strLanguage, host.SystemDefaultLcid()));
    tv::CTallyvaneDlg dlg(platform, config, localizer);
    if (dlg.DoModal() < 0) {
        return RefuseStart(L"Tallyvane: the meter window could not be created.",
                           L"the meter window could not be created");
    }
    return 0;
}
