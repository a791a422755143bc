// Per-executable traffic from the kernel's counts per owner. Each tick takes
// what every owner counted since the last one and adds it to its executable
// (the name its process has now, or the command name once the process has
// ended); the growth of the meter's totals that no owner took (packets the
// system sends for connections already closed, traffic without a socket)
// goes to the unattributed row, so that the rows add up to the totals.
// Sockets made before the counting began carry no owner: the socket tables
// are asked once for their holders.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/kernel_owners.h"
#include "process/process_traffic.h"
#include "tables/process_snapshot.h"

namespace tv {

class KernelAttribution {
  public:
    // The kernel, the snapshot and the accounting must outlive this.
    KernelAttribution(KernelOwners& kernel, ProcessSnapshot& snapshot,
                      ProcessTrafficAccounting& accounting);

    // Everything counted until now is the starting point: neither the owners'
    // bytes nor the totals' before it show. totalDown and totalUp are the
    // meter's totals now.
    void Start(std::uint64_t totalDown, std::uint64_t totalUp);
    // One tick, with the meter's totals now: the owners' growth to their
    // executables, the rest of the totals' growth to the unattributed row.
    void Update(std::uint64_t totalDown, std::uint64_t totalUp);

    // Ticks an idle entry is kept after its process ended (or its socket
    // was given up on), then the kernel lets go of it.
    static constexpr int kForgetAfterTicks = 3;
    // Ticks at which the tables are asked for the holder of a socket counted
    // without an owner, before its bytes are left to the unattributed row.
    static constexpr int kResolveAttempts = 2;

  private:
    using OwnerKey = std::pair<std::uint32_t, std::wstring>;
    struct OwnerState {
        DirectionBytes seen;  // the kernel's count at the last tick
        std::wstring name;    // the executable's name while its process was seen
        int idleTicks = 0;
    };
    struct SocketState {
        DirectionBytes seen;
        DirectionBytes pending;  // counted while no owner was known
        std::optional<SocketOwner> owner;
        std::wstring name;
        int attempts = 0;
        int idleTicks = 0;
    };

    bool ReadCounts(KernelCounts& counts);
    // The executable's name for an owner: its process's now, while the process
    // that has the id is the one that made the socket (kept in known); once
    // it has ended, the name it had when last seen, else the command name.
    std::wstring NameOf(std::uint32_t pid, const std::wstring& comm, std::uint64_t firstSocketTime,
                        std::wstring& known, bool* alive = nullptr);
    void Attribute(const std::wstring& name, const DirectionBytes& bytes);
    void TakeOwners(const KernelCounts& counts);
    void TakeSockets(const KernelCounts& counts);
    void TakeRest(std::uint64_t totalDown, std::uint64_t totalUp);

    KernelOwners& m_kernel;
    ProcessSnapshot& m_snapshot;
    ProcessTrafficAccounting& m_accounting;
    std::map<OwnerKey, OwnerState> m_owners;
    std::unordered_map<std::uint64_t, SocketState> m_sockets;
    // Since the start: the totals then, and the bytes given to executables
    // and to the unattributed row.
    std::uint64_t m_startDown = 0;
    std::uint64_t m_startUp = 0;
    std::uint64_t m_attributedDown = 0;
    std::uint64_t m_attributedUp = 0;
    std::uint64_t m_unattributedDown = 0;
    std::uint64_t m_unattributedUp = 0;
    std::uint64_t m_lostSeen = 0;
    bool m_bReadFailing = false;
};

}  // namespace tv
