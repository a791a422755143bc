// A crowd of hostile clients on one local address, for the tests and
// benchmarks of a server under abuse: idle connections that send nothing,
// and trickling ones that send an endless request head a byte at a time.
// Whatever the server closes is opened again at once. A thread of its own
// keeps the crowd until it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tv::test {

class ClientCrowd {
  public:
    struct Shape {
        std::string from = "127.0.0.1";  // the crowd's address
        int idle = 200;
        int trickling = 20;
        std::chrono::milliseconds trickleEvery{200};
    };

    ClientCrowd(const std::string& host, std::uint16_t port, Shape shape);
    ~ClientCrowd();
    ClientCrowd(const ClientCrowd&) = delete;
    ClientCrowd& operator=(const ClientCrowd&) = delete;

    // Waits until every connection was opened once (false after timeout).
    bool WaitUntilConnected(std::chrono::milliseconds timeout) const;
    // Connections the server closed and the crowd opened again.
    std::uint64_t Reopened() const { return m_reopened; }

  private:
    void Run();

    const std::string m_host;
    const std::uint16_t m_port;
    const Shape m_shape;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<std::uint64_t> m_reopened{0};
    std::thread m_thread;
};

}  // namespace tv::test
