// The Windows implementations of the platform's services; SystemPlatform owns
// one of each. The platform tests use them directly.
#pragma once

#include <memory>
#include <string>

#include "platform/autostart.h"
#include "platform/host.h"
#include "platform/instance_lock.h"
#include "platform/network_adapters.h"
#include "platform/network_changes.h"
#include "platform/packet_capture.h"
#include "platform/process_control.h"
#include "platform/process_list.h"
#include "platform/socket_tables.h"

namespace tv::windows_os {

// The tick count, the module's path, the home directory rule, the system
// default locale and the owner-only named file mappings.
std::unique_ptr<Host> CreateWindowsHost();

// The capture the system offers: the pcap API when Npcap (or a library of
// the same API) is installed, otherwise raw sockets in receive-all mode.
std::unique_ptr<PacketCapture> CreateCapture();
// The pcap API, loaded at run time; null when no pcap library is installed
// (why says so).
std::unique_ptr<PacketCapture> CreatePcapCapture(std::wstring& why);
// A raw socket per address family in receive-all mode (SIO_RCVALL); needs an
// administrator.
std::unique_ptr<PacketCapture> CreateRcvallCapture();

// Adapters, their addresses and routes from IP Helper.
std::unique_ptr<NetworkAdapterSource> CreateIpHelperAdapters();
// Word of interface, address and route changes from IP Helper.
std::unique_ptr<NetworkChangeWatch> CreateIpChangeWatch();
// The extended TCP and UDP tables with owner pids, IPv4 and IPv6.
std::unique_ptr<SocketTableSource> CreateExtendedTables();
// Processes from a Toolhelp snapshot.
std::unique_ptr<ProcessLister> CreateToolhelpProcessList();
// Opening and ending processes through process handles.
std::unique_ptr<ProcessControl> CreateHandleProcessControl();
// "Start with the desktop" as a value under the user's Run key (runKey: the
// key under HKEY_CURRENT_USER; empty: the system's own Run key).
std::unique_ptr<AutostartService> CreateRunKeyAutostart(Host& host, std::wstring runKey = {});

// The single-instance guard: a named mutex of the user's session.
InstanceLockResult AcquireInstanceMutex(const std::wstring& name, std::wstring& problem);

// Ctrl+C, Ctrl+Break and closing the console end the program cleanly.
bool InstallConsoleStopHandler();
bool WaitForConsoleStop(int timeoutMs);

}  // namespace tv::windows_os
