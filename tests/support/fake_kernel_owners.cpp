/*
 * Holds scripted kernel counts and socket holders behind one mutex, and records what the code
 * under test asked of them. Count and CountSocket add or overwrite an entry keyed by pid and comm
 * or by cookie, setting only the IPv4 received and sent totals. Read hands out a copy of all
 * entries unless failsToRead is set. ResolveSockets, ForgetOwner and ForgetSocket each log their
 * argument before answering, so a test sees even calls that matched nothing. The forget calls also
 * remove the entry, so later reads no longer show it.
 */
#include "support/fake_kernel_owners.h"

#include <algorithm>

namespace tv::test {

void FakeKernelOwners::Count(std::uint32_t pid, const std::wstring& comm,
                             std::uint64_t firstSocketTime, std::uint64_t received,
                             std::uint64_t sent) {
    std::lock_guard lock(m_mutex);
    for (KernelOwnerCount& owner : m_counts.owners) {
        // An existing owner keeps the firstSocketTime it was first counted with; only its totals
        // change.
        if (owner.dwPid == pid && owner.strComm == comm) {
            owner.bytes.recv4 = received;
            owner.bytes.send4 = sent;
            return;
        }
    }
    // The other two byte totals start at zero.
    m_counts.owners.push_back({pid, comm, firstSocketTime, {received, sent, 0, 0}});
}

void FakeKernelOwners::CountSocket(std::uint64_t cookie, std::uint64_t received,
                                   std::uint64_t sent) {
    std::lock_guard lock(m_mutex);
    for (KernelSocketCount& socket : m_counts.sockets) {
        if (socket.qwCookie == cookie) {
            socket.bytes.recv4 = received;
            socket.bytes.send4 = sent;
            return;
        }
    }
    m_counts.sockets.push_back({cookie, {received, sent, 0, 0}});
}

void FakeKernelOwners::Hold(std::uint64_t cookie, const SocketOwner& owner) {
    std::lock_guard lock(m_mutex);
    m_holders[cookie] = owner;
}

void FakeKernelOwners::SetOffloadExtra(const DirectionBytes& extra) {
    std::lock_guard lock(m_mutex);
    m_extra = extra;
}

std::vector<std::optional<CaptureTarget>> FakeKernelOwners::Rules() {
    std::lock_guard lock(m_mutex);
    return m_rules;
}

void FakeKernelOwners::SetRule(const std::optional<CaptureTarget>& target) {
    std::lock_guard lock(m_mutex);
    // Every call is appended, an empty target included, so Rules returns the whole history in
    // order.
    m_rules.push_back(target);
}

DirectionBytes FakeKernelOwners::OffloadExtra() {
    std::lock_guard lock(m_mutex);
    return m_extra;
}

bool FakeKernelOwners::Read(KernelCounts& counts, std::wstring& error) {
    std::lock_guard lock(m_mutex);
    // On failure, counts is left untouched.
    if (failsToRead) {
        error = L"the counts cannot be read";
        return false;
    }
    counts = m_counts;
    return true;
}

std::unordered_map<std::uint64_t, SocketOwner> FakeKernelOwners::ResolveSockets(
    const std::vector<std::uint64_t>& cookies) {
    std::lock_guard lock(m_mutex);
    resolved.push_back(cookies);
    std::unordered_map<std::uint64_t, SocketOwner> found;
    for (std::uint64_t cookie : cookies) {
        if (auto it = m_holders.find(cookie); it != m_holders.end()) {
            // Cookies with no holder are left out of the answer rather than mapped to an empty
            // owner.
            found.insert(*it);
        }
    }
    return found;
}

void FakeKernelOwners::ForgetOwner(std::uint32_t pid, const std::wstring& comm) {
    std::lock_guard lock(m_mutex);
    forgottenOwners.emplace_back(pid, comm);
    std::erase_if(m_counts.owners, [&](const KernelOwnerCount& owner) {
        return owner.dwPid == pid && owner.strComm == comm;
    });
}

void FakeKernelOwners::ForgetSocket(std::uint64_t cookie) {
    std::lock_guard lock(m_mutex);
    forgottenSockets.push_back(cookie);
    std::erase_if(m_counts.sockets,
                  [&](const KernelSocketCount& socket) { return socket.qwCookie == cookie; });
}

}  // namespace tv::test
