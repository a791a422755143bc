/*
 * Creates and opens named memory blocks, backed by the paging file, that only the current user can
 * use. Both paths name the object with UserMappingName, which appends the user's SID text. Both
 * refuse an object whose owner, read back with GetSecurityInfo, differs from the SID in the
 * process token. A new mapping gets an SDDL-built descriptor naming the user as owner and sole
 * holder of full access. Each accepted handle is mapped whole and wrapped in FileMappingBlock,
 * which unmaps and closes it when destroyed.
 */
#include "platform/windows/file_mapping.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <vector>

#include "log/log.h"
#include "platform/windows/win_error.h"

namespace tv::windows_os {
namespace {

// The user's SID as the token holds it.
std::vector<unsigned char> UserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::vector<unsigned char> sid;
    // The first call only reports the size needed; when that size is zero the second call is
    // skipped and an empty SID is returned.
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        const DWORD length = ::GetLengthSid(user->User.Sid);
        const auto* bytes = static_cast<const unsigned char*>(user->User.Sid);
        // Copied out so the SID outlives the buffer and the token handle closed below.
        sid.assign(bytes, bytes + length);
    }
    ::CloseHandle(token);
    return sid;
}

// Whether the object's owner is the current user.
bool OwnedByUser(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<unsigned char> user = UserSid();
    // An unreadable user SID counts as not ours, so a failure refuses the object instead of
    // accepting it.
    const bool ours = owner != nullptr && !user.empty() && ::EqualSid(owner, user.data());
    ::LocalFree(descriptor);
    return ours;
}

class FileMappingBlock final : public SharedMemoryBlock {
  public:
    FileMappingBlock(HANDLE mapping, void* view, std::size_t size)
        : m_mapping(mapping), m_view(static_cast<unsigned char*>(view)), m_size(size) {}
    ~FileMappingBlock() override {
        ::UnmapViewOfFile(m_view);
        ::CloseHandle(m_mapping);
    }
    FileMappingBlock(const FileMappingBlock&) = delete;
    FileMappingBlock& operator=(const FileMappingBlock&) = delete;

    // The size cannot change once the mapping is made.
    std::size_t Size() override { return m_size; }
    // Copies at most the mapped size; a caller asking for more gets a smaller count back.
    std::size_t Read(std::uint8_t* bytes, std::size_t count) override {
        const std::size_t n = count < m_size ? count : m_size;
        std::memcpy(bytes, m_view, n);
        return n;
    }
    // All or nothing: a write longer than the block is refused and nothing is copied.
    bool Write(const std::uint8_t* bytes, std::size_t count) override {
        if (count > m_size) {
            return false;
        }
        std::memcpy(m_view, bytes, count);
        return true;
    }

  private:
    HANDLE m_mapping;
    unsigned char* m_view;
    std::size_t m_size;
};

// Maps the whole mapping; its size is that of the region mapped (a whole
// number of pages) unless the caller knows it.
std::unique_ptr<SharedMemoryBlock> MapBlock(HANDLE mapping, std::size_t knownSize) {
    // MapBlock takes the handle: on failure it closes the mapping itself, so callers must not
    // close it again.
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) {
        LogWarning(L"MapViewOfFile failed: %ls", LastErrorText().c_str());
        ::CloseHandle(mapping);
        return nullptr;
    }
    std::size_t size = knownSize;
    // Zero means unknown, and the mapping is then measured by the region VirtualQuery reports, in
    // whole pages: a 5000-byte block made elsewhere reads as 8192 with 4096-byte pages.
    if (size == 0) {
        MEMORY_BASIC_INFORMATION region{};
        if (::VirtualQuery(view, &region, sizeof region) == 0) {
            ::UnmapViewOfFile(view);
            ::CloseHandle(mapping);
            return nullptr;
        }
        size = region.RegionSize;
    }
    return std::make_unique<FileMappingBlock>(mapping, view, size);
}

}  // namespace

// Empty when the token or the conversion fails; callers such as CreateUserFileMapping check for
// that.
std::wstring CurrentUserSid() {
    std::vector<unsigned char> sid = UserSid();
    wchar_t* text = nullptr;
    if (sid.empty() || !::ConvertSidToStringSidW(sid.data(), &text)) {
        return {};
    }
    std::wstring result(text);
    ::LocalFree(text);
    return result;
}

std::wstring UserMappingName(const std::wstring& name) {
    return L"Local\\" + name + L"." + CurrentUserSid();
}

std::unique_ptr<SharedMemoryBlock> CreateUserFileMapping(const std::wstring& name,
                                                         std::size_t size) {
    const std::wstring sid = CurrentUserSid();
    if (sid.empty() || size == 0) {
        return nullptr;
    }
    // Owner the user, who alone has access; inherits no other entries.
    const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        LogWarning(L"the shared block's access list cannot be made: %ls", LastErrorText().c_str());
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const auto bytes = static_cast<unsigned long long>(size);
    // The 64-bit size is split into high and low DWORDs: 5 GiB gives high 1 and low 1073741824.
    HANDLE mapping = ::CreateFileMappingW(
        INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
        static_cast<DWORD>(bytes & 0xFFFFFFFFu), UserMappingName(name).c_str());
    // Read at once, before LocalFree can change it; ERROR_ALREADY_EXISTS comes with a valid
    // handle.
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    if (mapping == nullptr) {
        LogWarning(L"CreateFileMapping(%ls) failed: %ls", name.c_str(), ErrorText(error).c_str());
        return nullptr;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        // Made before, by us or by someone posing as us: only ours is used.
        if (!OwnedByUser(mapping)) {
            LogWarning(L"the shared block %ls belongs to another user; it is not used",
                       name.c_str());
            ::CloseHandle(mapping);
            return nullptr;
        }
        // An existing mapping keeps the size it was made with rather than the size asked for, so
        // it is measured.
        return MapBlock(mapping, 0);
    }
    return MapBlock(mapping, size);
}

std::unique_ptr<SharedMemoryBlock> OpenUserFileMapping(const std::wstring& name) {
    // READ_CONTROL: to read the owner back.
    HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE,
                                        UserMappingName(name).c_str());
    if (mapping == nullptr) {
        return nullptr;
    }
    if (!OwnedByUser(mapping)) {
        LogWarning(L"the shared block %ls belongs to another user; it is not used", name.c_str());
        ::CloseHandle(mapping);
        return nullptr;
    }
    return MapBlock(mapping, 0);
}

}  // namespace tv::windows_os
