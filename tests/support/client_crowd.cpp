/*
 * Keeps a set of connections open against one server from a background thread started in the
 * constructor. The first idle slots send nothing; the rest send an unfinished request head and
 * then one byte every trickleEvery. Run opens every slot and sets m_connected for
 * WaitUntilConnected. It then polls in 20 ms steps, reading and ignoring whatever arrives and
 * reopening any slot whose connection ended or never opened. Reopens are counted in m_reopened.
 * The destructor sets m_stop and joins, and Run closes every descriptor on its way out.
 */
#include "support/client_crowd.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/http_client.h"

namespace tv::test {
namespace {

// A request head that never ends: a header line that grows a byte at a time.
constexpr char kTrickleStart[] = "GET /metrics HTTP/1.1\r\nHost: crowd\r\nX-Slow: ";

}  // namespace

ClientCrowd::ClientCrowd(const std::string& host, std::uint16_t port, Shape shape)
    : m_host(host), m_port(port), m_shape(std::move(shape)), m_thread([this] { Run(); }) {}

ClientCrowd::~ClientCrowd() {
    m_stop = true;
    m_thread.join();
}

bool ClientCrowd::WaitUntilConnected(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_connected) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ClientCrowd::Run() {
    const int count = m_shape.idle + m_shape.trickling;
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    auto open = [&](int i) {
        const int fd = ConnectTcp(m_host, m_port, m_shape.from);
        const bool trickles = i >= m_shape.idle;
        if (fd >= 0 && trickles) {
            send(fd, kTrickleStart, sizeof kTrickleStart - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        // A failed connect stores a negative descriptor. poll skips it, and the loop below retries
        // it on every pass.
        fds[static_cast<std::size_t>(i)] = {fd, POLLIN, 0};
    };
    for (int i = 0; i < count && !m_stop; ++i) {
        open(i);
    }
    m_connected = true;
    auto nextTrickle = std::chrono::steady_clock::now() + m_shape.trickleEvery;
    char buffer[4096];
    while (!m_stop) {
        // Bounded waits, so that the crowd notices its end.
        if (poll(fds.data(), fds.size(), 20) < 0) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            pollfd& p = fds[static_cast<std::size_t>(i)];
            if (p.fd >= 0 && p.revents == 0) {
                continue;
            }
            // Closed, refused or answered (an error for a head too long):
            // read what came and open the connection again once it is gone.
            if (p.fd >= 0 && recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                continue;
            }
            if (p.fd >= 0) {
                close(p.fd);
                ++m_reopened;
            }
            open(i);
        }
        if (std::chrono::steady_clock::now() >= nextTrickle) {
            for (int i = m_shape.idle; i < count; ++i) {
                const int fd = fds[static_cast<std::size_t>(i)].fd;
                if (fd >= 0) {
                    send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            // Adding the period rather than restarting from now keeps the bytes on a fixed
            // schedule.
            nextTrickle += m_shape.trickleEvery;
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0) {
            close(p.fd);
        }
    }
}

}  // namespace tv::test
