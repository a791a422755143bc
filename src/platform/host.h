// The basic operating-system services the portable code needs (the clock, the
// program's paths, the locale and time zone, named shared memory and file
// locks), behind one interface
// that names no OS type. Each OS layer implements it; the program's main
// builds it once as part of the platform and hands it down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_lock.h"
#include "platform/time_zone.h"

namespace tv {

// A named block of memory shared between processes (the log level channel).
// Another process may write it at any moment, and where the OS lets it
// (POSIX shared memory) change its size too: it is copied in and out, never
// read in place. Where the OS fixes the size when the block is made (a
// Windows file mapping), Size stays that size, or that of the pages mapped.
class SharedMemoryBlock {
  public:
    virtual ~SharedMemoryBlock() = default;
    // The block's size now.
    virtual std::size_t Size() = 0;
    // Copies up to count bytes from the block's start into bytes; returns how
    // many were copied (fewer when the block is smaller now).
    virtual std::size_t Read(std::uint8_t* bytes, std::size_t count) = 0;
    // Writes count bytes at the block's start; false when they did not fit
    // or could not be written.
    virtual bool Write(const std::uint8_t* bytes, std::size_t count) = 0;
};

class Host {
  public:
    virtual ~Host() = default;

    // Milliseconds since boot, wrapping at 2^32 like the Windows tick count.
    virtual std::uint32_t TickCount() = 0;
    // Full path of the running executable, empty when it cannot be found.
    virtual std::wstring ExecutablePath() = 0;
    // Directory that holds the settings and log files, ending in a separator.
    virtual std::wstring HomeDir() = 0;
    // Why the home directory cannot hold the settings and logs (its path and
    // the system's error); empty when it can.
    virtual std::wstring HomeDirProblem() = 0;
    // Windows-style locale identifier of the system default (1033, 2052, ...).
    virtual std::uint32_t SystemDefaultLcid() = 0;
    // The user's local time zone, as the system has it set (it may differ
    // from one run to the next). Usable from any thread.
    virtual const TimeZoneRule& LocalTimeZone() = 0;
    // Tries once, without waiting, to take the advisory lock on the file at
    // path (made, owner-only, when missing; never a link).
    virtual FileLockAttempt TryLockFile(const std::wstring& path) = 0;
    // Opens an existing named block; null when there is none or it cannot be opened.
    virtual std::unique_ptr<SharedMemoryBlock> OpenSharedMemory(const std::wstring& name) = 0;
    // Creates (or opens) a named block of the given size; null on failure.
    virtual std::unique_ptr<SharedMemoryBlock> CreateSharedMemory(const std::wstring& name,
                                                                  std::size_t size) = 0;
};

}  // namespace tv
