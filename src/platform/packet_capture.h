// A source of the IPv4 and IPv6 packets sent and received on one interface.
// OS-neutral; each OS layer implements PacketCapture over its capture facility.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/ipv6_address.h"
#include "base/wide_text.h"

namespace tv {

// One captured packet from its IP header on (version 4 or 6).
struct IpPacketView {
    const std::uint8_t* ip = nullptr;  // the IPv4 or IPv6 header
    std::size_t captured = 0;          // bytes available from ip on
    std::uint32_t wire = 0;            // length on the wire from ip on
    std::int64_t timeUs = 0;           // when the OS took it (µs since 1970, UTC); 0: unknown
};

// Why capture could not start (or ended).
enum class CaptureError {
    None,
    NoPermission,   // the process may not capture
    NoInterface,    // the chosen interface does not exist (any more)
    NoAddress,      // no Internet-facing interface with an address to monitor
    InterfaceDown,  // the interface is not up
    Failed,         // any other failure of the OS
};

struct CaptureStatus {
    CaptureError error = CaptureError::None;
    // One English sentence: what failed and how to fix it. Empty for None.
    std::wstring reason;
    bool ok() const { return error == CaptureError::None; }
};

// What to capture: the interface, the monitored IPv4 address with the mask of
// its subnet (network byte order), and the interface's global IPv6 addresses
// with its on-link prefixes. A capture may leave to the OS the packets that
// cannot count: those without one of the addresses at one end, and those
// whose two ends lie in the address's subnet or in one on-link prefix.
// Address 0: no IPv4 address (and no such help for IPv4); no IPv6 address:
// no IPv6 packet counts.
struct CaptureTarget {
    CaptureTarget() = default;
    explicit CaptureTarget(std::string name, std::uint32_t ipv4 = 0, std::uint32_t ipv4Mask = 0)
        : interfaceName(std::move(name)), address(ipv4), mask(ipv4Mask) {}

    std::string interfaceName;  // the name the capture opens
    std::wstring displayName;   // what the user knows it by; empty: interfaceName
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    std::vector<Ipv6Address> ipv6Addresses;
    std::vector<Ipv6Prefix> ipv6OnLink;

    bool operator==(const CaptureTarget&) const = default;
    // The interface as the user knows it.
    std::wstring ShownName() const {
        return displayName.empty() ? FromUtf8(interfaceName) : displayName;
    }
};

enum class CaptureRead {
    Packets,  // packets were handed to the sink
    Nothing,  // the OS held none
    Error,    // a read failed; error says why; reading again may succeed
    Gone,     // the interface went away; the capture cannot go on
};

// Receives packets on the thread that takes them. The view points into the
// capture's own buffer and is valid during the call only.
class PacketSink {
  public:
    virtual ~PacketSink() = default;
    virtual void OnPacket(const IpPacketView& packet) = 0;
};

// The OS gathers the captured packets; the program takes them in batches: at
// each tick of the meter, and in between whenever the capture says that so
// many may have gathered that they should be taken (a wake-up per batch, not
// per packet). Take and Flush may be called from any thread, one at a time
// (the caller serialises them); WaitForPackets belongs to one thread.
class PacketCapture {
  public:
    virtual ~PacketCapture() = default;
    // Starts capturing IPv4 and IPv6 packets in both directions on the
    // target's interface, not promiscuous. False with status filled when it cannot.
    virtual bool Open(const CaptureTarget& target, CaptureStatus& status) = 0;
    // Changes what the open capture keeps to target, on the same interface,
    // at one instant: each packet is kept by the old rule or by the new one,
    // none is lost in between, and what the capture holds stays to be taken.
    // False with the reason when it cannot (the caller opens a new capture);
    // by default a capture cannot.
    virtual bool Refilter(const CaptureTarget& target, std::wstring& error) {
        (void)target;
        error = L"this capture cannot change what it keeps";
        return false;
    }
    // Returns when the packets gathered should be taken (the faster they
    // arrive, the sooner), when Wake is called, or after timeoutMs.
    virtual void WaitForPackets(int timeoutMs) = 0;
    // Hands the sink every packet the OS holds now, without waiting.
    virtual CaptureRead Take(PacketSink& sink, std::wstring& error) = 0;
    // At the end: hands over every packet the OS holds, waiting up to
    // timeoutMs for those it is still writing.
    virtual void Flush(PacketSink& sink, int timeoutMs) = 0;
    // Ends a WaitForPackets in progress (or the next one). Any thread.
    virtual void Wake() = 0;
    // Packets the OS reports it dropped since Open; kept after Close. Any thread.
    virtual std::uint64_t Dropped() const = 0;
    // Ends the capture; nothing may be taken afterwards.
    virtual void Close() = 0;
};

}  // namespace tv
