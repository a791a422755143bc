// Linux capture over libpcap: one interface, both directions, IPv4 and IPv6,
// not promiscuous, headers only. The kernel keeps the packets that cannot count
// (a filter on the monitored address and its subnet, swapped on the open
// capture when the interface's addresses change) and writes the others
// into a ring shared with the program, where each is ready as soon as it is
// written, so a take at the meter's tick sees every packet up to that moment.
// Nothing waits on that ring (that would wake the program for each packet):
// the capturing thread waits on a doorbell, a second capture that wakes it
// once per some 20,000 packets of the interface (pcap_doorbell.h), so the
// ring is taken in time however fast packets come, and a slow line wakes
// nothing but the meter's tick. Where the doorbell cannot be
// had, a timerfd stands in: every take sets it to the time a quarter of the
// ring lasts at the rate packets came. Wake ends the wait at once.
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "base/ipv4_text.h"
#include "base/ipv6_address.h"
#include "base/wide_text.h"
#include "capture/link_layer.h"
#include "log/log.h"
#include "platform/linux/capabilities.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/pcap_doorbell.h"
#include "platform/linux/pcap_library.h"

namespace tv {
namespace {

// Enough for the link header (with two VLAN tags), an IPv4 header with
// options and the two ports behind it (22 + 60 + 4), or an IPv6 header with
// 62 bytes of extension headers before the ports (22 + 40 + 62 + 4).
constexpr int kSnapLength = 128;
// The ring: at about 208 bytes a packet, some 40,000 packets, twice what
// arrives between two rings of the doorbell.
constexpr int kBufferBytes = 8 * 1024 * 1024;
constexpr std::uint64_t kRingPackets = kBufferBytes / 208;
// Without a doorbell: how long the ring may fill between two takes, a
// quarter of it at the rate packets came, within these limits. The longest is
// over a tick, so that the ticks' takes keep a slow line's deadline ahead.
constexpr std::uint64_t kBatchTarget = kRingPackets / 4;
constexpr std::int64_t kMinPaceMs = 5;
constexpr std::int64_t kMaxPaceMs = 1500;
// The rate is measured over takes at least this far apart.
constexpr std::int64_t kRateWindowMs = 50;
// libpcap's own read timeout; the capture never blocks in libpcap.
constexpr int kPcapTimeoutMs = 100;
// How often the drop count is asked for (the answer is a system call).
constexpr std::chrono::milliseconds kStatsPeriod{5000};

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
        case DLT_IPV6:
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
    const char* name = linux_os::Pcap().datalink_val_to_name(dlt);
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
    PcapCapture() {
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    }
    ~PcapCapture() override {
        Close();
        for (int fd : {wakeFd_, timerFd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool Open(const CaptureTarget& target, CaptureStatus& status) override {
        Close();
        // The right to capture, in force only while the sockets are made: the
        // thread that goes on to read the packets holds none.
        const linux_os::RaisedCapabilities capture(linux_os::kCaptureCapabilities);
        const std::string& name = target.interfaceName;
        interface_ = name;
        if (wakeFd_ < 0 || timerFd_ < 0) {
            return Failed(status, CaptureError::Failed,
                          L"eventfd or timerfd_create failed: " + FromUtf8(std::strerror(errno)));
        }
        if (linux_os::Pcap().create == nullptr) {
            return Failed(status, CaptureError::Failed,
                          L"libpcap cannot be loaded: " + FromUtf8(linux_os::Pcap().missing));
        }
        char error[PCAP_ERRBUF_SIZE] = {};
        pcap_ = linux_os::Pcap().create(name.c_str(), error);
        if (pcap_ == nullptr) {
            return Failed(status, CaptureError::Failed,
                          L"pcap_create(" + FromUtf8(name) + L") failed: " + FromUtf8(error));
        }
        const struct {
            const char* call;
            int result;
        } settings[] = {
            {"pcap_set_snaplen", linux_os::Pcap().set_snaplen(pcap_, kSnapLength)},
            {"pcap_set_promisc", linux_os::Pcap().set_promisc(pcap_, 0)},
            {"pcap_set_timeout", linux_os::Pcap().set_timeout(pcap_, kPcapTimeoutMs)},
            // A ring of single packets, each ready once written (not blocks
            // handed over when full or late).
            {"pcap_set_immediate_mode", linux_os::Pcap().set_immediate_mode(pcap_, 1)},
            {"pcap_set_buffer_size", linux_os::Pcap().set_buffer_size(pcap_, kBufferBytes)},
        };
        for (const auto& setting : settings) {
            if (setting.result != 0) {
                return Failed(status, CaptureError::Failed,
                              FromUtf8(setting.call) + L" on " + FromUtf8(name) + L" failed: " +
                                  FromUtf8(linux_os::Pcap().statustostr(setting.result)));
            }
        }
        const int activated = linux_os::Pcap().activate(pcap_);
        if (activated < 0) {
            return ActivationFailed(activated, status);
        }
        sockaddr_ll bound{};
        socklen_t boundLength = sizeof bound;
        index_ = ::getsockname(linux_os::Pcap().fileno(pcap_), reinterpret_cast<sockaddr*>(&bound),
                               &boundLength) == 0
                     ? bound.sll_ifindex
                     : static_cast<int>(::if_nametoindex(name.c_str()));
        if (activated > 0) {
            LogWarning(L"pcap_activate(%ls) warning: %ls", FromUtf8(name).c_str(),
                       FromUtf8(linux_os::Pcap().geterr(pcap_)).c_str());
        }
        link_ = LinkTypeOf(linux_os::Pcap().datalink(pcap_));
        if (link_ == LinkType::Unsupported) {
            return Failed(status, CaptureError::Failed,
                          L"the interface " + FromUtf8(name) + L" has an unsupported link type (" +
                              LinkTypeName(linux_os::Pcap().datalink(pcap_)) + L")");
        }
        std::wstring filterError;
        if (!AttachFilter(target, filterError)) {
            return Failed(status, CaptureError::Failed, filterError);
        }
        std::string bellError;
        if (!bell_.Open(name, bellError)) {
            LogWarning(L"no doorbell capture on %ls (%ls): the ring is taken by a timer instead",
                       FromUtf8(name).c_str(), FromUtf8(bellError).c_str());
        }
        if (linux_os::Pcap().setnonblock(pcap_, 1, error) != 0) {
            return Failed(status, CaptureError::Failed,
                          L"pcap_setnonblock failed: " + FromUtf8(error));
        }
        dropped_ = 0;
        seen_ = 0;
        paceMs_ = kMaxPaceMs;
        windowPackets_ = 0;
        windowStart_ = std::chrono::steady_clock::now();
        Pace(0, windowStart_);
        queued_ = 0;
        status = CaptureStatus{};
        return true;
    }

    bool Refilter(const CaptureTarget& target, std::wstring& error) override {
        if (pcap_ == nullptr || target.interfaceName != interface_ || !StillThere()) {
            error = L"the capture is not open on " + FromUtf8(target.interfaceName);
            return false;
        }
        return AttachFilter(target, error);
    }

    void WaitForPackets(int timeoutMs) override {
        pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}, {bell_.Fd(), POLLIN, 0}};
        if (::poll(fds, 3, timeoutMs) > 0) {
            if (fds[0].revents & POLLIN) {
                Drain(wakeFd_);
            }
            if (fds[1].revents & POLLIN) {
                Drain(timerFd_);
            }
            if (fds[2].revents != 0) {
                // Full blocks, or an error (the link went down) that libpcap
                // reads and clears; left there, it would end every wait.
                bell_.Clear();
            }
        }
    }

    CaptureRead Take(PacketSink& sink, std::wstring& error) override {
        if (pcap_ == nullptr) {
            error = L"the capture is not open";
            return CaptureRead::Error;
        }
        std::uint64_t taken = 0;
        const CaptureRead read = DispatchAll(sink, taken, error);
        const auto now = std::chrono::steady_clock::now();
        Pace(taken, now);
        if (now - statsTaken_ >= kStatsPeriod) {
            statsTaken_ = now;
            UpdateStats();
        }
        return read;
    }

    void Flush(PacketSink& sink, int timeoutMs) override {
        if (pcap_ == nullptr) {
            return;
        }
        // Everything the kernel has written is ready; its count of the
        // packets it queued tells whether one was still being written.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::wstring error;
        for (;;) {
            std::uint64_t taken = 0;
            const CaptureRead read = DispatchAll(sink, taken, error);
            if (read == CaptureRead::Error || read == CaptureRead::Gone || !UpdateStats() ||
                HeldBack() == 0 || std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
        bell_.Close();
        if (pcap_ != nullptr) {
            UpdateStats();
            linux_os::Pcap().close(pcap_);
            pcap_ = nullptr;
        }
    }

  private:
    // The capture filter: IPv4 packets with the monitored address at one end
    // whose two ends do not both lie in its subnet, and IPv6 packets with one
    // of the monitored IPv6 addresses at one end whose two ends do not both
    // lie in one on-link prefix; optionally VLAN-tagged. Without an address of
    // a family, none of its packets (every packet of both without any).
    static std::string FilterFor(const CaptureTarget& target, LinkType link) {
        std::string ip;
        if (target.address != 0) {
            const std::string address = ToUtf8(FormatIPv4(target.address));
            const std::string network = ToUtf8(FormatIPv4(target.address & target.mask));
            const std::string mask = ToUtf8(FormatIPv4(target.mask));
            const std::string subnet = "net " + network + " mask " + mask;
            ip =
                "(ip and host " + address + " and not (src " + subnet + " and dst " + subnet + "))";
        }
        if (!target.ipv6Addresses.empty()) {
            std::string hosts;
            for (const Ipv6Address& a : target.ipv6Addresses) {
                hosts += (hosts.empty() ? "host " : " or host ") + ToUtf8(FormatIPv6(a));
            }
            std::string ip6 = "(ip6 and (" + hosts + ")";
            for (const Ipv6Prefix& p : target.ipv6OnLink) {
                const std::string net =
                    "net " + ToUtf8(FormatIPv6(p.address)) + "/" + std::to_string(p.length);
                ip6 += " and not (src " + net + " and dst " + net + ")";
            }
            ip += (ip.empty() ? "" : " or ") + ip6 + ")";
        }
        if (ip.empty()) {
            ip = "(ip or ip6)";
        }
        return link == LinkType::Ethernet ? ip + " or (vlan and (" + ip + "))" : ip;
    }

    // Puts the filter for target on the capture's socket. The kernel swaps a
    // socket's filter at one instant, and the ring keeps what the old one let
    // in; libpcap's own pcap_setfilter would reject every packet for a moment
    // and then filter what the ring holds by the new rule, losing packets both
    // ways, so it is not used: libpcap holds no filter, and the counter sorts
    // the few packets the ring took before the first filter came. A filter
    // the kernel refuses leaves every packet of the interface to the counter.
    // False when the filter cannot be compiled.
    bool AttachFilter(const CaptureTarget& target, std::wstring& error) {
        const std::string filter = FilterFor(target, link_);
        // A cooked capture's socket shows its filter the packet from the IP
        // header on: the code is made for raw IP. Otherwise the live handle
        // makes it, as it knows how this kernel shows VLAN tags.
        const bool cooked = link_ == LinkType::LinuxCooked || link_ == LinkType::LinuxCooked2;
        pcap_t* dead = cooked ? linux_os::Pcap().open_dead(DLT_RAW, kSnapLength) : nullptr;
        pcap_t* compiler = cooked ? dead : pcap_;
        if (compiler == nullptr) {
            error = L"pcap_open_dead failed";
            return false;
        }
        bpf_program program{};
        if (linux_os::Pcap().compile(compiler, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) !=
            0) {
            error = L"pcap_compile(\"" + FromUtf8(filter) + L"\") failed: " +
                    FromUtf8(linux_os::Pcap().geterr(compiler));
            if (dead != nullptr) {
                linux_os::Pcap().close(dead);
            }
            return false;
        }
        static_assert(sizeof(bpf_insn) == sizeof(sock_filter), "the same instruction layout");
        const sock_fprog code{static_cast<unsigned short>(program.bf_len),
                              reinterpret_cast<sock_filter*>(program.bf_insns)};
        const int fd = linux_os::Pcap().fileno(pcap_);
        const bool tooLong = program.bf_len > USHRT_MAX;
        if (tooLong || ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &code, sizeof code) != 0) {
            const std::wstring why =
                tooLong ? L"too many instructions" : FromUtf8(std::strerror(errno));
            int none = 0;
            ::setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &none, sizeof none);
            LogWarning(
                L"the kernel refused the capture filter on %ls (%ls): every packet of the "
                L"interface is taken",
                FromUtf8(interface_).c_str(), why.c_str());
        }
        linux_os::Pcap().freecode(&program);
        if (dead != nullptr) {
            linux_os::Pcap().close(dead);
        }
        return true;
    }

    // Whether the interface captured on is still there: an interface made
    // anew under the same name is another one, which this capture never sees.
    bool StillThere() const {
        return index_ > 0 && ::if_nametoindex(interface_.c_str()) == static_cast<unsigned>(index_);
    }

    // Hands every packet the ring holds to the sink: Packets (taken counts
    // them) or Nothing when there were none, or the failure.
    CaptureRead DispatchAll(PacketSink& sink, std::uint64_t& taken, std::wstring& error) {
        Delivery delivery{this, &sink};
        for (;;) {
            const int n = linux_os::Pcap().dispatch(pcap_, -1, &PcapCapture::OnFrame,
                                                    reinterpret_cast<u_char*>(&delivery));
            if (n > 0) {
                taken += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n == 0 || n == PCAP_ERROR_BREAK) {
                return taken > 0 ? CaptureRead::Packets : CaptureRead::Nothing;
            }
            error = L"pcap_dispatch failed: " + FromUtf8(linux_os::Pcap().geterr(pcap_));
            return StillThere() ? CaptureRead::Error : CaptureRead::Gone;
        }
    }

    // Moves the moment the ring must be taken on: by the time a batch target
    // lasts at the rate packets came, measured over the takes of the last
    // kRateWindowMs or more.
    void Pace(std::uint64_t taken, std::chrono::steady_clock::time_point now) {
        windowPackets_ += taken;
        const auto windowMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart_).count();
        if (windowMs >= kRateWindowMs) {
            paceMs_ = windowPackets_ == 0 ? kMaxPaceMs
                                          : std::clamp<std::int64_t>(
                                                static_cast<std::int64_t>(kBatchTarget) * windowMs /
                                                    static_cast<std::int64_t>(windowPackets_),
                                                kMinPaceMs, kMaxPaceMs);
            windowPackets_ = 0;
            windowStart_ = now;
        }
        if (bell_.Fd() >= 0) {
            return;  // the doorbell rings when the ring fills; no timer needed
        }
        itimerspec due{};
        due.it_value.tv_sec = paceMs_ / 1000;
        due.it_value.tv_nsec = (paceMs_ % 1000) * 1000000;
        ::timerfd_settime(timerFd_, 0, &due, nullptr);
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
            packet.timeUs = static_cast<std::int64_t>(header->ts.tv_sec) * 1000000 +
                            static_cast<std::int64_t>(header->ts.tv_usec);
            delivery->sink->OnPacket(packet);
        }
    }

    static void Drain(int fd) {
        std::uint64_t count;
        while (::read(fd, &count, sizeof count) > 0) {
        }
    }

    bool Failed(CaptureStatus& status, CaptureError code, const std::wstring& reason) {
        LogError(L"%ls", reason.c_str());
        status.error = code;
        status.reason = reason;
        if (pcap_ != nullptr) {
            linux_os::Pcap().close(pcap_);
            pcap_ = nullptr;
        }
        return false;
    }

    bool ActivationFailed(int code, CaptureStatus& status) {
        const std::wstring name = FromUtf8(interface_);
        std::wstring detail = FromUtf8(linux_os::Pcap().statustostr(code));
        const char* more = linux_os::Pcap().geterr(pcap_);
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
        if (pcap_ == nullptr || linux_os::Pcap().stats(pcap_, &stats) != 0) {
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
    LinkType link_ = LinkType::Unsupported;
    std::string interface_;
    int index_ = 0;  // the interface's index when opened
    std::atomic<std::uint64_t> dropped_{0};
    std::chrono::steady_clock::time_point statsTaken_{};
    std::chrono::steady_clock::time_point windowStart_{};
    std::uint64_t windowPackets_ = 0;
    std::int64_t paceMs_ = kMaxPaceMs;
    int timerFd_ = -1;
    linux_os::PcapDoorbell bell_;
    std::uint64_t seen_ = 0;    // frames dispatched since Open
    std::uint32_t queued_ = 0;  // frames the kernel queued, as last counted
};

}  // namespace

std::unique_ptr<PacketCapture> linux_os::CreatePcapCapture() {
    return std::make_unique<PcapCapture>();
}

}  // namespace tv
