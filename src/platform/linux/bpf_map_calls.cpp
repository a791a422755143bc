/*
 * Wraps the map commands of the bpf system call: each builds a zeroed bpf_attr, fills only the
 * fields its command reads, and passes on success or failure, leaving errno as the kernel set it.
 * MapBatch also hands back the kernel's count, and PossibleCpus sizes the buffers that per-CPU
 * values need.
 */
#include "platform/linux/bpf_map_calls.h"

#include <linux/bpf.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <string>

namespace tv::linux_os {
namespace {

// Pointers reach the kernel as 64-bit integers, whatever the pointer size of the build.
std::uint64_t Address(const void* p) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// Room for more values than the machine has is harmless (the kernel fills
// one per possible CPU, the rest stay zero); too little is not.
constexpr std::size_t kUnknownCpus = 4096;

// Only 0 or -1 comes back; the cause of a failure stays in errno for the caller.
int Call(int command, bpf_attr& attr) {
    const long result = ::syscall(__NR_bpf, command, &attr, sizeof attr);
    return result < 0 ? -1 : 0;
}

int ElementCall(int command, int fd, const void* key, const void* value, std::uint64_t flags) {
    bpf_attr attr;
    // The fields a command does not read must be zero, or the kernel refuses the call.
    std::memset(&attr, 0, sizeof attr);
    attr.map_fd = static_cast<std::uint32_t>(fd);
    attr.key = Address(key);
    attr.value = Address(value);
    attr.flags = flags;
    return Call(command, attr);
}

}  // namespace

int MapLookup(int fd, const void* key, void* value) {
    return ElementCall(BPF_MAP_LOOKUP_ELEM, fd, key, value, 0);
}

int MapUpdate(int fd, const void* key, const void* value, std::uint64_t flags) {
    return ElementCall(BPF_MAP_UPDATE_ELEM, fd, key, value, flags);
}

int MapDelete(int fd, const void* key) {
    return ElementCall(BPF_MAP_DELETE_ELEM, fd, key, nullptr, 0);
}

int MapNextKey(int fd, const void* key, void* next) {
    bpf_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.map_fd = static_cast<std::uint32_t>(fd);
    attr.key = Address(key);
    attr.next_key = Address(next);
    return Call(BPF_MAP_GET_NEXT_KEY, attr);
}

int MapBatch(int fd, const void* in, void* out, void* keys, void* values, std::uint32_t* count,
             bool remove) {
    bpf_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.batch.map_fd = static_cast<std::uint32_t>(fd);
    attr.batch.in_batch = Address(in);
    attr.batch.out_batch = Address(out);
    attr.batch.keys = Address(keys);
    attr.batch.values = Address(values);
    // *count goes in as the room in keys and values, in entries, and comes back as the number
    // filled.
    attr.batch.count = *count;
    const int result = Call(remove ? BPF_MAP_LOOKUP_AND_DELETE_BATCH : BPF_MAP_LOOKUP_BATCH, attr);
    // The kernel says how many came, also when it stops at the end (ENOENT).
    *count = attr.batch.count;
    return result;
}

// For "0,2-5" the loop adds 1 for "0" and 4 for "2-5", giving 5. An unreadable or empty file, a
// range that does not parse, or a total of 0 gives kUnknownCpus instead.
std::size_t PossibleCpus() {
    // "0-3", "0,2-5", ...: the kernel sizes per-CPU values by this set.
    std::ifstream file("/sys/devices/system/cpu/possible");
    std::string text;
    std::getline(file, text);
    std::size_t cpus = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t comma = text.find(',', at);
        const std::string range =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const std::size_t dash = range.find('-');
        try {
            const unsigned long first = std::stoul(range.substr(0, dash));
            const unsigned long last =
                dash == std::string::npos ? first : std::stoul(range.substr(dash + 1));
            // A range written backwards adds nothing rather than wrapping around.
            if (last >= first) {
                cpus += last - first + 1;
            }
        } catch (const std::exception&) {
            return kUnknownCpus;
        }
        if (comma == std::string::npos) {
            break;
        }
        at = comma + 1;
    }
    return cpus > 0 ? cpus : kUnknownCpus;
}

}  // namespace tv::linux_os
