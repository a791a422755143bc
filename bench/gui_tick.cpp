// One tick of the meter window with an empty flow queue: speeds, texts, the
// graph (two appends, two redraws), the miniature and the tray icon.
#include <QCoreApplication>
#include <condition_variable>
#include <mutex>

#include "bench/gui_bench_main.h"
#include "capture/flow_queue.h"
#include "meter/qt/tallyvane_dlg.h"
#include "platform/system_host.h"

namespace {

// Opens and then sees no packets, so the queue stays empty.
class QuietCapture : public tv::PacketCapture {
  public:
    bool Open(const std::string&, tv::CaptureStatus&) override { return true; }
    tv::CaptureRead Read(tv::IpPacketView&, int timeoutMs, std::wstring&) override {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return woken_; })
                   ? tv::CaptureRead::Woken
                   : tv::CaptureRead::Timeout;
    }
    void Wake() override {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        wake_.notify_all();
    }
    std::uint64_t Dropped() const override { return 0; }
    void Close() override {}

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

class OneAdapter : public tv::NetworkAdapterSource {
  public:
    bool List(std::vector<tv::NetworkAdapter>& adapters, std::wstring&) override {
        tv::NetworkAdapter adapter;
        adapter.name = "bench0";
        adapter.up = true;
        adapter.gateway = 0x0164A8C0;  // 192.168.100.1
        adapter.addresses.push_back({0x0264A8C0, 0x00FFFFFF});
        adapters = {adapter};
        return true;
    }
};

// range(0): 0 with the window hidden, 1 with it shown.
void BM_SampleTickEmptyQueue(benchmark::State& state) {
    tv::SetHost(&tv::SystemHost());
    tv::CTallyvaneDlg dlg(std::make_unique<QuietCapture>(), std::make_unique<OneAdapter>());
    dlg.Create();
    dlg.Monitor().WaitUntilReady();
    if (state.range(0) == 0) {
        dlg.hide();
    }
    QCoreApplication::processEvents();
    for (auto _ : state) {
        dlg.SampleTick();
        QCoreApplication::processEvents();  // the coalesced paints of the tick
    }
    state.counters["queued"] = static_cast<double>(tv::FlowQueueSize());
}
BENCHMARK(BM_SampleTickEmptyQueue)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

TALLYVANE_GUI_BENCHMARK_MAIN()
