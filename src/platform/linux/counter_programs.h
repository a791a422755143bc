// The kernel programs that count the meter's totals (traffic_counter.bpf.c):
// loading them, linking the counting program to the interfaces of the
// calling thread's network namespace with tcx (Linux 6.6 and newer), and the
// descriptors that keep them. A tcx link lives as long as a descriptor of
// its own is open, in whichever process holds it: when the holder ends,
// killed or not, the kernel takes the program off the interface; nothing
// stays attached the way a classic tc filter would.
//
// Loading needs CAP_BPF (and CAP_PERFMON for the programs' checks), linking
// CAP_NET_ADMIN: the loader program (tallyvane-loader) does both and hands
// the descriptors to the meter.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/owner_handover.h"

namespace tv::linux_os {

// Loads the counting programs into fds; with link, also links them with tcx
// to every interface CountableInterfaces lists (where the kernel has no tcx,
// to none: the meter then counts through the socket filter). False with the
// reason when they cannot be loaded.
bool LoadCounterPrograms(CounterDescriptors& fds, bool link, std::string& reason);

// The interfaces the programs are linked to: every interface of the calling
// thread's network namespace, up or down, but the loopback and the ports of
// another (a bridge's, a bond's), which never carry the machine's own
// addresses; by index, at most kHandedLinksAtMost.
std::vector<unsigned> CountableInterfaces();

// Links program to both ways of the interface with tcx; false with errno set.
bool LinkTcx(int program, unsigned ifindex, int& ingress, int& egress);

}  // namespace tv::linux_os
