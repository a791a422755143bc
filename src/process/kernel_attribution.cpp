/*
 * Turns byte counts that the kernel keeps per owner and per socket into traffic booked by process
 * name. Start records the current counts as a baseline. Each Update then books what each owner
 * grew by, and what each socket with a known owner grew by. It resolves owner-less sockets in one
 * batch and books their held-back bytes once an owner is found. Idle entries are forgotten in the
 * kernel. Whatever the capture totals grew by beyond all booked bytes is booked as unattributed.
 * Process names come from the snapshot, between BeginDrain and EndDrain.
 */
#include "process/kernel_attribution.h"

#include <vector>

#include "log/log.h"

namespace tv {
namespace {

// What a count grew by since seen; an entry the kernel made afresh (its
// counts fell) grew by all it holds.
DirectionBytes Growth(const DirectionBytes& now, const DirectionBytes& seen) {
    // If any one of the four counts fell, the entry counts as new. For example, seen recv4 500 and
    // now recv4 200 books all of now, not a negative difference.
    if (now.recv4 < seen.recv4 || now.send4 < seen.send4 || now.recv6 < seen.recv6 ||
        now.send6 < seen.send6) {
        return now;
    }
    return {now.recv4 - seen.recv4, now.send4 - seen.send4, now.recv6 - seen.recv6,
            now.send6 - seen.send6};
}

bool IsZero(const DirectionBytes& bytes) {
    return bytes == DirectionBytes{};
}

void AddTo(DirectionBytes& sum, const DirectionBytes& more) {
    sum.recv4 += more.recv4;
    sum.send4 += more.send4;
    sum.recv6 += more.recv6;
    sum.send6 += more.send6;
}

}  // namespace

KernelAttribution::KernelAttribution(KernelOwners& kernel, ProcessSnapshot& snapshot,
                                     ProcessTrafficAccounting& accounting)
    : m_kernel(kernel), m_snapshot(snapshot), m_accounting(accounting) {}

bool KernelAttribution::ReadCounts(KernelCounts& counts) {
    std::wstring error;
    if (!m_kernel.Read(counts, error)) {
        // Only the first failure in a run is logged; a later success clears the flag, so the next
        // failure is logged again.
        if (!m_bReadFailing) {
            LogError(L"%ls", error.c_str());
        }
        m_bReadFailing = true;
        return false;
    }
    m_bReadFailing = false;
    return true;
}

void KernelAttribution::Start(std::uint64_t totalDown, std::uint64_t totalUp) {
    m_startDown = totalDown;
    m_startUp = totalUp;
    KernelCounts counts;
    if (!ReadCounts(counts)) {
        return;
    }
    for (const KernelOwnerCount& owner : counts.owners) {
        // Bytes counted before Start become the baseline and are never booked.
        m_owners[{owner.dwPid, owner.strComm}].seen = owner.bytes;
    }
    for (const KernelSocketCount& socket : counts.sockets) {
        m_sockets[socket.qwCookie].seen = socket.bytes;
    }
    const DirectionBytes& lost = counts.lost;
    // Losses from before Start are the baseline, so Update warns only of new ones.
    m_lostSeen = lost.Recv() + lost.Send();
}

std::wstring KernelAttribution::NameOf(std::uint32_t pid, const std::wstring& comm,
                                       std::uint64_t firstSocketTime, std::wstring& known,
                                       bool* alive) {
    const ProcessEntry entry = m_snapshot.GetProcessEntry(pid);
    // A process that started after the socket was made is another one.
    const bool same = entry.bFound && entry.qwStartTime <= firstSocketTime;
    if (alive != nullptr) {
        *alive = same;
    }
    if (same) {
        known = entry.strExeFile;
    }
    // known is the caller's cached name, so once a name has been seen it sticks after the process
    // ends; only an owner never seen alive is shown by its comm.
    return !known.empty() ? known : comm;
}

void KernelAttribution::Attribute(const std::wstring& name, const DirectionBytes& bytes) {
    // AddBytes takes the sent count first; sent bytes are up and received bytes are down in the
    // totals kept here.
    m_accounting.AddBytes(name, static_cast<std::int64_t>(bytes.Send()),
                          static_cast<std::int64_t>(bytes.Recv()));
    m_attributedDown += bytes.Recv();
    m_attributedUp += bytes.Send();
}

void KernelAttribution::TakeOwners(const KernelCounts& counts) {
    std::map<OwnerKey, OwnerState> current;
    for (const KernelOwnerCount& owner : counts.owners) {
        OwnerKey key{owner.dwPid, owner.strComm};
        OwnerState state;
        // A key not seen last tick starts from a default state with zero seen bytes, so Growth
        // books all it holds.
        if (auto it = m_owners.find(key); it != m_owners.end()) {
            state = it->second;
        }
        const DirectionBytes grown = Growth(owner.bytes, state.seen);
        state.seen = owner.bytes;
        if (!IsZero(grown)) {
            Attribute(NameOf(owner.dwPid, owner.strComm, owner.qwFirstSocketTime, state.name),
                      grown);
            state.idleTicks = 0;
        } else if (++state.idleTicks >= kForgetAfterTicks) {
            // Its bytes are taken; once its process has ended nothing more comes.
            bool alive = false;
            NameOf(owner.dwPid, owner.strComm, owner.qwFirstSocketTime, state.name, &alive);
            if (!alive) {
                m_kernel.ForgetOwner(owner.dwPid, owner.strComm);
                continue;
            }
            state.idleTicks = 0;
        }
        current.emplace(std::move(key), state);
    }
    // An owner the kernel no longer lists starts again from nothing.
    m_owners.swap(current);
}

void KernelAttribution::TakeSockets(const KernelCounts& counts) {
    std::unordered_map<std::uint64_t, SocketState> current;
    std::vector<std::uint64_t> unknown;
    for (const KernelSocketCount& socket : counts.sockets) {
        SocketState state;
        if (auto it = m_sockets.find(socket.qwCookie); it != m_sockets.end()) {
            state = it->second;
        }
        const DirectionBytes grown = Growth(socket.bytes, state.seen);
        state.seen = socket.bytes;
        // Any growth resets the idle count; each read without growth adds one.
        state.idleTicks = IsZero(grown) ? state.idleTicks + 1 : 0;
        if (state.owner) {
            if (!IsZero(grown)) {
                const SocketOwner& o = *state.owner;
                Attribute(NameOf(o.dwPid, o.strComm, o.qwStartTime, state.name), grown);
            }
        } else {
            // Bytes of a socket without a known owner are held in pending rather than booked.
            AddTo(state.pending, grown);
            // A socket is looked up at most kResolveAttempts times, and only while it has bytes
            // waiting.
            if (!IsZero(state.pending) && state.attempts < kResolveAttempts) {
                unknown.push_back(socket.qwCookie);
            }
        }
        if (state.idleTicks >= kForgetAfterTicks &&
            (state.owner || state.attempts >= kResolveAttempts)) {
            // Its owner took it over (its packets count for the owner now),
            // or none could be found: its bytes are where they belong.
            m_kernel.ForgetSocket(socket.qwCookie);
            continue;
        }
        current.emplace(socket.qwCookie, state);
    }
    if (!unknown.empty()) {
        // Every cookie in unknown was also put into current, since the forget branch needs an
        // owner or exhausted attempts; so current[cookie] finds the state just stored.
        const auto found = m_kernel.ResolveSockets(unknown);
        for (std::uint64_t cookie : unknown) {
            SocketState& state = current[cookie];
            const auto it = found.find(cookie);
            if (it == found.end()) {
                // Pending bytes of a socket that is never resolved stay unbooked; the totals still
                // hold them, so TakeRest books them as unattributed.
                ++state.attempts;
                continue;
            }
            state.owner = it->second;
            Attribute(
                NameOf(it->second.dwPid, it->second.strComm, it->second.qwStartTime, state.name),
                state.pending);
            // The held-back bytes are booked under the owner in one step and cleared, so they are
            // counted once.
            state.pending = {};
        }
    }
    m_sockets.swap(current);
}

void KernelAttribution::TakeRest(std::uint64_t totalDown, std::uint64_t totalUp) {
    // What the totals grew by beyond the owners' bytes. It only grows: a
    // packet an owner counted before the capture took it (on its way out)
    // shows in the totals at the next tick.
    auto rest = [](std::uint64_t total, std::uint64_t start, std::uint64_t attributed) {
        // Both subtractions stop at zero instead of wrapping around, for totals below the start or
        // booked bytes beyond the totals.
        const std::uint64_t grown = total > start ? total - start : 0;
        return grown > attributed ? grown - attributed : 0;
    };
    const std::uint64_t down = rest(totalDown, m_startDown, m_attributedDown);
    const std::uint64_t up = rest(totalUp, m_startUp, m_attributedUp);
    // Only the rise over what is already booked goes in. For example, down grew 10,000 since
    // Start, 7,000 are attributed, and 2,500 were booked before, so 500 is booked now. If the rest
    // shrinks later, nothing is taken back.
    const std::uint64_t moreDown = down > m_unattributedDown ? down - m_unattributedDown : 0;
    const std::uint64_t moreUp = up > m_unattributedUp ? up - m_unattributedUp : 0;
    if (moreDown != 0 || moreUp != 0) {
        m_accounting.AddUnattributedBytes(static_cast<std::int64_t>(moreUp),
                                          static_cast<std::int64_t>(moreDown));
        m_unattributedDown += moreDown;
        m_unattributedUp += moreUp;
    }
}

void KernelAttribution::Update(std::uint64_t totalDown, std::uint64_t totalUp) {
    KernelCounts counts;
    if (ReadCounts(counts)) {
        // Both passes look names up in the snapshot, so all of those lookups fall between
        // BeginDrain and EndDrain.
        m_snapshot.BeginDrain();
        TakeOwners(counts);
        TakeSockets(counts);
        m_snapshot.EndDrain();
        const std::uint64_t lost = counts.lost.Recv() + counts.lost.Send();
        if (lost > m_lostSeen) {
            LogWarning(L"the kernel had no room to count %llu bytes for their owners",
                       static_cast<unsigned long long>(lost - m_lostSeen));
            m_lostSeen = lost;
        }
    }
    // This runs even when the kernel read failed, so the totals' growth is still booked as
    // unattributed.
    TakeRest(totalDown, totalUp);
}

}  // namespace tv
