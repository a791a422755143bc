// The Windows host: the tick count, the module's path, the home directory
// rule, the system default locale and time zone, the owner-only named file
// mappings and file locks.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/wide_path.h"
#include "platform/windows/file_lock.h"
#include "platform/windows/file_mapping.h"
#include "platform/windows/home_dir.h"
#include "platform/windows/local_time_zone.h"
#include "platform/windows/win_error.h"
#include "platform/windows/windows_services.h"

namespace tv::windows_os {
namespace {

// Reads an environment variable, growing the buffer until the value fits; an unset variable and an
// empty one both give an empty result.
std::wstring EnvText(const wchar_t* name) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        const DWORD n =
            ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        // When the buffer is too small the call returns the size it needs, terminator included, so
        // only a result below the buffer size means the text was copied.
        if (n < buffer.size()) {
            return std::wstring(buffer.data(), n);
        }
        // n already counts the terminator, so the next call fits unless the variable changed
        // meanwhile.
        buffer.resize(n);
    }
}

// Whether the user may make files in dir: a file is made there and removed
// at once. (The folder's access list alone does not say it: inheritance,
// groups and the UAC token all weigh in.)
bool FolderWritable(const std::wstring& dir) {
    // The process id in the name keeps two instances probing the same folder at once from
    // colliding on CREATE_NEW.
    const std::wstring probe =
        dir + L"tallyvane-write-test-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    // CREATE_NEW fails instead of opening a file already there, and FILE_FLAG_DELETE_ON_CLOSE
    // removes the probe when the handle closes, so no file is left behind.
    HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The last error is left as the system set it; HomeDirProblem reads it through
        // LastErrorText.
        return false;
    }
    ::CloseHandle(file);
    return true;
}

class WindowsHost final : public Host {
  public:
    std::uint32_t TickCount() override { return ::GetTickCount(); }

    std::wstring ExecutablePath() override {
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            const DWORD n =
                ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (n == 0) {
                return {};
            }
            // A truncated path comes back as exactly the buffer size, so only a shorter result is
            // complete; otherwise the buffer doubles, 260 to 520 and so on.
            if (n < buffer.size()) {
                return std::wstring(buffer.data(), n);
            }
            buffer.resize(buffer.size() * 2);  // a long path: ask again
        }
    }

    // Creates the chosen folder and ignores any failure; HomeDirProblem takes the same steps and
    // says what went wrong.
    std::wstring HomeDir() override {
        const std::wstring dir = ChosenHomeDir();
        std::error_code error;
        std::filesystem::create_directories(WidePath(dir), error);
        return dir;
    }

    std::wstring HomeDirProblem() override {
        const std::wstring dir = ChosenHomeDir();
        std::error_code error;
        std::filesystem::create_directories(WidePath(dir), error);
        if (error) {
            return L"cannot create " + dir + L": " + ErrorText(static_cast<DWORD>(error.value()));
        }
        // The folder may already exist as a plain file, which create_directories does not report
        // as an error.
        if (!std::filesystem::is_directory(WidePath(dir), error)) {
            return dir + L" is not a folder";
        }
        if (!FolderWritable(dir)) {
            return L"cannot write in " + dir + L": " + LastErrorText();
        }
        return {};
    }

    std::uint32_t SystemDefaultLcid() override { return ::GetSystemDefaultLCID(); }

    const TimeZoneRule& LocalTimeZone() override { return m_timeZone; }

    FileLockAttempt TryLockFile(const std::wstring& path) override { return TryLockFileEx(path); }

    std::unique_ptr<SharedMemoryBlock> OpenSharedMemory(const std::wstring& name) override {
        return OpenUserFileMapping(name);
    }

    std::unique_ptr<SharedMemoryBlock> CreateSharedMemory(const std::wstring& name,
                                                          std::size_t size) override {
        return CreateUserFileMapping(name, size);
    }

  private:
    windows_os::LocalTimeZone m_timeZone;

    // TALLYVANE_HOME, when set, is the only input; otherwise the executable's folder, whether it
    // is writable, and LOCALAPPDATA go to ChooseHomeDir. Each call probes the disk again.
    std::wstring ChosenHomeDir() {
        HomeDirInputs inputs;
        inputs.explicitHome = EnvText(L"TALLYVANE_HOME");
        if (inputs.explicitHome.empty()) {
            const std::wstring exe = ExecutablePath();
            const std::size_t separator = exe.find_last_of(L"\\/");
            // separator > 0 skips a path whose only separator is its first character, which leaves
            // no folder name.
            if (separator != std::wstring::npos && separator > 0) {
                // The trailing separator is kept because FolderWritable appends the probe's file
                // name directly.
                inputs.executableDir = exe.substr(0, separator + 1);
                inputs.executableDirWritable = FolderWritable(inputs.executableDir);
            }
            inputs.localAppData = EnvText(L"LOCALAPPDATA");
        }
        return ChooseHomeDir(inputs);
    }
};

}  // namespace

std::unique_ptr<Host> CreateWindowsHost() {
    return std::make_unique<WindowsHost>();
}

}  // namespace tv::windows_os
