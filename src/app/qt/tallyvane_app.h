// CTallyvaneApp: the program's start. Refuses a second copy, reads the
// settings, opens the application profile and runs the meter window; when
// the meter window ends, the program ends.
#pragma once

#include <QSettings>
#include <QString>
#include <QTimer>
#include <memory>

#include "base/config.h"
#include "base/localize.h"
#include "platform/platform.h"

namespace tv {

// The organisation and application names of the application profile.
inline constexpr const char* kProfileOrganisation = "应用程序向导生成的本地应用程序";
inline constexpr const char* kProfileApplication = "Tallyvane";
// The name of the single-instance guard.
inline constexpr const wchar_t* kInstanceLockName = L"CTallyvaneApp";

// The application profile: the program's own settings store (column widths of
// the lists live in its "ListCtrls" group).
std::unique_ptr<QSettings> OpenAppProfile();

class CTallyvaneDlg;

class CTallyvaneApp {
  public:
    // The platform is main's and must outlive the application.
    explicit CTallyvaneApp(Platform& platform);
    virtual ~CTallyvaneApp();
    // Runs the program; false in every case, after which the program ends.
    bool InitInstance();
    // The program's exit code after InitInstance: 0 once the meter has run,
    // kExitRefused when the start was refused or failed.
    int ExitCode() const { return m_exitCode; }

    static constexpr int kExitRefused = 1;

  protected:
    // A message box with an OK button, captioned with the application's name.
    virtual void ShowMessage(const QString& text);
    // Why the start failed: on standard error, in the log and in a box.
    void RefuseStart(const QString& boxText, const std::wstring& cause);
    // Constructs the meter window and runs it until it ends.
    virtual int RunMainWindow(const TallyvaneConfig& config, const Localizer& localizer);

    Platform& m_platform;

  private:
    // A termination request (SIGTERM, Ctrl+C) closes any modal box and ends
    // the meter like Exit, so that capture stops and the log is closed.
    void OnStopPoll();

    std::unique_ptr<QTimer> m_stopPoll;
    CTallyvaneDlg* m_pMainWnd = nullptr;
    int m_exitCode = 0;
};

}  // namespace tv
