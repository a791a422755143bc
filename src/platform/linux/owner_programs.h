// The kernel programs that count each socket's traffic for its owner
// (traffic_owners.bpf.c): loading them, attaching them to the root of the
// cgroup v2 hierarchy, and the descriptors that keep them. Links and maps
// live as long as a descriptor of theirs is open, in whichever process holds
// it: when the holder ends, killed or not, the kernel detaches and frees them.
//
// Loading needs CAP_BPF, CAP_PERFMON and CAP_NET_ADMIN (and CAP_SYS_ADMIN to
// mount a hierarchy of its own where none is mounted). The meter never holds
// them: a small loader program does (tallyvane-loader), which loads,
// attaches, hands the descriptors over and ends.
#pragma once

#include <string>

#include "platform/linux/owner_handover.h"

namespace tv::linux_os {

// Loads the programs for the calling process's network namespace into fds;
// with attach, also attaches them to the root of the cgroup v2 hierarchy
// (mounting a private one, in a mount namespace of the caller's own, where
// none is mounted and the caller may; a single-threaded caller only). False
// with the reason when it cannot.
bool LoadOwnerPrograms(OwnerDescriptors& fds, bool attach, std::string& reason);

// The cgroup v2 hierarchy's mount point as /proc/self/mountinfo lists it
// (the first whose root is the hierarchy's root); empty when none is mounted.
std::string CgroupV2MountPoint();

}  // namespace tv::linux_os
