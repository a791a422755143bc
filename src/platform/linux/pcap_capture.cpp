// Linux capture over libpcap: one interface, both directions, IPv4 only, not
// promiscuous, headers only. The kernel keeps the packets that cannot count
// (a filter on the monitored address and its subnet) and hands the others
// over in blocks: one wake-up for a block of packets, not one per packet,
// at most kBlockTimeoutMs after a packet arrived. Reads are non-blocking
// behind poll() on the capture's descriptor and an eventfd, so Wake ends a
// wait at once.
#include <net/if.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "base/ipv4_text.h"
#include "base/wide_text.h"
#include "capture/link_layer.h"
#include "log/log.h"
#include "platform/linux/linux_services.h"

namespace tv {
namespace {

// Enough for the link header (with two VLAN tags), an IPv4 header with
// options, and the two ports behind it: 22 + 60 + 4.
constexpr int kSnapLength = 96;
// How long the kernel may hold a partly filled block back: the longest a
// packet waits before the meter sees it, well under one tick.
constexpr int kBlockTimeoutMs = 200;
constexpr int kBufferBytes = 8 * 1024 * 1024;
// How often the drop count is asked for while packets flow.
constexpr std::chrono::milliseconds kStatsPeriod{500};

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

    bool Open(const CaptureTarget& target, CaptureStatus& status) override {
        Close();
        const std::string& name = target.interfaceName;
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
            {"pcap_set_timeout", ::pcap_set_timeout(pcap_, kBlockTimeoutMs)},
            {"pcap_set_immediate_mode", ::pcap_set_immediate_mode(pcap_, 0)},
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
        const std::string filter = FilterFor(target, link_);
        bpf_program program{};
        if (::pcap_compile(pcap_, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
            return Failed(status, CaptureError::Failed,
                          L"pcap_compile(\"" + FromUtf8(filter) + L"\") failed: " +
                              FromUtf8(::pcap_geterr(pcap_)));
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
        seen_ = 0;
        queued_ = 0;
        status = CaptureStatus{};
        return true;
    }

    CaptureRead ReadBatch(PacketSink& sink, int timeoutMs, std::wstring& error) override {
        if (pcap_ == nullptr) {
            error = L"the capture is not open";
            return CaptureRead::Error;
        }
        // Blocks the kernel has handed over already come first.
        const CaptureRead ready = Dispatch(sink, error);
        if (ready != CaptureRead::Timeout) {
            return ready;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - statsTaken_ >= kStatsPeriod) {
            statsTaken_ = now;
            UpdateStats();
        }
        for (;;) {
            pollfd fds[2] = {{selectFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = L"poll failed: " + FromUtf8(std::strerror(errno));
                return CaptureRead::Error;
            }
            if (n == 0) {
                return CaptureRead::Timeout;
            }
            if (fds[1].revents & POLLIN) {
                return Woken();
            }
            const CaptureRead read = Dispatch(sink, error);
            if (read == CaptureRead::Timeout && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
                // Nothing to read, yet the descriptor reports an error: let
                // the caller back off instead of spinning on it.
                error = L"poll reported an error on the capture of " + FromUtf8(interface_);
                return ::if_nametoindex(interface_.c_str()) == 0 ? CaptureRead::Gone
                                                                 : CaptureRead::Error;
            }
            // A wake-up without a whole block (Timeout) still answers the read.
            return read == CaptureRead::Timeout ? CaptureRead::Packets : read;
        }
    }

    void Flush(PacketSink& sink, int timeoutMs) override {
        if (pcap_ == nullptr) {
            return;
        }
        // The kernel closes a partly filled block at most kBlockTimeoutMs
        // after it opened. Its count of the packets it queued tells whether
        // one is still held back; take blocks until none is.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::wstring error;
        for (;;) {
            const CaptureRead read = Dispatch(sink, error);
            if (read != CaptureRead::Packets && read != CaptureRead::Timeout) {
                break;
            }
            if (!UpdateStats() || HeldBack() == 0) {
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                break;
            }
            if (read == CaptureRead::Timeout) {
                pollfd fd{selectFd_, POLLIN, 0};
                if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
                    break;
                }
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
    // The capture filter: IPv4 packets with the monitored address at one end
    // whose two ends do not both lie in its subnet, optionally VLAN-tagged.
    // Without an address, every IPv4 packet.
    static std::string FilterFor(const CaptureTarget& target, LinkType link) {
        std::string ip = "ip";
        if (target.address != 0) {
            const std::string address = ToUtf8(FormatIPv4(target.address));
            const std::string network = ToUtf8(FormatIPv4(target.address & target.mask));
            const std::string mask = ToUtf8(FormatIPv4(target.mask));
            const std::string subnet = "net " + network + " mask " + mask;
            ip =
                "(ip and host " + address + " and not (src " + subnet + " and dst " + subnet + "))";
        }
        return link == LinkType::Ethernet ? ip + " or (vlan and " + ip + ")" : ip;
    }

    // Hands the packets of every block the kernel has closed to the sink.
    // Packets when there were any, Timeout when none, or the failure.
    CaptureRead Dispatch(PacketSink& sink, std::wstring& error) {
        Delivery delivery{this, &sink};
        const int n =
            ::pcap_dispatch(pcap_, -1, &PcapCapture::OnFrame, reinterpret_cast<u_char*>(&delivery));
        if (n > 0) {
            return CaptureRead::Packets;
        }
        if (n == 0) {
            return CaptureRead::Timeout;
        }
        if (n == PCAP_ERROR_BREAK) {
            return CaptureRead::Woken;
        }
        error = L"pcap_dispatch failed: " + FromUtf8(::pcap_geterr(pcap_));
        return ::if_nametoindex(interface_.c_str()) == 0 ? CaptureRead::Gone : CaptureRead::Error;
    }

    struct Delivery {
        PcapCapture* capture;
        PacketSink* sink;
    };

    static void OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* data) {
        const auto* delivery = reinterpret_cast<const Delivery*>(user);
        ++delivery->capture->seen_;
        IpPacketView packet;
        if (StripLinkLayer(delivery->capture->link_, data, header->caplen, header->len, packet)) {
            delivery->sink->OnPacket(packet);
        }
    }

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

    // Refreshes the kernel's counts; false when they cannot be read.
    bool UpdateStats() {
        pcap_stat stats{};
        if (pcap_ == nullptr || ::pcap_stats(pcap_, &stats) != 0) {
            return false;
        }
        dropped_ = stats.ps_drop;
        queued_ = stats.ps_recv - stats.ps_drop;
        return true;
    }

    // Packets the kernel queued that have not been dispatched yet, by the
    // counts of the last UpdateStats (all kept modulo 2^32, as the kernel's).
    std::uint32_t HeldBack() const {
        const std::uint32_t held = queued_ - static_cast<std::uint32_t>(seen_);
        return held > 0x80000000u ? 0 : held;
    }

    pcap_t* pcap_ = nullptr;
    int wakeFd_ = -1;
    int selectFd_ = -1;
    LinkType link_ = LinkType::Unsupported;
    std::string interface_;
    std::atomic<std::uint64_t> dropped_{0};
    std::chrono::steady_clock::time_point statsTaken_{};
    std::uint64_t seen_ = 0;    // frames dispatched since Open
    std::uint32_t queued_ = 0;  // frames the kernel queued, as last counted
};

}  // namespace

std::unique_ptr<PacketCapture> linux_os::CreatePcapCapture() {
    return std::make_unique<PcapCapture>();
}

}  // namespace tv
