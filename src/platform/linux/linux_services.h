// The Linux implementations of the platform's services; SystemPlatform owns
// one of each. The platform tests use them directly.
#pragma once

#include <memory>

#include "platform/host.h"
#include "platform/kernel_counter.h"
#include "platform/kernel_owners.h"
#include "platform/network_adapters.h"
#include "platform/network_changes.h"
#include "platform/packet_capture.h"
#include "platform/process_control.h"
#include "platform/process_list.h"
#include "platform/socket_tables.h"

namespace tv::linux_os {

// Boot-time ticks, /proc/self/exe, the home directory rule, the locale
// environment and POSIX shared memory.
std::unique_ptr<Host> CreateLinuxHost();
// libpcap on one interface.
std::unique_ptr<PacketCapture> CreatePcapCapture();
// Interfaces, IPv4 addresses and default gateways from the kernel.
std::unique_ptr<NetworkAdapterSource> CreateLinuxNetworkAdapters();

// Word of link, address and route changes over rtnetlink.
std::unique_ptr<NetworkChangeWatch> CreateRtnetlinkWatch();
// The kernel's socket diagnostics with owners from /proc/[pid]/fd.
std::unique_ptr<SocketTableSource> CreateLinuxSocketTables();
// Processes from /proc.
std::unique_ptr<ProcessLister> CreateProcProcessLister();
// Opening and ending processes through pidfds.
std::unique_ptr<ProcessControl> CreatePidfdProcessControl();
// The totals and the owners counted by the kernel programs, as asked, which
// the loader program loads and attaches (beside this program, or in
// ../libexec/tallyvane/).
KernelProgramsResult OpenKernelPrograms(bool counter, bool owners);

}  // namespace tv::linux_os
