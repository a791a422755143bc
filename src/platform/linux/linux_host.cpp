// The Linux host: boot-time ticks, /proc/self/exe, the home directory rule,
// the locale environment, the C library's time zone, POSIX shared memory and
// flock.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "base/locale_id.h"
#include "base/wide_text.h"
#include "platform/linux/file_lock.h"
#include "platform/linux/home_dir.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/local_time_zone.h"
#include "platform/linux/posix_shared_memory.h"

namespace tv {
namespace {

// An unset variable and an empty one both give an empty string.
std::string EnvText(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Creation errors are swallowed: the result only says whether dir is a directory afterwards.
bool EnsureDirectory(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    return std::filesystem::is_directory(dir, error);
}

class LinuxHost final : public Host {
  public:
    std::uint32_t TickCount() override {
        timespec now{};
        // CLOCK_BOOTTIME also counts time spent suspended; CLOCK_MONOTONIC is used where it fails.
        if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
            ::clock_gettime(CLOCK_MONOTONIC, &now);
        }
        // Cutting to 32 bits wraps every 2^32 ms, about 49.7 days, so 4294967296 ms after boot
        // reads 0 again.
        const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                        static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
        return static_cast<std::uint32_t>(ms);  // wraps like the Windows tick count
    }

    std::wstring ExecutablePath() override {
        std::vector<char> buffer(4096);
        for (;;) {
            // readlink neither NUL-terminates nor reports truncation, so a result that fills the
            // whole buffer may be cut; the buffer is then doubled and the link read again.
            const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0) {
                return {};
            }
            if (static_cast<std::size_t>(n) < buffer.size()) {
                std::string path(buffer.data(), static_cast<std::size_t>(n));
                // A replaced executable still names its old place.
                constexpr std::string_view kDeleted = " (deleted)";
                // For example, "/usr/bin/x (deleted)" becomes "/usr/bin/x".
                if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
                    path.resize(path.size() - kDeleted.size());
                }
                return FromUtf8(path);
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    std::wstring HomeDir() override {
        const std::string dir = ChosenHomeDir();
        // The outcome is ignored here; HomeDirProblem reports why the directory cannot be used.
        EnsureDirectory(dir);
        return FromUtf8(dir);
    }

    // Empty when the chosen directory exists, is a directory, and can be written to and entered;
    // otherwise one message from the first check that fails, in this order.
    std::wstring HomeDirProblem() override {
        const std::string dir = ChosenHomeDir();
        const std::wstring wide = FromUtf8(dir);
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        if (error) {
            return L"cannot create " + wide + L": " + FromUtf8(error.message());
        }
        struct stat info {};
        if (::stat(dir.c_str(), &info) != 0) {
            return L"cannot use " + wide + L": " + FromUtf8(std::strerror(errno));
        }
        if (!S_ISDIR(info.st_mode)) {
            return wide + L" is not a directory";
        }
        // W_OK and X_OK together: files must be created in it and reached through it.
        if (::access(dir.c_str(), W_OK | X_OK) != 0) {
            return L"cannot write in " + wide + L": " + FromUtf8(std::strerror(errno));
        }
        return {};
    }

    std::uint32_t SystemDefaultLcid() override {
        // Same precedence as the C library's message locale; the first nonempty value decides, and
        // later variables are not tried.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const std::string value = EnvText(name);
            if (!value.empty()) {
                return LcidFromLocaleName(value);
            }
        }
        return kLcidEnglishUs;
    }

    const TimeZoneRule& LocalTimeZone() override { return m_timeZone; }

    FileLockAttempt TryLockFile(const std::wstring& path) override {
        return linux_os::TryFlock(path);
    }

    std::unique_ptr<SharedMemoryBlock> OpenSharedMemory(const std::wstring& name) override {
        return OpenPosixSharedMemory(name);
    }

    std::unique_ptr<SharedMemoryBlock> CreateSharedMemory(const std::wstring& name,
                                                          std::size_t size) override {
        return CreatePosixSharedMemory(name, size);
    }

  private:
    // Returned by reference from LocalTimeZone, so it lives as long as the host.
    linux_os::LocalTimeZone m_timeZone;

    // A nonempty TALLYVANE_HOME is passed on alone. Otherwise ChooseHomeDir also gets the
    // executable's directory with a trailing slash, whether it is writable, whether
    // ../share/doc/tallyvane exists beside it, XDG_DATA_HOME and the user's home.
    std::string ChosenHomeDir() {
        HomeDirInputs inputs;
        inputs.explicitHome = EnvText("TALLYVANE_HOME");
        if (inputs.explicitHome.empty()) {
            const std::string exe = ToUtf8(ExecutablePath());
            const std::size_t slash = exe.find_last_of('/');
            // slash > 0 leaves out an executable at the root, such as /x, and the empty path given
            // when /proc/self/exe could not be read.
            if (slash != std::string::npos && slash > 0) {
                inputs.executableDir = exe.substr(0, slash + 1);
                inputs.executableDirWritable = ::access(inputs.executableDir.c_str(), W_OK) == 0;
                std::error_code error;
                inputs.executableInstalled = std::filesystem::is_directory(
                    inputs.executableDir + "../share/doc/tallyvane", error);
            }
            inputs.xdgDataHome = EnvText("XDG_DATA_HOME");
            inputs.userHome = UserHome();
        }
        return ChooseHomeDir(inputs);
    }
};

}  // namespace

namespace linux_os {

std::unique_ptr<Host> CreateLinuxHost() {
    return std::make_unique<LinuxHost>();
}

}  // namespace linux_os

}  // namespace tv
