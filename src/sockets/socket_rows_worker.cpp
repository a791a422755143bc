/*
 * Runs BuildSocketRows on a thread started on first request: Request sets m_requested and wakes
 * it, Run clears the flag before each read, so any number of requests during a read collapse into
 * one further read. Stop sets m_stopping and joins. m_mutex guards both flags; reads and
 * deliveries run with it released.
 */
#include "sockets/socket_rows_worker.h"

#include "sockets/socket_rows.h"

namespace tv {

SocketRowsWorker::SocketRowsWorker(SocketTableSource& tables, ProcessLister& processes,
                                   Delivery deliver)
    // The tables here serve no port lookups, so their age needs no clock.
    : m_tables(&tables, [] { return 0u; }), m_snapshot(&processes), m_deliver(std::move(deliver)) {}

SocketRowsWorker::~SocketRowsWorker() {
    Stop();
}

void SocketRowsWorker::Request() {
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return;
    }
    m_requested = true;
    if (!m_thread.joinable()) {
        // Started under the lock after m_requested is set, so the thread's first wait finds the
        // request at once.
        m_thread = std::thread([this] { Run(); });
    }
    m_wake.notify_one();
}

void SocketRowsWorker::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void SocketRowsWorker::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_requested || m_stopping; });
        if (m_stopping) {
            return;
        }
        m_requested = false;
        lock.unlock();
        std::vector<SocketRow> rows = BuildSocketRows(m_tables, m_snapshot);
        lock.lock();
        // A read that finishes after a stop was asked is dropped, so no delivery follows Stop.
        if (m_stopping) {
            return;
        }
        // Delivered without the lock, so that the delivery may ask again.
        lock.unlock();
        m_deliver(std::move(rows));
        lock.lock();
    }
}

}  // namespace tv
