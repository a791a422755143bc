// The process-wide host pointer and the portable fallback host.
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "app/wide_text.h"
#include "platform/host.h"

namespace tv {
namespace {

class PortableHost final : public Host {
  public:
    std::uint32_t TickCount() override {
        using namespace std::chrono;
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    std::wstring ExecutablePath() override { return {}; }
    std::wstring HomeDir() override {
        const char* home = std::getenv("TALLYVANE_HOME");
        if (home == nullptr || *home == '\0') {
            return L"./";
        }
        std::wstring dir = FromUtf8(home);
        if (dir.back() != L'/') {
            dir.push_back(L'/');
        }
        return dir;
    }
    std::uint32_t SystemDefaultLcid() override { return 1033; }
    std::unique_ptr<SharedMemoryBlock> OpenSharedMemory(const std::wstring&) override {
        return nullptr;
    }
    std::unique_ptr<SharedMemoryBlock> CreateSharedMemory(const std::wstring&,
                                                          std::size_t) override {
        return nullptr;
    }
};

PortableHost g_portableHost;
std::atomic<Host*> g_host{nullptr};

}  // namespace

Host& CurrentHost() {
    Host* host = g_host.load(std::memory_order_acquire);
    return host != nullptr ? *host : g_portableHost;
}

void SetHost(Host* host) {
    g_host.store(host, std::memory_order_release);
}

}  // namespace tv
