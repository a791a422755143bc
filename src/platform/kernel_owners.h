// Traffic counted for its owner by the OS kernel as it passes: each socket
// carries the process that made it, and each packet that meets the meter's
// rule (the capture's target) adds its bytes to that process at once, so
// that the bytes of a connection that lives a millisecond still reach their
// program. Names no OS type; where the OS cannot (or may not) count so, the
// meter finds owners in the socket tables instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/packet_capture.h"

namespace tv {

// Bytes by direction and family.
struct DirectionBytes {
    std::uint64_t recv4 = 0;
    std::uint64_t send4 = 0;
    std::uint64_t recv6 = 0;
    std::uint64_t send6 = 0;

    std::uint64_t Recv() const { return recv4 + recv6; }
    std::uint64_t Send() const { return send4 + send6; }
    bool operator==(const DirectionBytes&) const = default;
};

// One owner's bytes since its entry was made. An owner is a process id with
// the command name its process had when it made its first counted socket;
// an id that the system hands on to another program makes another owner.
struct KernelOwnerCount {
    std::uint32_t dwPid = 0;
    std::wstring strComm;  // the command name (at most 15 characters on Linux)
    // When its first counted socket was made, in the process list's start
    // time units: a process with that id that started later is another one.
    std::uint64_t qwFirstSocketTime = 0;
    DirectionBytes bytes;
};

// A socket counted without an owner (made before the counting began), by its
// cookie, an id no other socket has while the system runs.
struct KernelSocketCount {
    std::uint64_t qwCookie = 0;
    DirectionBytes bytes;
};

struct KernelCounts {
    std::vector<KernelOwnerCount> owners;
    std::vector<KernelSocketCount> sockets;
    DirectionBytes matched;  // every byte that met the rule
    DirectionBytes noOwner;  // of them, those of no socket a process holds
    DirectionBytes lost;     // of them, those the kernel had no room to count
};

// The process that holds a socket, as the socket tables show it.
struct SocketOwner {
    std::uint32_t dwPid = 0;
    std::wstring strComm;
    std::uint64_t qwStartTime = 0;  // the process list's units
};

class KernelOwners {
  public:
    virtual ~KernelOwners() = default;

    // What counts from now on: the capture's target, or nothing. Any thread.
    virtual void SetRule(const std::optional<CaptureTarget>& target) = 0;
    // The bytes a capture does not see of the packets it counts when
    // offloads hand it several wire packets as one (the headers of all but
    // the first), since the counting began: added to its totals, they give
    // the bytes on the wire, as the owners' counts do.
    virtual DirectionBytes OffloadExtra() = 0;
    // Everything counted so far; false with the reason when it cannot be read.
    virtual bool Read(KernelCounts& counts, std::wstring& error) = 0;
    // The holders now of sockets counted without an owner, by one look at
    // the socket tables; those found carry their owner from their next
    // packet on. Sockets held by nobody we can see are left out.
    virtual std::unordered_map<std::uint64_t, SocketOwner> ResolveSockets(
        const std::vector<std::uint64_t>& cookies) = 0;
    // Lets go of an entry whose counts have been taken and will not grow: an
    // owner whose process has ended, a socket no owner was found for. A
    // packet that comes for it after all starts a new one.
    virtual void ForgetOwner(std::uint32_t pid, const std::wstring& comm) = 0;
    virtual void ForgetSocket(std::uint64_t cookie) = 0;
};

struct KernelOwnersResult {
    std::unique_ptr<KernelOwners> owners;  // null when the kernel cannot count
    std::wstring reason;                   // why not (one English sentence)
};

}  // namespace tv
