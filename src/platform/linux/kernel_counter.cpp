// The totals counted by the kernel programs (traffic_counter.bpf.c), through
// the descriptors the loader hands over: the meter holds no right to load or
// link anything; it writes the rules, reads the counters and takes the flows
// through the maps. Where no tcx link counts an interface (a kernel without
// tcx, an interface that came after the loader), it opens a packet socket
// whose filter is the counting program and takes nothing (the right to
// capture raised for that moment): the packets are counted as they are
// handed to the socket, and none is queued or copied.
#include <linux/bpf.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/membarrier.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/wide_text.h"
#include "log/log.h"
#include "platform/linux/bpf_map_calls.h"
#include "platform/linux/capabilities.h"
#include "platform/linux/counter_maps.h"
#include "platform/linux/kernel_programs.h"
#include "platform/linux/kernel_rule.h"

namespace tv {
namespace {

using linux_os::CounterDescriptors;
using linux_os::MapDelete;
using linux_os::MapLookup;
using linux_os::MapUpdate;
using linux_os::PossibleCpus;
using linux_os::ReadMap;

std::wstring ErrnoText(int error) {
    return FromUtf8(std::strerror(error));
}

// GRE over IPv6 (the kernel's if_arp.h; the C library's lacks it).
constexpr int kArphrdIp6Gre = 823;

// Bytes before the IP header where tcx sees a packet of an interface of
// that hardware type; -1 for a type this does not know (such an interface
// is counted through the socket filter, which sees the IP header first).
int LinkHeaderLength(int type) {
    switch (type) {
        case ARPHRD_ETHER:
            return ETH_HLEN;
        case ARPHRD_NONE:
        case ARPHRD_RAWIP:
        case ARPHRD_PPP:
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
        case kArphrdIp6Gre:
            return 0;
        default:
            return -1;
    }
}

int HardwareType(const std::string& name) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return -1;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const int result = ::ioctl(probe, SIOCGIFHWADDR, &request);
    ::close(probe);
    return result == 0 ? request.ifr_hwaddr.sa_family : -1;
}

// Waits until every program run that began before now has ended: a grace
// period of the kernel's (the programs run inside one), which a global
// memory barrier waits for. Where the kernel does not offer it, a pause far
// longer than a program's run.
void WaitForRunningPrograms() {
    if (::syscall(__NR_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct Sums {
    DirectionBytes bytes;
    DirectionBytes packets;
};

DirectionBytes Minus(const DirectionBytes& a, const DirectionBytes& b) {
    return {a.recv4 - b.recv4, a.send4 - b.send4, a.recv6 - b.recv6, a.send6 - b.send6};
}

class LinuxKernelCounter final : public KernelCounter {
  public:
    LinuxKernelCounter() {
        m_cpus = PossibleCpus();
        for (std::uint32_t slot = 0; slot < TV_COUNT_SLOTS; ++slot) {
            m_freeSlots.push_back(TV_COUNT_SLOTS - 1 - slot);
        }
    }
    ~LinuxKernelCounter() override {
        for (auto& [ifindex, counted] : m_counted) {
            if (counted.tap >= 0) {
                ::close(counted.tap);
            }
        }
    }

    CounterDescriptors& Descriptors() { return m_fds; }

    // The maps answer (some kernels answer only privileged processes).
    bool Prepare(std::string& reason) {
        Sums sums;
        if (!ReadSlot(0, sums)) {
            reason =
                "the counting programs' counts cannot be read without privileges here (" +
                std::string(std::strerror(errno)) +
                "; Linux 6.5 or newer allows it while kernel.unprivileged_bpf_disabled is set)";
            return false;
        }
        return true;
    }

    std::wstring Attachment() const override {
        return m_fds.Links().empty() ? L"socket filter" : L"tcx";
    }

    void SetRules(const std::vector<CountRule>& rules,
                  std::map<std::string, std::wstring>& uncounted) override {
        std::lock_guard lock(m_lock);
        uncounted.clear();
        std::map<unsigned, Counted> next;
        for (const CountRule& rule : rules) {
            const std::string& name = rule.target.interfaceName;
            const unsigned ifindex = ::if_nametoindex(name.c_str());
            if (ifindex == 0 || next.count(ifindex) != 0) {
                if (ifindex == 0) {
                    uncounted[name] = L"the interface is gone";
                }
                continue;
            }
            Counted counted;
            if (auto it = m_counted.find(ifindex); it != m_counted.end()) {
                counted = it->second;
                m_counted.erase(it);
            } else if (!Begin(name, ifindex, counted, uncounted[name])) {
                continue;
            }
            uncounted.erase(name);
            tv_count_rule value{};
            linux_os::FillKernelRule(rule.target, ifindex, value.rule);
            value.slot = counted.slot;
            value.via = counted.tap >= 0 ? TV_VIA_SOCKET : TV_VIA_TCX;
            value.l2_len = counted.linkHeader;
            value.flows = rule.flows ? 1 : 0;
            const __u32 key = ifindex;
            if (MapUpdate(m_fds[CounterDescriptors::kRulesMap], &key, &value, BPF_ANY) != 0) {
                uncounted[name] = L"the kernel's rule cannot be set: " + ErrnoText(errno);
                Stop(ifindex, counted);
                continue;
            }
            counted.flows = rule.flows;
            next.emplace(ifindex, counted);
        }
        // Those left out count no more; their last counts stay to be read.
        for (auto& [ifindex, counted] : m_counted) {
            Stop(ifindex, counted);
        }
        m_counted.swap(next);
    }

    bool Read(std::vector<InterfaceCount>& counts, std::wstring& error) override {
        std::lock_guard lock(m_lock);
        counts.clear();
        auto add = [&](unsigned ifindex, const Counted& counted) {
            Sums sums;
            if (!ReadSlot(counted.slot, sums)) {
                return false;
            }
            counts.push_back({counted.name, ifindex, Minus(sums.bytes, counted.baseline.bytes),
                              Minus(sums.packets, counted.baseline.packets)});
            return true;
        };
        for (const auto& [ifindex, counted] : m_counted) {
            if (!add(ifindex, counted)) {
                error = L"the kernel's counts cannot be read: " + ErrnoText(errno);
                return false;
            }
        }
        for (const auto& [ifindex, counted] : m_stopped) {
            if (!add(ifindex, counted)) {
                error = L"the kernel's counts cannot be read: " + ErrnoText(errno);
                return false;
            }
        }
        for (const auto& [ifindex, counted] : m_stopped) {
            m_freeSlots.push_back(counted.slot);
        }
        m_stopped.clear();
        return true;
    }

    bool TakeFlows(std::vector<KernelFlow>& flows, std::uint64_t& lostPackets,
                   std::uint64_t& lostBytes, std::wstring& error) override {
        std::lock_guard lock(m_lock);
        flows.clear();
        lostPackets = lostBytes = 0;
        const bool wanted = std::any_of(m_counted.begin(), m_counted.end(),
                                        [](const auto& entry) { return entry.second.flows; });
        if (wanted || m_flowsRecorded) {
            // The programs fill the other map from now on; once those that
            // began before have ended, this one is the meter's alone.
            const __u32 filled = m_side;
            m_side = 1 - m_side;
            const __u32 key = 0;
            if (MapUpdate(m_fds[CounterDescriptors::kFlowSideMap], &key, &m_side, BPF_ANY) != 0) {
                m_side = filled;
                error = L"the kernel's flows cannot be switched: " + ErrnoText(errno);
                return false;
            }
            WaitForRunningPrograms();
            if (!Drain(m_fds[filled == 0 ? CounterDescriptors::kFlowsMapA
                                         : CounterDescriptors::kFlowsMapB],
                       flows)) {
                error = L"the kernel's flows cannot be read: " + ErrnoText(errno);
                return false;
            }
            m_flowsRecorded = wanted;
        }
        std::uint64_t packets = 0;
        std::uint64_t bytes = 0;
        if (ReadStat(TV_COUNT_FLOW_PACKETS_LOST, packets) &&
            ReadStat(TV_COUNT_FLOW_BYTES_LOST, bytes)) {
            lostPackets = packets - m_lostPackets;
            lostBytes = bytes - m_lostBytes;
            m_lostPackets = packets;
            m_lostBytes = bytes;
        }
        return true;
    }

  private:
    struct Counted {
        std::string name;
        std::uint32_t slot = 0;
        Sums baseline;  // the slot's counts when this interface took it
        int tap = -1;   // the packet socket that counts it, if no tcx link does
        __u32 linkHeader = 0;
        bool flows = false;
    };

    // Starts counting a new interface: a slot, and the attachment that
    // counts it. False with why when it cannot be counted.
    bool Begin(const std::string& name, unsigned ifindex, Counted& counted, std::wstring& why) {
        if (m_freeSlots.empty()) {
            why = L"the kernel counts at most " + std::to_wstring(TV_COUNT_SLOTS) + L" interfaces";
            return false;
        }
        counted.name = name;
        counted.slot = m_freeSlots.back();
        if (!ReadSlot(counted.slot, counted.baseline)) {
            why = L"the kernel's counts cannot be read: " + ErrnoText(errno);
            return false;
        }
        const bool linked =
            std::any_of(m_fds.Links().begin(), m_fds.Links().end(),
                        [&](const CounterDescriptors::Link& l) { return l.ifindex == ifindex; });
        const int linkHeader = linked ? LinkHeaderLength(HardwareType(name)) : -1;
        if (linkHeader >= 0) {
            counted.linkHeader = static_cast<__u32>(linkHeader);
        } else if (!OpenTap(ifindex, counted.tap, why)) {
            return false;
        }
        m_freeSlots.pop_back();
        return true;
    }

    void Stop(unsigned ifindex, Counted& counted) {
        const __u32 key = ifindex;
        MapDelete(m_fds[CounterDescriptors::kRulesMap], &key);
        if (counted.tap >= 0) {
            ::close(counted.tap);
            counted.tap = -1;
        }
        m_stopped.emplace_back(ifindex, counted);
    }

    bool OpenTap(unsigned ifindex, int& tap, std::wstring& why) {
        const linux_os::RaisedCapabilities capture(linux_os::kCaptureCapabilities);
        // Bound to no protocol until its filter is on, so that it never
        // holds a packet.
        tap = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (tap < 0) {
            why = L"no packet socket can be opened (" + ErrnoText(errno) +
                  L"); the program needs cap_net_raw to count an interface that came after it "
                  L"started";
            return false;
        }
        const int program = m_fds[CounterDescriptors::kSocketProgram];
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_ALL);
        where.sll_ifindex = static_cast<int>(ifindex);
        if (::setsockopt(tap, SOL_SOCKET, SO_ATTACH_BPF, &program, sizeof program) != 0 ||
            ::bind(tap, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
            why = L"the counting program cannot be put on a packet socket: " + ErrnoText(errno);
            ::close(tap);
            tap = -1;
            return false;
        }
        return true;
    }

    // The sums over every CPU of one slot's counters.
    bool ReadSlot(std::uint32_t slot, Sums& sums) {
        std::vector<tv_count> perCpu(m_cpus);
        const __u32 key = slot;
        if (MapLookup(m_fds[CounterDescriptors::kTotalsMap], &key, perCpu.data()) != 0) {
            return false;
        }
        sums = Sums{};
        for (const tv_count& c : perCpu) {
            sums.bytes.recv4 += c.bytes[0];
            sums.bytes.send4 += c.bytes[1];
            sums.bytes.recv6 += c.bytes[2];
            sums.bytes.send6 += c.bytes[3];
            sums.packets.recv4 += c.packets[0];
            sums.packets.send4 += c.packets[1];
            sums.packets.recv6 += c.packets[2];
            sums.packets.send6 += c.packets[3];
        }
        return true;
    }

    bool ReadStat(std::uint32_t slot, std::uint64_t& sum) {
        std::vector<std::uint64_t> perCpu(m_cpus);
        const __u32 key = slot;
        if (MapLookup(m_fds[CounterDescriptors::kStatsMap], &key, perCpu.data()) != 0) {
            return false;
        }
        sum = 0;
        for (std::uint64_t value : perCpu) {
            sum += value;
        }
        return true;
    }

    // Takes every flow out of a map no program fills any more: in batches
    // where the kernel can, one by one where it cannot.
    static bool Drain(int fd, std::vector<KernelFlow>& flows) {
        return ReadMap<tv_flow_key, tv_flow_bytes>(
            fd, true, 4096, [&](const tv_flow_key& key, const tv_flow_bytes& value) {
                flows.push_back(ToFlow(key, value));
            });
    }

    static KernelFlow ToFlow(const tv_flow_key& key, const tv_flow_bytes& value) {
        KernelFlow flow;
        flow.ipv6 = (key.index & 2) != 0;
        flow.upload = (key.index & 1) != 0;
        flow.protocol = key.protocol;
        flow.localPort = key.local_port;
        flow.remotePort = key.remote_port;
        std::memcpy(flow.remote.data(), key.remote, sizeof key.remote);
        flow.bytes = value.bytes;
        flow.packets = value.packets;
        return flow;
    }

    CounterDescriptors m_fds;
    std::size_t m_cpus = 1;
    std::mutex m_lock;
    std::map<unsigned, Counted> m_counted;                // by interface index
    std::vector<std::pair<unsigned, Counted>> m_stopped;  // left out, not read since
    std::vector<std::uint32_t> m_freeSlots;
    __u32 m_side = 0;  // the flow map the programs fill
    bool m_flowsRecorded = false;
    std::uint64_t m_lostPackets = 0;  // the flow maps' losses as last read
    std::uint64_t m_lostBytes = 0;
};

}  // namespace

namespace linux_os {

std::unique_ptr<KernelCounter> MakeKernelCounter(CounterDescriptors& fds, std::string& reason) {
    auto counter = std::make_unique<LinuxKernelCounter>();
    counter->Descriptors().Swap(fds);
    if (!counter->Prepare(reason)) {
        return nullptr;
    }
    return counter;
}

}  // namespace linux_os
}  // namespace tv
