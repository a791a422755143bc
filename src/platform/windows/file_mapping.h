// Named file mappings that only the current user can open: the shared level
// block. The object is named "Local\<name>.<the user's SID>", made with the
// user as owner and alone in its access list, and an existing one is used
// only when the user owns it, so no other user can read, change or block it.
// A mapping's size is fixed when it is made.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/host.h"

namespace tv::windows_os {

// The kernel object name of the user's block called name.
std::wstring UserMappingName(const std::wstring& name);

// Makes the block (or opens the user's own of that name); null on failure.
std::unique_ptr<SharedMemoryBlock> CreateUserFileMapping(const std::wstring& name,
                                                         std::size_t size);
// Opens the user's existing block; null when there is none, or it is not
// the user's own.
std::unique_ptr<SharedMemoryBlock> OpenUserFileMapping(const std::wstring& name);

// The current user's SID as text ("S-1-5-21-..."); empty when unknown.
std::wstring CurrentUserSid();

}  // namespace tv::windows_os
