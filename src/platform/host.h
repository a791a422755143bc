// The basic operating-system services the portable code needs (the clock, the
// program's paths, the locale and named shared memory), behind one interface
// that names no OS type. Each OS layer implements it; the program's main
// builds it once as part of the platform and hands it down.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tv {

// A named block of memory shared between processes (the log level channel).
class SharedMemoryBlock {
  public:
    virtual ~SharedMemoryBlock() = default;
    virtual std::uint8_t* Data() = 0;
    virtual std::size_t Size() const = 0;
    // Pushes the content to the backing store; false on failure.
    virtual bool Flush() = 0;
};

// The bytes of a block may be changed by another process at any moment:
// they are read and written one at a time, as relaxed atomics.
inline std::uint8_t LoadSharedByte(std::uint8_t* byte) {
    return std::atomic_ref<std::uint8_t>(*byte).load(std::memory_order_relaxed);
}
inline void StoreSharedBytes(std::uint8_t* to, const void* from, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(from);
    for (std::size_t i = 0; i < count; ++i) {
        std::atomic_ref<std::uint8_t>(to[i]).store(bytes[i], std::memory_order_relaxed);
    }
}

class Host {
  public:
    virtual ~Host() = default;

    // Milliseconds since boot, wrapping at 2^32 like the Windows tick count.
    virtual std::uint32_t TickCount() = 0;
    // Full path of the running executable, empty when it cannot be found.
    virtual std::wstring ExecutablePath() = 0;
    // Directory that holds the settings and log files, ending in a separator.
    virtual std::wstring HomeDir() = 0;
    // Windows-style locale identifier of the system default (1033, 2052, ...).
    virtual std::uint32_t SystemDefaultLcid() = 0;
    // Opens an existing named block; null when there is none or it cannot be opened.
    virtual std::unique_ptr<SharedMemoryBlock> OpenSharedMemory(const std::wstring& name) = 0;
    // Creates (or opens) a named block of the given size; null on failure.
    virtual std::unique_ptr<SharedMemoryBlock> CreateSharedMemory(const std::wstring& name,
                                                                  std::size_t size) = 0;
};

}  // namespace tv
