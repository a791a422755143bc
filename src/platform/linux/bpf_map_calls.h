// The few calls on kernel maps the meter makes, straight to bpf(2): the
// meter only reads and updates the maps whose descriptors the loader handed
// it, so it maps no BPF loading library (nor the ELF and compression
// libraries that one brings). Each returns 0, or -1 with errno set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::linux_os {

int MapLookup(int fd, const void* key, void* value);
int MapUpdate(int fd, const void* key, const void* value, std::uint64_t flags);
int MapDelete(int fd, const void* key);
// The key after key (the first when key is null).
int MapNextKey(int fd, const void* key, void* next);
// Up to *count entries from the position *in (null: the start) into keys
// and values, with *out the position to go on from and *count how many came;
// ENOENT when the map's end was reached (the entries that came are valid).
// With remove, the entries read are taken out of the map.
int MapBatch(int fd, const void* in, void* out, void* keys, void* values, std::uint32_t* count,
             bool remove);
// How many values a per-CPU map holds per key: the machine's possible CPUs.
std::size_t PossibleCpus();

}  // namespace tv::linux_os
