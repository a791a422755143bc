// Reads the socket list on a thread of its own, so that a window asking for
// it stays responsive however many sockets there are. Requests made while a
// read runs are served by one more read after it; each finished read is
// handed to the delivery as a value.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process_list.h"
#include "platform/socket_tables.h"
#include "sockets/socket_row.h"
#include "tables/connection_tables.h"
#include "tables/process_snapshot.h"

namespace tv {

class SocketRowsWorker {
  public:
    // Called on the worker's thread with each read's rows (empty when the
    // tables could not be read).
    using Delivery = std::function<void(std::vector<SocketRow> rows)>;

    // The sources must allow reads from another thread and outlive the worker.
    SocketRowsWorker(SocketTableSource& tables, ProcessLister& processes, Delivery deliver);
    ~SocketRowsWorker();
    SocketRowsWorker(const SocketRowsWorker&) = delete;
    SocketRowsWorker& operator=(const SocketRowsWorker&) = delete;

    // Asks for a fresh read; starts the thread on first use.
    void Request();
    // Tells the thread to end after the read in progress and joins it: on
    // return no delivery runs and none follows. Further requests are ignored.
    void Stop();

  private:
    void Run();

    ConnectionTables m_tables;
    ProcessSnapshot m_snapshot;
    Delivery m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace tv
