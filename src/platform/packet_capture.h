// A source of the IPv4 packets sent and received on one interface. OS-neutral;
// each OS layer implements PacketCapture over its capture facility.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/link_layer.h"

namespace tv {

// Why capture could not start (or ended).
enum class CaptureError {
    None,
    NoPermission,   // the process may not capture
    NoInterface,    // the chosen interface does not exist (any more)
    NoAddress,      // no IPv4 address to monitor
    InterfaceDown,  // the interface is not up
    Failed,         // any other failure of the OS
};

struct CaptureStatus {
    CaptureError error = CaptureError::None;
    // One English sentence: what failed and how to fix it. Empty for None.
    std::wstring reason;
    bool ok() const { return error == CaptureError::None; }
};

enum class CaptureRead {
    Packet,   // packet filled in
    Timeout,  // nothing arrived within the timeout
    Woken,    // Wake was called
    Error,    // a read failed; error says why; reading again may succeed
    Gone,     // the interface went away; the capture cannot go on
};

class PacketCapture {
  public:
    virtual ~PacketCapture() = default;
    // Starts capturing IPv4 packets in both directions on the interface, not
    // promiscuous. False with status filled when it cannot.
    virtual bool Open(const std::string& interfaceName, CaptureStatus& status) = 0;
    // Waits at most timeoutMs for the next IPv4 packet. The view points into
    // the capture's own buffer and stays valid until the next Read or Close.
    virtual CaptureRead Read(IpPacketView& packet, int timeoutMs, std::wstring& error) = 0;
    // Interrupts a Read in progress (or the next one). Any thread.
    virtual void Wake() = 0;
    // Packets the OS reports it dropped since Open; kept after Close. Any thread.
    virtual std::uint64_t Dropped() const = 0;
    // Ends the capture; Read may not be called afterwards.
    virtual void Close() = 0;
};

// The running OS's capture (libpcap on Linux).
std::unique_ptr<PacketCapture> CreateSystemPacketCapture();

}  // namespace tv
