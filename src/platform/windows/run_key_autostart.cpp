// "Start with the desktop" on Windows: the value "Tallyvane" under the user's
// Run key, holding the quoted path of the executable. Explorer's own switch
// (Task Manager's "Disable" on the Startup page) lives beside it, under
// Explorer\StartupApproved\Run: a value there whose first byte is odd turns
// the entry off without removing it, so it reads as off, and ticking the item
// again clears that switch.
#include <windows.h>

#include <vector>

#include "platform/windows/win_error.h"
#include "platform/windows/windows_services.h"

namespace tv::windows_os {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const wchar_t* kValueName = L"Tallyvane";

class RunKeyAutostart final : public AutostartService {
  public:
    RunKeyAutostart(Host& host, std::wstring runKey)
        : m_host(host),
          m_runKey(runKey.empty() ? kRunKey : std::move(runKey)),
          m_approvedKey(m_runKey == kRunKey ? std::wstring(kApprovedKey)
                                            : m_runKey + L"\\StartupApproved") {}

    bool Available() override { return true; }  // the user's hive is always there

    bool Enabled() override {
        DWORD type = 0;
        DWORD size = 0;
        if (::RegGetValueW(HKEY_CURRENT_USER, m_runKey.c_str(), kValueName,
                           RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, nullptr,
                           &size) != ERROR_SUCCESS ||
            size <= sizeof(wchar_t)) {
            return false;
        }
        std::vector<unsigned char> approved(12);
        DWORD approvedSize = static_cast<DWORD>(approved.size());
        if (::RegGetValueW(HKEY_CURRENT_USER, m_approvedKey.c_str(), kValueName, RRF_RT_REG_BINARY,
                           nullptr, approved.data(), &approvedSize) == ERROR_SUCCESS &&
            approvedSize > 0 && (approved[0] & 1) != 0) {
            return false;  // turned off in Task Manager
        }
        return true;
    }

    bool Enable(std::wstring& problem) override {
        const std::wstring command = L"\"" + m_host.ExecutablePath() + L"\"";
        const LSTATUS status = ::RegSetKeyValueW(
            HKEY_CURRENT_USER, m_runKey.c_str(), kValueName, REG_SZ, command.c_str(),
            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) {
            problem = Where() + L": " + ErrorText(static_cast<DWORD>(status));
            return false;
        }
        // An entry turned off in Task Manager is on again.
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, m_approvedKey.c_str(), kValueName);
        return true;
    }

    bool Disable(std::wstring& problem) override {
        const LSTATUS status =
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, m_runKey.c_str(), kValueName);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND &&
            status != ERROR_PATH_NOT_FOUND) {
            problem = Where() + L": " + ErrorText(static_cast<DWORD>(status));
            return false;
        }
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, m_approvedKey.c_str(), kValueName);
        return true;
    }

    std::wstring Where() override { return L"HKEY_CURRENT_USER\\" + m_runKey + L"\\" + kValueName; }

  private:
    Host& m_host;
    std::wstring m_runKey;
    std::wstring m_approvedKey;
};

}  // namespace

std::unique_ptr<AutostartService> CreateRunKeyAutostart(Host& host, std::wstring runKey) {
    return std::make_unique<RunKeyAutostart>(host, std::move(runKey));
}

}  // namespace tv::windows_os
