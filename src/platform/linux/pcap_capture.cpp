// Linux capture over libpcap: one interface, both directions, IPv4 only, not
// promiscuous, headers only. Reads are non-blocking behind poll() on the
// capture's descriptor and an eventfd, so Wake ends a wait at once (a blocking
// pcap read on an idle interface would not return at its timeout).
#include <net/if.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "app/wide_text.h"
#include "log/log.h"
#include "platform/packet_capture.h"

namespace tv {
namespace {

// Enough for the link header (with two VLAN tags), an IPv4 header with
// options, and the two ports behind it.
constexpr int kSnapLength = 128;
// The driver-level wait when data is pending but not yet handed over.
constexpr int kPcapTimeoutMs = 100;
constexpr int kBufferBytes = 8 * 1024 * 1024;
// Packets read between two waits that mark a burst, and how long a burst
// lets the ring fill before the next wait (the most a packet is held back).
constexpr unsigned kBurstPackets = 16;
constexpr int kBurstPauseMs = 1;
// Statistics are refreshed every so many packets and on every idle wait.
constexpr unsigned kStatsEvery = 4096;

LinkType LinkTypeOf(int dlt) {
    switch (dlt) {
        case DLT_EN10MB:
            return LinkType::Ethernet;
        case DLT_LINUX_SLL:
            return LinkType::LinuxCooked;
#ifdef DLT_LINUX_SLL2
        case DLT_LINUX_SLL2:
            return LinkType::LinuxCooked2;
#endif
        case DLT_RAW:
        case DLT_IPV4:
            return LinkType::RawIp;
        case DLT_NULL:
            return LinkType::Null;
        case DLT_LOOP:
            return LinkType::Loop;
        default:
            return LinkType::Unsupported;
    }
}

std::wstring LinkTypeName(int dlt) {
    const char* name = ::pcap_datalink_val_to_name(dlt);
    return name != nullptr ? FromUtf8(name) : std::to_wstring(dlt);
}

std::wstring ExecutablePathText() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return L"<program>";
    }
    path[n] = '\0';
    return FromUtf8(path);
}

class PcapCapture : public PacketCapture {
  public:
    PcapCapture() { wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~PcapCapture() override {
        Close();
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
        }
    }

    bool Open(const std::string& name, CaptureStatus& status) override {
        Close();
        interface_ = name;
        if (wakeFd_ < 0) {
            return Failed(status, CaptureError::Failed,
                          L"eventfd failed: " + FromUtf8(std::strerror(errno)));
        }
        char error[PCAP_ERRBUF_SIZE] = {};
        pcap_ = ::pcap_create(name.c_str(), error);
        if (pcap_ == nullptr) {
            return Failed(status, CaptureError::Failed,
                          L"pcap_create(" + FromUtf8(name) + L") failed: " + FromUtf8(error));
        }
        const struct {
            const char* call;
            int result;
        } settings[] = {
            {"pcap_set_snaplen", ::pcap_set_snaplen(pcap_, kSnapLength)},
            {"pcap_set_promisc", ::pcap_set_promisc(pcap_, 0)},
            {"pcap_set_timeout", ::pcap_set_timeout(pcap_, kPcapTimeoutMs)},
            {"pcap_set_immediate_mode", ::pcap_set_immediate_mode(pcap_, 1)},
            {"pcap_set_buffer_size", ::pcap_set_buffer_size(pcap_, kBufferBytes)},
        };
        for (const auto& setting : settings) {
            if (setting.result != 0) {
                return Failed(status, CaptureError::Failed,
                              FromUtf8(setting.call) + L" on " + FromUtf8(name) + L" failed: " +
                                  FromUtf8(::pcap_statustostr(setting.result)));
            }
        }
        const int activated = ::pcap_activate(pcap_);
        if (activated < 0) {
            return ActivationFailed(activated, status);
        }
        if (activated > 0) {
            LogWarning(L"pcap_activate(%s) warning: %s", name.c_str(), ::pcap_geterr(pcap_));
        }
        link_ = LinkTypeOf(::pcap_datalink(pcap_));
        if (link_ == LinkType::Unsupported) {
            return Failed(status, CaptureError::Failed,
                          L"the interface " + FromUtf8(name) + L" has an unsupported link type (" +
                              LinkTypeName(::pcap_datalink(pcap_)) + L")");
        }
        const char* filter = link_ == LinkType::Ethernet ? "ip or (vlan and ip)" : "ip";
        bpf_program program{};
        if (::pcap_compile(pcap_, &program, filter, 1, PCAP_NETMASK_UNKNOWN) != 0) {
            return Failed(status, CaptureError::Failed,
                          L"pcap_compile failed: " + FromUtf8(::pcap_geterr(pcap_)));
        }
        const int filtered = ::pcap_setfilter(pcap_, &program);
        ::pcap_freecode(&program);
        if (filtered != 0) {
            return Failed(status, CaptureError::Failed,
                          L"pcap_setfilter failed: " + FromUtf8(::pcap_geterr(pcap_)));
        }
        if (::pcap_setnonblock(pcap_, 1, error) != 0) {
            return Failed(status, CaptureError::Failed,
                          L"pcap_setnonblock failed: " + FromUtf8(error));
        }
        selectFd_ = ::pcap_get_selectable_fd(pcap_);
        if (selectFd_ < 0) {
            return Failed(status, CaptureError::Failed, L"pcap_get_selectable_fd failed");
        }
        dropped_ = 0;
        sinceStats_ = 0;
        status = CaptureStatus{};
        return true;
    }

    CaptureRead Read(IpPacketView& packet, int timeoutMs, std::wstring& error) override {
        if (pcap_ == nullptr) {
            error = L"the capture is not open";
            return CaptureRead::Error;
        }
        // The clock is read only once the ring runs dry, not for every packet.
        std::optional<std::chrono::steady_clock::time_point> deadline;
        for (;;) {
            pcap_pkthdr* header = nullptr;
            const u_char* data = nullptr;
            const int rc = ::pcap_next_ex(pcap_, &header, &data);
            if (rc == 1) {
                ++sinceWait_;
                if (++sinceStats_ >= kStatsEvery) {
                    UpdateStats();
                }
                if (StripLinkLayer(link_, data, header->caplen, header->len, packet)) {
                    return CaptureRead::Packet;
                }
                continue;
            }
            if (rc == PCAP_ERROR_BREAK) {
                return CaptureRead::Woken;
            }
            if (rc < 0) {
                error = L"pcap_next_ex failed: " + FromUtf8(::pcap_geterr(pcap_));
                return ::if_nametoindex(interface_.c_str()) == 0 ? CaptureRead::Gone
                                                                 : CaptureRead::Error;
            }
            // Nothing pending: wait for the capture or a wake-up.
            const auto now = std::chrono::steady_clock::now();
            if (!deadline) {
                deadline = now + std::chrono::milliseconds(timeoutMs);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
            if (left <= 0) {
                UpdateStats();
                return CaptureRead::Timeout;
            }
            if (sinceWait_ >= kBurstPackets) {
                // A burst: let the ring gather packets for a moment rather than
                // waking once per packet. Only a wake-up ends this pause early.
                pollfd wake{wakeFd_, POLLIN, 0};
                if (::poll(&wake, 1, kBurstPauseMs) > 0 && (wake.revents & POLLIN)) {
                    return Woken();
                }
            }
            sinceWait_ = 0;
            pollfd fds[2] = {{selectFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(left));
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = L"poll failed: " + FromUtf8(std::strerror(errno));
                return CaptureRead::Error;
            }
            if (fds[1].revents & POLLIN) {
                return Woken();
            }
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                // Let pcap report what happened; if it has nothing to say, the
                // caller backs off instead of spinning on the error.
                const int again = ::pcap_next_ex(pcap_, &header, &data);
                if (again == 1 &&
                    StripLinkLayer(link_, data, header->caplen, header->len, packet)) {
                    return CaptureRead::Packet;
                }
                if (again == 0 || again == 1) {
                    error = L"poll reported an error on the capture of " + FromUtf8(interface_);
                } else {
                    error = L"pcap_next_ex failed: " + FromUtf8(::pcap_geterr(pcap_));
                }
                return ::if_nametoindex(interface_.c_str()) == 0 ? CaptureRead::Gone
                                                                 : CaptureRead::Error;
            }
        }
    }

    void Wake() override {
        if (wakeFd_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
        }
    }

    std::uint64_t Dropped() const override { return dropped_.load(); }

    void Close() override {
        if (pcap_ != nullptr) {
            UpdateStats();
            ::pcap_close(pcap_);
            pcap_ = nullptr;
            selectFd_ = -1;
        }
    }

  private:
    CaptureRead Woken() {
        std::uint64_t count;
        while (::read(wakeFd_, &count, sizeof count) > 0) {
        }
        return CaptureRead::Woken;
    }

    bool Failed(CaptureStatus& status, CaptureError code, const std::wstring& reason) {
        LogError(L"%ls", reason.c_str());
        status.error = code;
        status.reason = reason;
        if (pcap_ != nullptr) {
            ::pcap_close(pcap_);
            pcap_ = nullptr;
        }
        return false;
    }

    bool ActivationFailed(int code, CaptureStatus& status) {
        const std::wstring name = FromUtf8(interface_);
        std::wstring detail = FromUtf8(::pcap_statustostr(code));
        const char* more = ::pcap_geterr(pcap_);
        if (more != nullptr && *more != '\0') {
            detail += L": " + FromUtf8(more);
        }
        LogError(L"pcap_activate(%ls) failed: %ls", name.c_str(), detail.c_str());
        switch (code) {
            case PCAP_ERROR_PERM_DENIED:
                return Failed(status, CaptureError::NoPermission,
                              L"no permission to capture packets on " + name +
                                  L"; run as root, or give the program the capture capability "
                                  L"with: sudo setcap cap_net_raw+ep " +
                                  ExecutablePathText());
            case PCAP_ERROR_NO_SUCH_DEVICE:
                return Failed(status, CaptureError::NoInterface,
                              L"the network interface " + name +
                                  L" does not exist; check the machine's network set-up.");
            case PCAP_ERROR_IFACE_NOT_UP:
                return Failed(status, CaptureError::InterfaceDown,
                              L"the network interface " + name +
                                  L" is down; bring it up (ip link set " + name + L" up).");
            default:
                return Failed(status, CaptureError::Failed,
                              L"capture on " + name + L" could not start (" + detail + L").");
        }
    }

    void UpdateStats() {
        sinceStats_ = 0;
        pcap_stat stats{};
        if (pcap_ != nullptr && ::pcap_stats(pcap_, &stats) == 0) {
            dropped_ = stats.ps_drop;
        }
    }

    pcap_t* pcap_ = nullptr;
    int wakeFd_ = -1;
    int selectFd_ = -1;
    LinkType link_ = LinkType::Unsupported;
    std::string interface_;
    std::atomic<std::uint64_t> dropped_{0};
    unsigned sinceStats_ = 0;
    unsigned sinceWait_ = 0;  // packets read since the last wait
};

}  // namespace

std::unique_ptr<PacketCapture> CreateSystemPacketCapture() {
    return std::make_unique<PcapCapture>();
}

}  // namespace tv
