// The machine's Internet traffic counted in the OS kernel where the packets
// pass the interfaces, with no packet copied to the meter: each interface
// the meter may watch counts by its own rule (what a capture of it would
// count) into counters of its own, by family and direction, and the one the
// meter watches records its flows as well while the meter needs them. Names
// no OS type; where the OS cannot count so, the meter captures instead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ipv6_address.h"
#include "platform/kernel_owners.h"
#include "platform/packet_capture.h"

namespace tv {

// What one interface counts.
struct CountRule {
    CaptureTarget target;  // the interface and what counts there
    bool flows = false;    // its flows are recorded as well
};

// One interface's counts since its counting began: bytes (the IP packets'
// lengths, as the wire carries them) and packets, by family and direction.
struct InterfaceCount {
    std::string interfaceName;
    // Which interface of that name: one made anew under the same name (a
    // link deleted and added again) is another, whose counts begin at 0.
    std::uint64_t identity = 0;
    DirectionBytes bytes;
    DirectionBytes packets;
};

// The packets of one flow of the watched interface since the flows were last
// taken: one direction between one local port and one remote address and port.
struct KernelFlow {
    bool ipv6 = false;
    bool upload = false;        // sent by one of the interface's addresses
    std::uint8_t protocol = 0;  // 6 TCP, 17 UDP; 0 another protocol, or no ports found
    std::uint16_t localPort = 0;
    std::uint16_t remotePort = 0;
    Ipv6Address remote{};  // the peer; IPv4 in the first four bytes
    std::uint64_t bytes = 0;
    std::uint64_t packets = 0;
};

class KernelCounter {
  public:
    virtual ~KernelCounter() = default;

    // How the counting is attached to the interfaces (for the user: "tcx",
    // "socket filter").
    virtual std::wstring Attachment() const = 0;
    // Counts from now on on exactly the rules' interfaces, each by its own
    // rule, which changes at one instant (each packet meets the old rule or
    // the new); the interfaces left out count no more. Those where it cannot
    // count are named in uncounted, with why.
    virtual void SetRules(const std::vector<CountRule>& rules,
                          std::map<std::string, std::wstring>& uncounted) = 0;
    // The counts of every interface counted now, and the final counts of
    // those left out since the last reading. False with the reason when
    // they cannot be read.
    virtual bool Read(std::vector<InterfaceCount>& counts, std::wstring& error) = 0;
    // The flows recorded since the last call, and what the record of flows
    // had no room for meanwhile (its bound): packets and bytes that count in
    // the totals all the same.
    virtual bool TakeFlows(std::vector<KernelFlow>& flows, std::uint64_t& lostPackets,
                           std::uint64_t& lostBytes, std::wstring& error) = 0;
};

// The kernel's counting, as far as the OS allows it: the totals (null: the
// meter captures packets instead) and the owners' counts (null: the meter
// finds owners in the socket tables), each with why not.
struct KernelProgramsResult {
    std::unique_ptr<KernelCounter> counter;
    std::wstring counterReason;
    std::unique_ptr<KernelOwners> owners;
    std::wstring ownersReason;
};

}  // namespace tv
