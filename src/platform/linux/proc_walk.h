// Walks over /proc: the process directories, their executable names and start
// times, and the holders of socket inodes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/socket_tables.h"

namespace tv::linux_os {

// Calls visit with every process id listed in /proc, in the order /proc lists
// them (ascending). visit returns false to stop. False when /proc cannot be read.
bool ForEachProcessId(const std::function<bool(std::uint32_t pid)>& visit);

// The executable file name of pid: the base name of /proc/[pid]/exe, or the
// command name when the link cannot be read (kernel threads, other users'
// processes without the right to look). Empty when the process is gone.
std::wstring ExecutableNameOf(std::uint32_t pid);

// The command name of pid as the kernel keeps it (/proc/[pid]/comm: at most
// 15 bytes, not necessarily UTF-8); empty when the process is gone.
std::string CommandNameOf(std::uint32_t pid);

// When pid started, in clock ticks after boot (/proc/[pid]/stat, field 22);
// false when the process is gone.
bool StartTimeOf(std::uint32_t pid, std::uint64_t& startTime);

// Fills the holder of each socket inode that is a key of holders: the process
// and the descriptor by which it holds the socket. Walks /proc/[pid]/fd once,
// lowest pid first, and stops when every inode has a holder; a socket shared
// by several processes goes to the lowest pid. Inodes held only by processes
// we may not look into get pid 0.
void FindSocketHolders(SocketHolders& holders);

// Whether process holder.dwPid holds socket inode by descriptor holder.dwHandle.
bool HoldsSocket(std::uint64_t inode, const SocketHolder& holder);

}  // namespace tv::linux_os
