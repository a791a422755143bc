#include "platform/system_platform.h"

#include <winsock2.h>

#include <windows.h>

#include "platform/windows/windows_services.h"

namespace tv {

struct SystemPlatform::Services {
    std::unique_ptr<Host> host = windows_os::CreateWindowsHost();
    std::unique_ptr<NetworkAdapterSource> adapters = windows_os::CreateIpHelperAdapters();
    std::unique_ptr<SocketTableSource> socketTables = windows_os::CreateExtendedTables();
    std::unique_ptr<ProcessLister> processList = windows_os::CreateToolhelpProcessList();
    std::unique_ptr<ProcessControl> processes = windows_os::CreateHandleProcessControl();
    std::unique_ptr<AutostartService> autostart = windows_os::CreateRunKeyAutostart(*host);
    bool winsock = false;
};

SystemPlatform::SystemPlatform() : m_services(std::make_unique<Services>()) {
    WSADATA data{};
    m_services->winsock = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    // The terminal program writes UTF-8; the console shows it as such.
    ::SetConsoleOutputCP(CP_UTF8);
}

SystemPlatform::~SystemPlatform() {
    if (m_services->winsock) {
        ::WSACleanup();
    }
}

Host& SystemPlatform::GetHost() {
    return *m_services->host;
}

std::unique_ptr<PacketCapture> SystemPlatform::CreatePacketCapture() {
    return windows_os::CreateCapture();
}

std::wstring SystemPlatform::CaptureFacility() {
    // The captures are made as CreateCapture makes them: with the pcap
    // library (Npcap) when one is installed, else with raw sockets.
    std::wstring why;
    return windows_os::CreatePcapCapture(why) ? L"Npcap" : L"raw sockets (SIO_RCVALL)";
}

std::unique_ptr<NetworkChangeWatch> SystemPlatform::CreateNetworkChangeWatch() {
    return windows_os::CreateIpChangeWatch();
}

NetworkAdapterSource& SystemPlatform::NetworkAdapters() {
    return *m_services->adapters;
}

SocketTableSource& SystemPlatform::SocketTables() {
    return *m_services->socketTables;
}

ProcessLister& SystemPlatform::ProcessList() {
    return *m_services->processList;
}

ProcessControl& SystemPlatform::Processes() {
    return *m_services->processes;
}

AutostartService& SystemPlatform::Autostart() {
    return *m_services->autostart;
}

KernelProgramsResult SystemPlatform::OpenKernelPrograms(bool counter, bool owners) {
    // The totals come from the capture, the owners of a flow from the
    // extended socket tables at each tick.
    KernelProgramsResult result;
    if (counter) {
        result.counterReason = L"counting traffic in the kernel is Linux's (eBPF)";
    }
    if (owners) {
        result.ownersReason =
            L"counting traffic per owner in the kernel is Linux's (eBPF); owners come from the "
            L"socket tables";
    }
    return result;
}

MetricsEndpointResult SystemPlatform::OpenMetricsEndpoint(const std::string&, const std::string&) {
    MetricsEndpointResult result;
    result.unsupported = true;
    result.problem = L"serving metrics (--metrics-listen, MetricsListen) is Linux-only for now";
    return result;
}

InstanceLockResult SystemPlatform::AcquireInstanceLock(const std::wstring& name,
                                                       std::wstring& problem) {
    return windows_os::AcquireInstanceMutex(name, problem);
}

bool SystemPlatform::DisplayAvailable(std::string& reason) {
    // A program started in the user's session has its desktop; a service
    // (or a scheduled task without a log-on) runs in a window station of its
    // own where nobody sees a window.
    wchar_t name[64] = {};
    DWORD needed = 0;
    if (::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_NAME, name, sizeof name,
                                    &needed) &&
        ::lstrcmpiW(name, L"WinSta0") != 0) {
        reason = "no interactive desktop (the program runs as a service)";
        return false;
    }
    return true;
}

bool SystemPlatform::LowerPrivileges(std::wstring&) {
    // Nothing to lower: Windows gives rights per process token, not per
    // thread, and the capture (raw sockets in receive-all mode) needs the
    // administrator's token for as long as it runs, also to reopen on
    // another interface when the network changes. The privileges a token
    // holds are off until a program turns them on, and this one turns none on.
    return true;
}

bool SystemPlatform::InstallStopRequestHandlers() {
    return windows_os::InstallConsoleStopHandler();
}

bool SystemPlatform::WaitForStopRequest(int timeoutMs) {
    return windows_os::WaitForConsoleStop(timeoutMs);
}

}  // namespace tv
