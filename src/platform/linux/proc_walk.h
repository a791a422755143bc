// Walks over /proc: the process directories, their executable names and the
// owners of socket inodes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace tv::linux_os {

// Calls visit with every process id listed in /proc, in the order /proc lists
// them (ascending). visit returns false to stop. False when /proc cannot be read.
bool ForEachProcessId(const std::function<bool(std::uint32_t pid)>& visit);

// The executable file name of pid: the base name of /proc/[pid]/exe, or the
// command name when the link cannot be read (kernel threads, other users'
// processes without the right to look). Empty when the process is gone.
std::wstring ExecutableNameOf(std::uint32_t pid);

// Fills the owning process of each socket inode that is a key of owners (the
// values start at 0). Walks /proc/[pid]/fd once, lowest pid first, and stops
// when every inode has an owner; a socket shared by several processes goes to
// the lowest pid. Inodes of processes we may not look into keep 0.
void FindSocketOwners(std::unordered_map<std::uint64_t, std::uint32_t>& owners);

}  // namespace tv::linux_os
