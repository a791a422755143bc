// MeterTicker: ticks a meter engine on a thread of its own, so that the face
// showing the snapshots never waits for a tick's work (the capture's
// catch-up, the drain with its owner look-ups in the socket tables, the
// per-executable accounting). Like the window timer it stands for, it is
// single shot and re-armed: the period runs from the end of one tick to the
// start of the next, and ticks never overlap. Each snapshot is handed to the
// delivery as a value, in the order of the ticks.
//
// While the ticker runs, the engine's ticking state belongs to its thread:
// a face asks for what it needs of the engine (the graph's width, an early
// start of the accounting) through the requests below, which the next tick
// applies. The capture's own calls (WaitUntilReady, CaptureRunning, Queue)
// stay safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "meter/meter_engine.h"
#include "meter/meter_snapshot.h"

namespace tv {

class MeterTicker {
  public:
    // The tick count (milliseconds, wrapping) a tick is taken at.
    using Clock = std::function<std::uint32_t()>;
    // Called on the ticker's thread with each timed tick's snapshot.
    using Delivery = std::function<void(MeterSnapshot snapshot)>;

    // The engine must outlive the ticker.
    MeterTicker(MeterEngine& engine, Clock clock, Delivery deliver);
    ~MeterTicker();
    MeterTicker(const MeterTicker&) = delete;
    MeterTicker& operator=(const MeterTicker&) = delete;

    // Starts the thread; its first tick comes one period from now. Once
    // only; false when the thread could not be started.
    bool Start(std::chrono::milliseconds period);
    // No tick starts from now on; a tick in progress ends (and is delivered)
    // and the thread is joined, so that on return no delivery runs and none
    // follows. Any number of times, from any thread but the ticker's own.
    void Stop();

    // Requests from any thread, applied before the next tick.
    // The client width of the graph the face draws the samples in.
    void SetGraphWidth(int clientWidth);
    // Starts the per-executable accounting rather than after the first tick.
    void StartProcessAccounting();

    // One tick now, on the calling thread, between two timed ones (never
    // during one); the next timed tick comes a period after it. Its
    // snapshot is returned, not delivered. For tests and benchmarks that
    // step the meter themselves.
    MeterSnapshot TickNow();

  private:
    void Run();
    // One tick with the requests applied; m_tickMutex held.
    MeterSnapshot TickLocked();

    MeterEngine& m_engine;
    Clock m_clock;
    Delivery m_deliver;

    std::mutex m_tickMutex;  // one tick at a time; held while it is delivered

    std::mutex m_mutex;  // what follows
    std::condition_variable m_wake;
    std::chrono::milliseconds m_period{1000};
    std::chrono::steady_clock::time_point m_due;
    bool m_stopping = false;
    std::optional<int> m_graphWidth;
    bool m_startAccounting = false;
    std::thread m_thread;
};

}  // namespace tv
