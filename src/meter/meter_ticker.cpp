/*
 * Runs a meter engine's ticks on a thread of its own. Start sets the first due time and launches
 * Run. Run sleeps on m_wake until m_due or Stop, then ticks under m_tickMutex and hands the
 * snapshot to the delivery. It sets the next due time only after the tick ends. m_mutex guards the
 * due time, the stop flag and the queued requests, which TickLocked takes just before each engine
 * tick.
 */
#include "meter/meter_ticker.h"

#include <system_error>
#include <utility>

#include "base/wide_text.h"
#include "log/log.h"

namespace tv {

MeterTicker::MeterTicker(MeterEngine& engine, Clock clock, Delivery deliver)
    : m_engine(engine), m_clock(std::move(clock)), m_deliver(std::move(deliver)) {}

MeterTicker::~MeterTicker() {
    Stop();
}

bool MeterTicker::Start(std::chrono::milliseconds period) {
    std::lock_guard lock(m_mutex);
    // m_stopping is never cleared, so once Stop has run, Start always returns false.
    if (m_thread.joinable() || m_stopping) {
        return false;
    }
    m_period = period;
    m_due = std::chrono::steady_clock::now() + period;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        LogError(L"the meter's tick thread could not start: %ls", FromUtf8(e.what()).c_str());
        return false;
    }
    return true;
}

void MeterTicker::Stop() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // The thread is moved out so that join runs without m_mutex, which Run must take again to
        // see m_stopping and return.
        thread = std::move(m_thread);
    }
    m_wake.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
}

void MeterTicker::SetGraphWidth(int clientWidth) {
    std::lock_guard lock(m_mutex);
    m_graphWidth = clientWidth;
}

void MeterTicker::StartProcessAccounting() {
    std::lock_guard lock(m_mutex);
    m_startAccounting = true;
}

MeterSnapshot MeterTicker::TickNow() {
    std::lock_guard tick(m_tickMutex);
    MeterSnapshot snapshot = TickLocked();
    std::lock_guard lock(m_mutex);
    m_due = std::chrono::steady_clock::now() + m_period;
    return snapshot;
}

MeterSnapshot MeterTicker::TickLocked() {
    std::optional<int> width;
    bool startAccounting = false;
    {
        std::lock_guard lock(m_mutex);
        // Each request is taken once: two widths set between ticks apply only the later one, and
        // none at all leaves the engine's width as it was.
        width = std::exchange(m_graphWidth, std::nullopt);
        startAccounting = std::exchange(m_startAccounting, false);
    }
    if (width) {
        m_engine.SetGraphWidth(*width);
    }
    if (startAccounting) {
        m_engine.StartProcessAccounting();
    }
    return m_engine.Tick(m_clock());
}

void MeterTicker::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A tick made meanwhile by TickNow moves the next one further out.
        const auto due = m_due;
        if (m_wake.wait_until(lock, due, [this] { return m_stopping; })) {
            return;
        }
        if (std::chrono::steady_clock::now() < m_due) {
            continue;
        }
        // Unlocked during the engine's work and the delivery, so requests and Stop from other
        // threads never wait on a tick.
        lock.unlock();
        {
            std::lock_guard tick(m_tickMutex);
            m_deliver(TickLocked());
        }
        // The log's periodic round (flush, level, rotation) follows the tick,
        // off the face's thread.
        LogHousekeeping();
        lock.lock();
        m_due = std::chrono::steady_clock::now() + m_period;
    }
}

}  // namespace tv
