// Advisory file locks over LockFileEx: one holder per file across the user's
// processes, released by the system when the holder's handle closes or its
// process ends, so that a crashed holder never leaves a lock behind. A
// reparse point (a link another user planted) is not followed.
#include "platform/windows/file_lock.h"

#include <windows.h>

#include "platform/windows/win_error.h"

namespace tv::windows_os {
namespace {

class LockedHandle final : public HeldFileLock {
  public:
    explicit LockedHandle(HANDLE file) : m_file(file) {}
    ~LockedHandle() override { ::CloseHandle(m_file); }  // closing drops the lock
    LockedHandle(const LockedHandle&) = delete;
    LockedHandle& operator=(const LockedHandle&) = delete;

  private:
    HANDLE m_file;
};

}  // namespace

FileLockAttempt TryLockFileEx(const std::wstring& path) {
    FileLockAttempt attempt;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        attempt.problem = L"cannot open " + path + L": " + LastErrorText();
        return attempt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        ::CloseHandle(file);
        attempt.problem = path + L" is not a plain file";
        return attempt;
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            attempt.result = FileLockResult::kHeldByOther;
        } else {
            attempt.problem = L"cannot lock " + path + L": " + ErrorText(error);
        }
        return attempt;
    }
    attempt.result = FileLockResult::kAcquired;
    attempt.lock = std::make_unique<LockedHandle>(file);
    return attempt;
}

}  // namespace tv::windows_os
