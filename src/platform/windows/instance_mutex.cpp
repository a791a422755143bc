// The single-instance guard on Windows: a named mutex in the user's session
// ("Local\"), made not owned; its handle stays open for the life of the
// process, and the system closes it when the process ends.
#include <windows.h>

#include "platform/windows/win_error.h"
#include "platform/windows/windows_services.h"

namespace tv::windows_os {

InstanceLockResult AcquireInstanceMutex(const std::wstring& name, std::wstring& problem) {
    if (name.empty() || name.find(L'\\') != std::wstring::npos) {
        problem = L"the lock name \"" + name + L"\" is not a mutex name";
        return InstanceLockResult::kFailed;
    }
    const std::wstring objectName = L"Local\\" + name;
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, objectName.c_str());
    const DWORD error = ::GetLastError();
    if (mutex == nullptr) {
        problem = L"cannot create the mutex " + objectName + L": " + ErrorText(error);
        return InstanceLockResult::kFailed;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return InstanceLockResult::kAlreadyRunning;
    }
    return InstanceLockResult::kAcquired;  // the handle stays open on purpose
}

}  // namespace tv::windows_os
