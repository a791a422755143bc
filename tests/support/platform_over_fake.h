// A fake platform with some of its services taken from elsewhere: the real
// system's socket tables and clock for a benchmark that needs the true cost
// of the owner look-ups, or tables that hold their fetches back for a test.
// Everything not replaced (the scripted capture, the adapters, ...) is the
// fake's.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/fake_platform.h"

namespace tv::test {

class PlatformOverFake final : public Platform {
  public:
    FakePlatform fake;
    // The services used instead of the fake's; null: the fake's. Set them
    // before anything asks the platform; they must outlive it.
    Host* host = nullptr;
    SocketTableSource* tables = nullptr;
    ProcessLister* processes = nullptr;
    ProcessControl* control = nullptr;

    Host& GetHost() override { return host != nullptr ? *host : fake.GetHost(); }
    std::unique_ptr<PacketCapture> CreatePacketCapture() override {
        return fake.CreatePacketCapture();
    }
    NetworkAdapterSource& NetworkAdapters() override { return fake.NetworkAdapters(); }
    std::unique_ptr<NetworkChangeWatch> CreateNetworkChangeWatch() override {
        return fake.CreateNetworkChangeWatch();
    }
    SocketTableSource& SocketTables() override {
        return tables != nullptr ? *tables : fake.SocketTables();
    }
    ProcessLister& ProcessList() override {
        return processes != nullptr ? *processes : fake.ProcessList();
    }
    ProcessControl& Processes() override {
        return control != nullptr ? *control : fake.Processes();
    }
    AutostartService& Autostart() override { return fake.Autostart(); }
    MetricsEndpointResult OpenMetricsEndpoint(const std::string& listen,
                                              const std::string& allow) override {
        return fake.OpenMetricsEndpoint(listen, allow);
    }
    InstanceLockResult AcquireInstanceLock(const std::wstring& name,
                                           std::wstring& problem) override {
        return fake.AcquireInstanceLock(name, problem);
    }
    bool DisplayAvailable(std::string& reason) override { return fake.DisplayAvailable(reason); }
    bool LowerPrivileges(std::wstring& problem) override { return fake.LowerPrivileges(problem); }
    bool InstallStopRequestHandlers() override { return fake.InstallStopRequestHandlers(); }
    bool WaitForStopRequest(int timeoutMs) override { return fake.WaitForStopRequest(timeoutMs); }
};

}  // namespace tv::test
