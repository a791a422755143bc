// Pieces the desktop tests share: a capture that needs no network, a host
// whose tick count the test sets, and the settings file of the test's home.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host.h"
#include "platform/network_adapters.h"
#include "platform/packet_capture.h"

namespace tv::test {

// A capture that opens (or refuses with the given status) and then sees no
// packets until it is woken.
class QuietCapture : public PacketCapture {
  public:
    explicit QuietCapture(CaptureStatus refusal = {}) : refusal_(std::move(refusal)) {}
    bool Open(const std::string&, CaptureStatus& status) override;
    CaptureRead Read(IpPacketView&, int timeoutMs, std::wstring&) override;
    void Wake() override;
    std::uint64_t Dropped() const override { return 0; }
    void Close() override {}

  private:
    CaptureStatus refusal_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

// One Internet-facing adapter, "tvtest0", 198.51.100.2/24 via 198.51.100.1.
class OneAdapter : public NetworkAdapterSource {
  public:
    bool List(std::vector<NetworkAdapter>& adapters, std::wstring& error) override;
};

// The system host with a tick count the test sets.
class TickHost : public Host {
  public:
    TickHost();
    std::atomic<std::uint32_t> tick{0};
    std::uint32_t TickCount() override { return tick.load(); }
    std::wstring ExecutablePath() override { return base_.ExecutablePath(); }
    std::wstring HomeDir() override { return base_.HomeDir(); }
    std::uint32_t SystemDefaultLcid() override { return 1033; }
    std::unique_ptr<SharedMemoryBlock> OpenSharedMemory(const std::wstring& name) override {
        return base_.OpenSharedMemory(name);
    }
    std::unique_ptr<SharedMemoryBlock> CreateSharedMemory(const std::wstring& name,
                                                          std::size_t size) override {
        return base_.CreateSharedMemory(name, size);
    }

  private:
    Host& base_;
};

// Writes config.ini into the program's home directory (replacing it), then
// makes the settings and the display language be read again.
void WriteSettings(const std::string& iniText);
// Settings with the given "Language" and defaults for the rest.
void UseLanguage(const std::string& language);

}  // namespace tv::test
