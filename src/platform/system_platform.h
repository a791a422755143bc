// The running OS's services: what each program's main builds once.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace tv {

// The operating system's implementation of Platform, built once by each program's main; it cannot
// be copied because it owns its services through one unique pointer.
class SystemPlatform final : public Platform {
  public:
    SystemPlatform();
    // Declared out of line so that the destructor is compiled where Services is a complete type,
    // which std::unique_ptr needs in order to delete it.
    ~SystemPlatform() override;
    SystemPlatform(const SystemPlatform&) = delete;
    SystemPlatform& operator=(const SystemPlatform&) = delete;

    Host& GetHost() override;
    std::unique_ptr<PacketCapture> CreatePacketCapture() override;
    // Overrides the "libpcap" default with the running system's own capture facility.
    std::wstring CaptureFacility() override;
    std::unique_ptr<NetworkChangeWatch> CreateNetworkChangeWatch() override;
    NetworkAdapterSource& NetworkAdapters() override;
    SocketTableSource& SocketTables() override;
    ProcessLister& ProcessList() override;
    ProcessControl& Processes() override;
    AutostartService& Autostart() override;
    // Overrides the default, which refuses both kernel counters.
    KernelProgramsResult OpenKernelPrograms(bool counter, bool owners) override;
    MetricsEndpointResult OpenMetricsEndpoint(const std::string& listen,
                                              const std::string& allow) override;
    InstanceLockResult AcquireInstanceLock(const std::wstring& name,
                                           std::wstring& problem) override;
    bool DisplayAvailable(std::string& reason) override;
    bool LowerPrivileges(std::wstring& problem) override;
    bool InstallStopRequestHandlers() override;
    bool WaitForStopRequest(int timeoutMs) override;

  private:
    // Only declared here, so this header names no OS type.
    struct Services;
    std::unique_ptr<Services> m_services;
};

}  // namespace tv
