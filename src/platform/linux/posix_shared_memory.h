// Named shared memory over POSIX shm_open, given the lifetime a Windows named
// object has: the name exists while some process holds the block open. Every
// holder keeps a shared flock on the block; the last one to let go removes the
// name, and a block nobody holds (left by a process that died) counts as gone.
// Blocks are created readable and writable by the owning user only, and a
// block owned by another user is refused.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/host.h"

namespace tv {

// "/name.<user id>" for a usable name (no '/', not empty, at most 200
// characters), otherwise an empty text.
std::string PosixSharedMemoryPath(const std::wstring& name);

// An existing block held by some process; null when there is none or it is
// not ours.
std::unique_ptr<SharedMemoryBlock> OpenPosixSharedMemory(const std::wstring& name);
// A new block of the given size, or the existing one of that name.
std::unique_ptr<SharedMemoryBlock> CreatePosixSharedMemory(const std::wstring& name,
                                                           std::size_t size);

}  // namespace tv
