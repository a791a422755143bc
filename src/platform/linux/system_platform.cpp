#include "platform/system_platform.h"

#include <malloc.h>

#include <thread>

#include "base/wide_text.h"
#include "platform/linux/capabilities.h"
#include "platform/linux/display_probe.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/stop_request.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/metrics_http/metrics_http_endpoint.h"

namespace tv {

struct SystemPlatform::Services {
    std::unique_ptr<Host> host = linux_os::CreateLinuxHost();
    std::unique_ptr<NetworkAdapterSource> adapters = linux_os::CreateLinuxNetworkAdapters();
    std::unique_ptr<SocketTableSource> socketTables = linux_os::CreateLinuxSocketTables();
    std::unique_ptr<ProcessLister> processList = linux_os::CreateProcProcessLister();
    std::unique_ptr<ProcessControl> processes = linux_os::CreatePidfdProcessControl();
    std::unique_ptr<AutostartService> autostart = CreateXdgAutostart(*host);
};

SystemPlatform::SystemPlatform() : m_services(std::make_unique<Services>()) {
    // Blocks of several megabytes (the flow queue after a burst) come
    // straight from the kernel and go back to it when freed. Without a fixed
    // threshold the C library raises it to the size of the last large block
    // freed, after which such blocks stay in the heap and the memory of a
    // burst is never given back. Smaller blocks stay in the heap: taking each
    // from the kernel would cost a page fault per page on every use.
    ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

SystemPlatform::~SystemPlatform() = default;

Host& SystemPlatform::GetHost() {
    return *m_services->host;
}

std::unique_ptr<PacketCapture> SystemPlatform::CreatePacketCapture() {
    return linux_os::CreatePcapCapture();
}

std::wstring SystemPlatform::CaptureFacility() {
    return L"libpcap";
}

std::unique_ptr<NetworkChangeWatch> SystemPlatform::CreateNetworkChangeWatch() {
    return linux_os::CreateRtnetlinkWatch();
}

MetricsEndpointResult SystemPlatform::OpenMetricsEndpoint(const std::string& listen,
                                                          const std::string& allow) {
    // The server's thread reads requests from anyone who can reach the port,
    // so it must hold no capability, not even a permitted one it could raise:
    // it is started from a thread of its own that binds (raising the right to
    // a low port for that alone) and then gives up every capability.
    MetricsEndpointResult result;
    std::thread opener([&] {
        const linux_os::RaisedCapabilities lowPort(linux_os::kLowPortCapabilities);
        result = OpenMetricsHttpEndpoint(listen, allow,
                                         [] { linux_os::DropAllCapabilitiesOfThisThread(); });
    });
    opener.join();
    return result;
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
    return linux_os::OpenKernelPrograms(counter, owners);
}

InstanceLockResult SystemPlatform::AcquireInstanceLock(const std::wstring& name,
                                                       std::wstring& problem) {
    return tv::AcquireInstanceLock(name, m_services->host->HomeDir(), problem);
}

bool SystemPlatform::DisplayAvailable(std::string& reason) {
    return tv::DisplayAvailable(reason);
}

bool SystemPlatform::LowerPrivileges(std::wstring& problem) {
    std::string why;
    if (!linux_os::KeepOnlyPermitted(linux_os::ServiceCapabilities(), why)) {
        problem = FromUtf8(why);
        return false;
    }
    return true;
}

bool SystemPlatform::InstallStopRequestHandlers() {
    return tv::InstallStopRequestHandlers();
}

bool SystemPlatform::WaitForStopRequest(int timeoutMs) {
    return tv::WaitForStopRequest(timeoutMs);
}

}  // namespace tv
