// Per-owner counts from the kernel programs (traffic_owners.bpf.c), through
// the descriptors the loader hands over: the meter itself holds no right to
// load or attach anything, only the maps (read, and the rule written) and a
// tap of the monitored interface whose filter is one of the programs.
#include <linux/bpf.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

#include "base/wide_text.h"
#include "log/log.h"
#include "platform/linux/bpf_map_calls.h"
#include "platform/linux/capabilities.h"
#include "platform/linux/kernel_rule.h"
#include "platform/linux/linux_services.h"
#include "platform/linux/owner_handover.h"
#include "platform/linux/owner_maps.h"
#include "platform/linux/proc_walk.h"
#include "platform/linux/sock_diag_dump.h"

namespace tv {
namespace {

using linux_os::MapDelete;
using linux_os::MapLookup;
using linux_os::MapUpdate;
using linux_os::OwnerDescriptors;
using linux_os::PossibleCpus;
using linux_os::ReadMap;

// Passed as the states argument of DumpInetSockets with every bit set, so sockets in any state are
// listed.
constexpr std::uint32_t kAllStates = 0xFFFFFFFFu;

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Indexes 0 to 3 fill DirectionBytes' four fields in the order the kernel stores them.
DirectionBytes FromCounters(const __u64 (&bytes)[4]) {
    return DirectionBytes{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// The kernel's comm may fill all TV_COMM_LEN bytes with no terminator, so strnlen bounds the copy.
std::string CommOf(const char (&comm)[TV_COMM_LEN]) {
    return std::string(comm, strnlen(comm, TV_COMM_LEN));
}

// Every entry of a hash map. False with errno set when it cannot be read.
template <typename Key, typename Value>
bool ReadAll(int fd, std::vector<std::pair<Key, Value>>& entries) {
    // Cleared first, so a reused vector holds only this map's entries.
    entries.clear();
    return ReadMap<Key, Value>(fd, false, 256, [&](const Key& key, const Value& value) {
        entries.emplace_back(key, value);
    });
}

// The loader's owner descriptors, an optional packet socket (the tap) and the owner keys of the
// last reading. Read rebuilds m_ownerKeys, and ForgetOwner can delete only owners that reading
// saw.
class LinuxKernelOwners final : public KernelOwners {
  public:
    LinuxKernelOwners() {
        // Clock ticks per second, with 100 when sysconf gives none. At 100 ticks that is
        // 10,000,000 ns per tick, used to convert process start times and the kernel's first_ns.
        const long ticks = ::sysconf(_SC_CLK_TCK);
        m_nsPerTick = 1000000000ull / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100);
        m_cpus = PossibleCpus();
    }
    ~LinuxKernelOwners() override {
        if (m_tap >= 0) {
            ::close(m_tap);
        }
    }

    // MakeKernelOwners swaps the loader's descriptors in through this before calling Prepare.
    OwnerDescriptors& Descriptors() { return m_fds; }

    // The maps answer (some kernels answer only privileged processes), and,
    // with tap, the tap of the interface is ready (where the kernel counts
    // the totals, they hold the offloaded packets' headers already).
    bool Prepare(bool tap, std::string& reason) {
        std::vector<std::uint64_t> values;
        // Reading one group of stats also tests whether this process may read the maps. On
        // failure, errno feeds the reason.
        if (!ReadStat(TV_STAT_MATCHED, values)) {
            reason =
                "the kernel programs' counts cannot be read without privileges here (" +
                ErrnoText(errno) +
                "; Linux 6.5 or newer allows it while kernel.unprivileged_bpf_disabled is set)";
            return false;
        }
        if (!tap) {
            return true;
        }
        // The capture capabilities stay raised only while capture is in scope, which covers making
        // the socket and attaching its filter.
        const linux_os::RaisedCapabilities capture(linux_os::kCaptureCapabilities);
        // Bound to no protocol, the tap takes nothing until the rule names the interface.
        m_tap = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int program = m_fds[OwnerDescriptors::kTapProgram];
        // Without a tap the owners still work: the warning is logged, m_tap goes back to -1 so
        // BindTap does nothing, and Prepare still returns true.
        if (m_tap < 0 ||
            ::setsockopt(m_tap, SOL_SOCKET, SO_ATTACH_BPF, &program, sizeof program) != 0) {
            LogWarning(
                L"no tap for offloaded packets (%ls): the totals count them as the "
                L"capture sees them",
                FromUtf8(ErrnoText(errno)).c_str());
            if (m_tap >= 0) {
                ::close(m_tap);
                m_tap = -1;
            }
        }
        return true;
    }

    // The owners of the sockets open now, from the socket tables: sockets
    // made before the programs take them at their first packet.
    void KnowExistingSockets() {
        // known ends as the number of sockets whose owner was written to the known map.
        std::size_t known = 0;
        Resolve(nullptr, &known);
        LogDebug(L"owners of %zu sockets made before the kernel programs", known);
    }

    void SetRule(const std::optional<CaptureTarget>& target) override {
        // Serialises rule writes with tap rebinds, so the map and the tap follow the same target.
        std::lock_guard lock(m_ruleLock);
        const __u32 key = 0;
        // With no target, the rule is deleted and the tap is bound to protocol 0 on no interface,
        // so it takes nothing.
        if (!target) {
            MapDelete(m_fds[OwnerDescriptors::kRuleMap], &key);
            BindTap(0, 0);
            return;
        }
        tv_rule rule{};
        linux_os::FillKernelRule(*target, ::if_nametoindex(target->interfaceName.c_str()), rule);
        // A failed write is only logged. The tap still follows rule.ifindex as FillKernelRule set
        // it.
        if (MapUpdate(m_fds[OwnerDescriptors::kRuleMap], &key, &rule, BPF_ANY) != 0) {
            LogError(L"the kernel's rule of what counts cannot be set: %ls",
                     FromUtf8(ErrnoText(errno)).c_str());
        }
        BindTap(ETH_P_ALL, rule.ifindex);
    }

    DirectionBytes OffloadExtra() override {
        std::vector<std::uint64_t> sums;
        // ReadStat's result is not checked, so slots it did not reach stay zero.
        ReadStat(TV_STAT_TAP_EXTRA, sums);
        return Bytes(sums);
    }

    bool Read(KernelCounts& counts, std::wstring& error) override {
        std::vector<std::pair<tv_owner_key, tv_owner_bytes>> owners;
        std::vector<std::pair<__u64, tv_socket_bytes>> sockets;
        std::vector<std::uint64_t> matched, noOwner, lost;
        // All five reads finish before counts is touched, so a failure leaves counts unchanged.
        if (!ReadAll(m_fds[OwnerDescriptors::kOwnersMap], owners) ||
            !ReadAll(m_fds[OwnerDescriptors::kUnknownMap], sockets) ||
            !ReadStat(TV_STAT_MATCHED, matched) || !ReadStat(TV_STAT_NO_OWNER, noOwner) ||
            !ReadStat(TV_STAT_LOST, lost)) {
            error = L"the kernel's counts cannot be read: " + FromUtf8(ErrnoText(errno));
            return false;
        }
        counts.owners.clear();
        counts.owners.reserve(owners.size());
        // m_keysLock guards m_ownerKeys, which is rebuilt from scratch on each reading.
        std::lock_guard lock(m_keysLock);
        m_ownerKeys.clear();
        for (const auto& [key, value] : owners) {
            KernelOwnerCount owner;
            owner.dwPid = key.tgid;
            owner.strComm = FromUtf8(CommOf(key.comm));
            // Nanoseconds become clock ticks, e.g. 2,500,000,000 ns at 10,000,000 ns per tick
            // gives 250, the same unit as the start times in Resolve.
            owner.qwFirstSocketTime = value.first_ns / m_nsPerTick;
            owner.bytes = FromCounters(value.bytes);
            m_ownerKeys[{owner.dwPid, owner.strComm}] = key;
            counts.owners.push_back(std::move(owner));
        }
        counts.sockets.clear();
        counts.sockets.reserve(sockets.size());
        // These are sockets whose owner the kernel did not know, keyed by socket cookie.
        for (const auto& [cookie, value] : sockets) {
            counts.sockets.push_back({cookie, FromCounters(value.bytes)});
        }
        counts.matched = Bytes(matched);
        counts.noOwner = Bytes(noOwner);
        counts.lost = Bytes(lost);
        return true;
    }

    std::unordered_map<std::uint64_t, SocketOwner> ResolveSockets(
        const std::vector<std::uint64_t>& cookies) override {
        // A set lets Resolve test each dumped cookie without scanning the list.
        const std::unordered_set<std::uint64_t> wanted(cookies.begin(), cookies.end());
        return Resolve(&wanted, nullptr);
    }

    void ForgetOwner(std::uint32_t pid, const std::wstring& comm) override {
        std::lock_guard lock(m_keysLock);
        const auto it = m_ownerKeys.find({pid, comm});
        // An owner not in the last reading is ignored.
        if (it != m_ownerKeys.end()) {
            MapDelete(m_fds[OwnerDescriptors::kOwnersMap], &it->second);
            m_ownerKeys.erase(it);
        }
    }

    void ForgetSocket(std::uint64_t cookie) override {
        // The cookie is copied into a __u64 to match the map's key type.
        const __u64 key = cookie;
        MapDelete(m_fds[OwnerDescriptors::kUnknownMap], &key);
    }

  private:
    // The sums over every CPU of the four counters from slot first on.
    bool ReadStat(std::uint32_t first, std::vector<std::uint64_t>& sums) {
        // Four consecutive slots, first to first+3, each hold a per-CPU value that is summed into
        // sums[i].
        sums.assign(4, 0);
        // A per-CPU lookup writes one value per possible CPU, so the buffer has m_cpus entries.
        std::vector<std::uint64_t> perCpu(m_cpus);
        for (std::uint32_t i = 0; i < 4; ++i) {
            const __u32 slot = first + i;
            if (MapLookup(m_fds[OwnerDescriptors::kStatsMap], &slot, perCpu.data()) != 0) {
                return false;
            }
            for (std::uint64_t value : perCpu) {
                sums[i] += value;
            }
        }
        return true;
    }

    static DirectionBytes Bytes(const std::vector<std::uint64_t>& sums) {
        // Any other size gives all zeros.
        return sums.size() == 4 ? DirectionBytes{sums[0], sums[1], sums[2], sums[3]}
                                : DirectionBytes{};
    }

    void BindTap(int protocol, unsigned ifindex) {
        if (m_tap < 0) {
            return;
        }
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(static_cast<std::uint16_t>(protocol));
        where.sll_ifindex = static_cast<int>(protocol == 0 ? 0 : ifindex);
        // On failure the tap keeps its previous binding, and the failure is only logged.
        if (::bind(m_tap, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
            LogWarning(L"the tap for offloaded packets cannot follow the interface: %ls",
                       FromUtf8(ErrnoText(errno)).c_str());
        }
    }

    // Finds the holders of the sockets in wanted (every socket when null),
    // tells the kernel their owners and returns them; counts them in known.
    std::unordered_map<std::uint64_t, SocketOwner> Resolve(
        const std::unordered_set<std::uint64_t>* wanted, std::size_t* known) {
        std::unordered_map<std::uint64_t, SocketOwner> found;
        std::unordered_map<std::uint64_t, std::uint64_t> inodeOf;  // cookie -> inode
        for (int protocol : {IPPROTO_TCP, IPPROTO_UDP}) {
            std::vector<linux_os::DiagSocket> sockets;
            // A protocol whose dump fails is skipped, and the other one is still used.
            if (linux_os::DumpInetSockets(protocol, kAllStates, sockets) != 0) {
                continue;
            }
            for (const linux_os::DiagSocket& s : sockets) {
                // Sockets with inode 0 are skipped, since holders are found by inode.
                if (s.inode != 0 && (wanted == nullptr || wanted->count(s.cookie) != 0)) {
                    inodeOf[s.cookie] = s.inode;
                }
            }
        }
        if (inodeOf.empty()) {
            return found;
        }
        SocketHolders holders;
        holders.reserve(inodeOf.size());
        for (const auto& [cookie, inode] : inodeOf) {
            // One empty holder per inode. Any holder FindSocketHolders does not find keeps pid 0,
            // and its cookie is skipped below.
            holders.emplace(inode, SocketHolder{});
        }
        {
            // The capabilities are raised only inside this block, for the process walk.
            const linux_os::RaisedCapabilities seeAll(linux_os::kSeeAllProcessesCapabilities);
            linux_os::FindSocketHolders(holders);
        }
        // Caches each pid's command name and start time, so several sockets of one process read
        // them once.
        std::map<std::uint32_t, std::pair<std::string, std::uint64_t>> processes;
        for (const auto& [cookie, inode] : inodeOf) {
            const std::uint32_t pid = holders[inode].dwPid;
            if (pid == 0) {
                continue;
            }
            auto process = processes.find(pid);
            if (process == processes.end()) {
                std::uint64_t start = 0;
                std::string comm = linux_os::CommandNameOf(pid);
                // A missing name or start time means the process ended, and its sockets are left
                // out.
                if (comm.empty() || !linux_os::StartTimeOf(pid, start)) {
                    continue;  // ended meanwhile
                }
                process = processes.emplace(pid, std::make_pair(std::move(comm), start)).first;
            }
            tv_sock_owner owner{};
            owner.tgid = pid;
            // At most TV_COMM_LEN - 1 bytes are copied into the zeroed owner, so comm keeps a
            // terminating zero.
            std::memcpy(owner.comm, process->second.first.data(),
                        std::min<std::size_t>(process->second.first.size(), TV_COMM_LEN - 1));
            // Start ticks become nanoseconds, e.g. 250 × 10,000,000 = 2,500,000,000.
            owner.made_ns = process->second.second * m_nsPerTick;
            const __u64 key = cookie;
            // If the kernel rejects the owner, that cookie is neither counted nor returned.
            if (MapUpdate(m_fds[OwnerDescriptors::kKnownMap], &key, &owner, BPF_ANY) != 0) {
                continue;
            }
            if (known != nullptr) {
                ++*known;
            }
            if (wanted != nullptr) {
                // The map is filled only for ResolveSockets, since KnowExistingSockets passes no
                // set.
                found[cookie] =
                    SocketOwner{pid, FromUtf8(process->second.first), process->second.second};
            }
        }
        return found;
    }

    OwnerDescriptors m_fds;
    int m_tap = -1;
    // The constructor replaces these defaults with the system's values.
    std::uint64_t m_nsPerTick = 10000000;
    std::size_t m_cpus = 1;
    std::mutex m_ruleLock;
    std::mutex m_keysLock;
    // The kernel's key of each owner of the last reading.
    std::map<std::pair<std::uint32_t, std::wstring>, tv_owner_key> m_ownerKeys;
};

}  // namespace

namespace linux_os {

std::unique_ptr<KernelOwners> MakeKernelOwners(OwnerDescriptors& fds, bool tap,
                                               std::string& reason) {
    auto owners = std::make_unique<LinuxKernelOwners>();
    owners->Descriptors().Swap(fds);
    // A failed Prepare discards the object, and reason says why.
    if (!owners->Prepare(tap, reason)) {
        return nullptr;
    }
    // Runs only after Prepare succeeds, writing the owners of sockets that were open before the
    // programs began counting.
    owners->KnowExistingSockets();
    return owners;
}

}  // namespace linux_os
}  // namespace tv
