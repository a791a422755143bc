// Linux word of network changes: an rtnetlink socket subscribed to the
// groups of links, IPv4 and IPv6 addresses and IPv4 and IPv6 routes. The
// messages themselves are not read for their content: any of them means the
// choice of interface is made again, from the adapters as they stand then.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/wide_text.h"
#include "log/log.h"
#include "platform/linux/linux_services.h"

namespace tv {
namespace {

class RtnetlinkWatch final : public NetworkChangeWatch {
  public:
    RtnetlinkWatch() { wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~RtnetlinkWatch() override {
        for (int fd : {socket_, wakeFd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool Open(std::wstring& error) override {
        if (wakeFd_ < 0) {
            error = L"eventfd failed: " + FromUtf8(std::strerror(errno));
            return false;
        }
        socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (socket_ < 0) {
            error = L"socket(AF_NETLINK, NETLINK_ROUTE) failed: " + FromUtf8(std::strerror(errno));
            return false;
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                            RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
        if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            error = L"binding the rtnetlink socket failed: " + FromUtf8(std::strerror(errno));
            ::close(socket_);
            socket_ = -1;
            return false;
        }
        return true;
    }

    bool WaitForChange(int timeoutMs) override {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) <= 0) {
            return false;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            while (::read(wakeFd_, &count, sizeof count) > 0) {
            }
            return false;
        }
        return Drain();
    }

    void Wake() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }

  private:
    // Reads every message pending; true when there was one, or when the
    // kernel dropped some (the socket's buffer overflowed: changes came).
    bool Drain() {
        bool changed = false;
        bool lost = false;
        for (;;) {
            const ssize_t n = ::recv(socket_, buffer_, sizeof buffer_, 0);
            if (n > 0) {
                changed = true;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == ENOBUFS) {
                changed = lost = true;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                // A socket that fails would wake the wait for ever: give it up.
                LogWarning(
                    L"reading the rtnetlink socket failed, network changes are no longer "
                    L"followed: %ls",
                    FromUtf8(std::strerror(errno)).c_str());
                ::close(socket_);
                socket_ = -1;
            }
            if (lost) {
                // After a suspend, or a storm of changes: what was missed
                // does not matter, the network is read again as it is now.
                LogWarning(
                    L"Some network change notices were lost (more came than were kept): reading "
                    L"the network again");
            }
            return changed;
        }
    }

    int socket_ = -1;
    int wakeFd_ = -1;
    alignas(nlmsghdr) char buffer_[16384];
};

}  // namespace

std::unique_ptr<NetworkChangeWatch> linux_os::CreateRtnetlinkWatch() {
    return std::make_unique<RtnetlinkWatch>();
}

}  // namespace tv
