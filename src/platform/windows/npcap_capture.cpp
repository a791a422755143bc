// Capture through the pcap API of Npcap (or WinPcap, or Wine's wpcap), loaded
// at run time from the system folder: the program runs without it and then
// captures with raw sockets. Packets are taken without waiting
// (pcap_next_ex on a non-blocking handle) at each take; between takes the
// capture thread sleeps, waking at least every kPollMs while the meter runs,
// so that the driver's buffer is emptied in batches. (pcap_getevent, the
// driver's own "packets are there" event, is not used: not every library of
// the API has it.)
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/ipv4_text.h"
#include "base/ipv6_address.h"
#include "base/wide_text.h"
#include "capture/link_layer.h"
#include "log/log.h"
#include "platform/windows/win_error.h"
#include "platform/windows/windows_services.h"

namespace tv::windows_os {
namespace {

// The pcap API as its documentation gives it (the Windows ABI: a timeval of
// two 32-bit longs).
struct PcapHandle;
// Field widths follow the Windows ABI, where long is 32 bits; Take widens tv_sec to 64 bits before
// scaling it to microseconds.
struct PcapTimeval {
    long tv_sec;
    long tv_usec;
};
// caplen is how much of the frame the buffer holds, at most kSnapLength bytes; len is the frame's
// length on the wire, and both go to StripLinkLayer.
struct PcapPacketHeader {
    PcapTimeval ts;
    std::uint32_t caplen;
    std::uint32_t len;
};
struct BpfProgram {
    unsigned int bf_len;
    void* bf_insns;
};
// pcap_stat with room for the counters some Windows builds add.
struct PcapStat {
    unsigned int ps_recv;
    unsigned int ps_drop;
    unsigned int ps_ifdrop;
    unsigned int more[8];
};
// The three negative codes below come back from pcap_activate; Open maps each to its own
// CaptureError kind and any other negative code to Failed.
constexpr int kErrorBufferSize = 256;  // PCAP_ERRBUF_SIZE
constexpr int kPcapErrorNoSuchDevice = -5;
constexpr int kPcapErrorPermDenied = -8;
constexpr int kPcapErrorIfaceNotUp = -9;

// Entry points resolved from the loaded library. Either every pointer is set, or all are null and
// missing holds the reason, which is why callers test create alone.
struct PcapApi {
    PcapHandle* (*create)(const char*, char*) = nullptr;
    int (*set_snaplen)(PcapHandle*, int) = nullptr;
    int (*set_promisc)(PcapHandle*, int) = nullptr;
    int (*set_timeout)(PcapHandle*, int) = nullptr;
    int (*set_buffer_size)(PcapHandle*, int) = nullptr;
    int (*activate)(PcapHandle*) = nullptr;
    char* (*geterr)(PcapHandle*) = nullptr;
    void (*close)(PcapHandle*) = nullptr;
    int (*compile)(PcapHandle*, BpfProgram*, const char*, int, std::uint32_t) = nullptr;
    int (*setfilter)(PcapHandle*, BpfProgram*) = nullptr;
    void (*freecode)(BpfProgram*) = nullptr;
    int (*next_ex)(PcapHandle*, PcapPacketHeader**, const unsigned char**) = nullptr;
    int (*setnonblock)(PcapHandle*, int, char*) = nullptr;
    int (*stats)(PcapHandle*, PcapStat*) = nullptr;
    int (*datalink)(PcapHandle*) = nullptr;
    std::wstring path;     // the library loaded
    std::wstring missing;  // why there is none
};

// Casts the untyped address from GetProcAddress to the pointer type of the target field; returns
// false when the export is absent, leaving the field null.
template <typename F>
bool Resolve(HMODULE module, const char* name, F& function) {
    function = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    return function != nullptr;
}

// Npcap keeps its library in System32\Npcap (beside its Packet.dll); WinPcap
// and Wine put theirs in System32. Only those two places are tried: a
// wpcap.dll beside the program or in the working folder is never loaded.
const PcapApi& Api() {
    // A function-local static, so the library is searched for and resolved once, on first use, and
    // later calls from any thread see the same result. The module is never freed, so the pointers
    // stay valid for the life of the process.
    static const PcapApi api = [] {
        PcapApi loaded;
        wchar_t system[MAX_PATH];
        const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
        // n is the path's length without its terminator: zero is failure, and MAX_PATH or more
        // means the buffer was too small.
        if (n == 0 || n >= MAX_PATH) {
            loaded.missing = L"the system folder cannot be found";
            return loaded;
        }
        const std::wstring folder(system, n);
        HMODULE module = nullptr;
        // Npcap's folder is tried first, so when both it and a library in System32 are present,
        // Npcap's is loaded.
        for (const std::wstring& candidate :
             {folder + L"\\Npcap\\wpcap.dll", folder + L"\\wpcap.dll"}) {
            // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH makes the loader look for the
            // library's own dependencies, such as Packet.dll, in that library's folder first.
            module = ::LoadLibraryExW(candidate.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (module != nullptr) {
                loaded.path = candidate;
                break;
            }
        }
        if (module == nullptr) {
            loaded.missing = L"Npcap is not installed";
            return loaded;
        }
        // The && chain stops at the first export that is missing.
        const bool complete = Resolve(module, "pcap_create", loaded.create) &&
                              Resolve(module, "pcap_set_snaplen", loaded.set_snaplen) &&
                              Resolve(module, "pcap_set_promisc", loaded.set_promisc) &&
                              Resolve(module, "pcap_set_timeout", loaded.set_timeout) &&
                              Resolve(module, "pcap_set_buffer_size", loaded.set_buffer_size) &&
                              Resolve(module, "pcap_activate", loaded.activate) &&
                              Resolve(module, "pcap_geterr", loaded.geterr) &&
                              Resolve(module, "pcap_close", loaded.close) &&
                              Resolve(module, "pcap_compile", loaded.compile) &&
                              Resolve(module, "pcap_setfilter", loaded.setfilter) &&
                              Resolve(module, "pcap_freecode", loaded.freecode) &&
                              Resolve(module, "pcap_next_ex", loaded.next_ex) &&
                              Resolve(module, "pcap_setnonblock", loaded.setnonblock) &&
                              Resolve(module, "pcap_stats", loaded.stats) &&
                              Resolve(module, "pcap_datalink", loaded.datalink);
        // A library lacking any export counts as absent: the partly filled struct is discarded,
        // path included, so create is null again.
        if (!complete) {
            loaded = PcapApi{};
            loaded.missing = L"the pcap library in the system folder lacks a function";
        }
        return loaded;
    }();
    return api;
}

// The link-layer types (DLT_ values) a Windows capture may report.
LinkType LinkTypeOfDlt(int dlt) {
    switch (dlt) {
        case 1:  // DLT_EN10MB
            return LinkType::Ethernet;
        case 0:  // DLT_NULL
            return LinkType::Null;
        case 108:  // DLT_LOOP
            return LinkType::Loop;
        case 12:   // DLT_RAW
        case 14:   // DLT_RAW on some systems
        case 101:  // LINKTYPE_RAW
            return LinkType::RawIp;
        case 113:  // DLT_LINUX_SLL (Wine passes Linux's types through)
            return LinkType::LinuxCooked;
        case 276:  // DLT_LINUX_SLL2
            return LinkType::LinuxCooked2;
        default:
            return LinkType::Unsupported;
    }
}

// A filter that lets through only what can count: packets of the monitored
// IPv4 address that do not stay inside its subnet, and packets of its IPv6
// addresses.
std::string FilterText(const CaptureTarget& target) {
    std::string ipv4;
    // Zero means no IPv4 address, and then no IPv4 clause is written.
    if (target.address != 0) {
        const std::string address = ToUtf8(FormatIPv4(target.address));
        const std::uint32_t net = target.address & target.mask;
        ipv4 = "(ip host " + address;
        // With a zero mask the subnet exclusion is left out, so every packet to or from the host
        // passes.
        if (target.mask != 0) {
            const std::string subnet =
                ToUtf8(FormatIPv4(net)) + " mask " + ToUtf8(FormatIPv4(target.mask));
            ipv4 += " and not (src net " + subnet + " and dst net " + subnet + ")";
        }
        ipv4 += ")";
    }
    std::string ipv6;
    for (const Ipv6Address& address : target.ipv6Addresses) {
        ipv6 +=
            (ipv6.empty() ? "" : " or ") + std::string("ip6 host ") + ToUtf8(FormatIPv6(address));
    }
    // With no address at all, any IPv4 or IPv6 packet is let through.
    if (ipv4.empty() && ipv6.empty()) {
        return "ip or ip6";
    }
    if (ipv6.empty()) {
        return ipv4;
    }
    return ipv4.empty() ? ipv6 : ipv4 + " or " + ipv6;
}

// Open creates, tunes and activates a handle, WaitForPackets paces the calls, Take drains the
// handle without blocking, and Close releases it; Wake ends a pending wait early.
class PcapCapture final : public PacketCapture {
  public:
    // Auto-reset event: one SetEvent from Wake releases one wait, and the event then clears
    // itself.
    PcapCapture() : m_wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~PcapCapture() override {
        Close();
        if (m_wake != nullptr) {
            ::CloseHandle(m_wake);
        }
    }
    PcapCapture(const PcapCapture&) = delete;
    PcapCapture& operator=(const PcapCapture&) = delete;

    // On every failure path Fail closes the handle, so m_pcap is null afterwards and Take reports
    // the capture as closed.
    bool Open(const CaptureTarget& target, CaptureStatus& status) override {
        const PcapApi& api = Api();
        char error[kErrorBufferSize] = {};
        m_pcap = api.create(target.interfaceName.c_str(), error);
        if (m_pcap == nullptr) {
            return Fail(
                status, CaptureError::NoInterface,
                L"pcap_create(" + FromUtf8(target.interfaceName) + L") failed: " + FromUtf8(error));
        }
        // The setters' return codes are not checked; they only stage options that pcap_activate
        // then applies.
        api.set_snaplen(m_pcap, kSnapLength);
        // Promiscuous mode is off, so the card is not asked to pass frames addressed to other
        // hosts.
        api.set_promisc(m_pcap, 0);
        // The read timeout bounds how long the driver holds packets before handing them over;
        // Flush sleeps for up to the same time.
        api.set_timeout(m_pcap, kPollMs);
        api.set_buffer_size(m_pcap, kBufferBytes);
        const int activated = api.activate(m_pcap);
        if (activated < 0) {
            const std::wstring why = FromUtf8(api.geterr(m_pcap));
            const CaptureError kind =
                activated == kPcapErrorPermDenied     ? CaptureError::NoPermission
                : activated == kPcapErrorNoSuchDevice ? CaptureError::NoInterface
                : activated == kPcapErrorIfaceNotUp   ? CaptureError::InterfaceDown
                                                      : CaptureError::Failed;
            return Fail(status, kind,
                        L"the pcap library cannot capture on " + target.ShownName() + L": " + why);
        }
        // A positive result is a pcap warning: the handle is active and the capture goes on.
        if (activated > 0) {
            LogWarning(L"pcap_activate(%ls) warning: %ls", target.ShownName().c_str(),
                       FromUtf8(api.geterr(m_pcap)).c_str());
        }
        // Only the link types that LinkTypeOfDlt maps can be stripped down to the IP header.
        m_link = LinkTypeOfDlt(api.datalink(m_pcap));
        if (m_link == LinkType::Unsupported) {
            return Fail(status, CaptureError::Failed,
                        L"the interface " + target.ShownName() +
                            L" has an unsupported link type (" +
                            std::to_wstring(api.datalink(m_pcap)) + L")");
        }
        const std::string filter = FilterText(target);
        BpfProgram program{};
        // Optimization on, netmask 0. A filter that fails to compile or to install is not fatal:
        // the capture goes on unfiltered.
        if (api.compile(m_pcap, &program, filter.c_str(), 1, 0) == 0) {
            if (api.setfilter(m_pcap, &program) != 0) {
                LogWarning(L"the capture filter cannot be set (%ls): every packet is taken",
                           FromUtf8(api.geterr(m_pcap)).c_str());
            }
            // The program is freed only after a successful compile; once installed, the filter
            // stays in force in the handle.
            api.freecode(&program);
        } else {
            LogWarning(
                L"the capture filter \"%ls\" cannot be compiled (%ls): every packet is taken",
                FromUtf8(filter).c_str(), FromUtf8(api.geterr(m_pcap)).c_str());
        }
        // Non-blocking mode is required: Take loops on pcap_next_ex and relies on it returning 0
        // at once when nothing is buffered.
        if (api.setnonblock(m_pcap, 1, error) != 0) {
            return Fail(status, CaptureError::Failed,
                        L"pcap_setnonblock failed: " + FromUtf8(error));
        }
        LogInfo(L"capturing on %ls through %ls", target.ShownName().c_str(), api.path.c_str());
        // Success resets status to its default, clearing any earlier failure.
        status = CaptureStatus{};
        return true;
    }

    void WaitForPackets(int timeoutMs) override {
        // The wait lasts between 0 and kPollMs: a request of 1000 ms waits 200, a negative one
        // does not wait, and Wake ends it early.
        const int wait = std::clamp(timeoutMs, 0, kPollMs);
        ::WaitForSingleObject(m_wake, static_cast<DWORD>(wait));
    }

    // Drains what the driver has buffered, at most kMaxPacketsPerTake results, and passes each IP
    // packet to sink.
    CaptureRead Take(PacketSink& sink, std::wstring& error) override {
        if (m_pcap == nullptr) {
            error = L"the capture is closed";
            return CaptureRead::Error;
        }
        const PcapApi& api = Api();
        bool any = false;
        // Bounded, so that a flood cannot keep one take going for ever.
        for (int n = 0; n < kMaxPacketsPerTake; ++n) {
            PcapPacketHeader* header = nullptr;
            const unsigned char* frame = nullptr;
            const int result = api.next_ex(m_pcap, &header, &frame);
            // 0 means nothing is buffered on the non-blocking handle, and -2 means the loop was
            // broken off; both end the take without an error.
            if (result == 0 || result == -2) {
                break;
            }
            // If packets were delivered before the error, the take still reports Packets; error is
            // filled in either way.
            if (result < 0) {
                error = FromUtf8(api.geterr(m_pcap));
                UpdateDropped();
                return any ? CaptureRead::Packets : CaptureRead::Error;
            }
            IpPacketView packet;
            // Frames that StripLinkLayer rejects are dropped, but they still use up the loop's
            // budget.
            if (StripLinkLayer(m_link, frame, header->caplen, header->len, packet)) {
                // tv_sec is widened first: with a 32-bit long, 3000 s times 1000000 would already
                // be out of range.
                packet.timeUs =
                    static_cast<std::int64_t>(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
                sink.OnPacket(packet);
                any = true;
            }
        }
        // Refreshed after every take, so Dropped follows the driver's counts.
        UpdateDropped();
        return any ? CaptureRead::Packets : CaptureRead::Nothing;
    }

    // Takes what is buffered, waits up to kPollMs for the driver to hand over the rest, then takes
    // again; errors are ignored.
    void Flush(PacketSink& sink, int timeoutMs) override {
        std::wstring error;
        Take(sink, error);
        // What the driver still holds reaches its buffer within its timeout.
        ::Sleep(static_cast<DWORD>(std::clamp(timeoutMs, 0, kPollMs)));
        Take(sink, error);
    }

    void Wake() override { ::SetEvent(m_wake); }

    std::uint64_t Dropped() const override { return m_dropped.load(); }

    // Calling Close twice is harmless, because m_pcap is null after the first call. The drop count
    // is read before the handle goes, so Dropped keeps its last value.
    void Close() override {
        if (m_pcap != nullptr) {
            UpdateDropped();
            Api().close(m_pcap);
            m_pcap = nullptr;
        }
    }

  private:
    // Only the first 128 bytes of each frame are copied, which is enough for the headers; the wire
    // length still comes from header->len.
    static constexpr int kSnapLength = 128;
    // Driver-side buffer for the packets that wait between takes.
    static constexpr int kBufferBytes = 8 * 1024 * 1024;
    static constexpr int kPollMs = 200;
    static constexpr int kMaxPacketsPerTake = 500000;

    // Takes reason by value and moves it into status.
    bool Fail(CaptureStatus& status, CaptureError error, std::wstring reason) {
        Close();
        status = CaptureStatus{error, std::move(reason)};
        return false;
    }

    // pcap's counters are cumulative for the handle, so their sum replaces the stored value rather
    // than adding to it; if pcap_stats fails, the last value stays.
    void UpdateDropped() {
        PcapStat stats{};
        if (m_pcap != nullptr && Api().stats(m_pcap, &stats) == 0) {
            m_dropped.store(static_cast<std::uint64_t>(stats.ps_drop) + stats.ps_ifdrop);
        }
    }

    PcapHandle* m_pcap = nullptr;
    LinkType m_link = LinkType::Unsupported;
    HANDLE m_wake;
    // Atomic, so Dropped can read it without a lock while the capture thread stores it.
    std::atomic<std::uint64_t> m_dropped{0};
};

}  // namespace

// Testing create suffices, since Api leaves every pointer null unless all of them resolved. The
// capture comes back unopened; Open must succeed before Take.
std::unique_ptr<PacketCapture> CreatePcapCapture(std::wstring& why) {
    if (Api().create == nullptr) {
        why = Api().missing;
        return nullptr;
    }
    return std::make_unique<PcapCapture>();
}

}  // namespace tv::windows_os
