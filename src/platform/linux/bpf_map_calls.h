// The few calls on kernel maps the meter makes, straight to bpf(2): the
// meter only reads and updates the maps whose descriptors the loader handed
// it, so it maps no BPF loading library (nor the ELF and compression
// libraries that one brings). Each returns 0, or -1 with errno set.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// Every entry of a hash map, each handed to take(key, value): in batches
// (of batch entries at first) where the kernel can, one by one where it
// cannot. With remove, what was read is taken out of the map. False with
// errno set when the map cannot be read.
template <typename Key, typename Value, typename Take>
bool ReadMap(int fd, bool remove, std::size_t batch, Take&& take) {
    std::vector<Key> keys;
    std::vector<Value> values;
    // The position between calls: for hash maps a bucket number.
    std::uint64_t position = 0;
    bool first = true;
    for (;;) {
        keys.resize(batch);
        values.resize(batch);
        std::uint32_t count = static_cast<std::uint32_t>(batch);
        const int result = MapBatch(fd, first ? nullptr : &position, &position, keys.data(),
                                    values.data(), &count, remove);
        const int error = result == 0 ? 0 : errno;
        if (result != 0 && error == ENOSPC && batch < (1u << 20)) {
            batch *= 2;  // one bucket holds more than a batch: again, from there
            continue;
        }
        if (result != 0 && error != ENOENT) {
            if (first && (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP)) {
                break;  // no batches here
            }
            errno = error;
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            take(keys[i], values[i]);
        }
        if (result != 0) {
            return true;  // ENOENT: the end
        }
        first = false;
    }
    std::vector<Key> taken;
    Key key{};
    Key next{};
    const Key* after = nullptr;
    while (MapNextKey(fd, after, &next) == 0) {
        Value value{};
        if (MapLookup(fd, &next, &value) == 0) {
            take(next, value);
            if (remove) {
                taken.push_back(next);
            }
        }
        key = next;
        after = &key;
    }
    const bool ended = errno == ENOENT;
    // Taken out after the walk, which a removal would upset.
    for (const Key& done : taken) {
        MapDelete(fd, &done);
    }
    return ended;
}

}  // namespace tv::linux_os
