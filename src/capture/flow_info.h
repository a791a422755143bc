// One record per counted packet, handed from the capture thread to the
// per-executable accounting through the flow queue.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tv {

// Dotted IPv4 text kept inline ("255.255.255.255" fits), so that a record is
// built and queued without touching the heap.
class IpText {
  public:
    IpText() = default;
    explicit IpText(std::uint32_t networkOrderAddress) { Set(networkOrderAddress); }
    // The four bytes of the address in network order, first byte first.
    void Set(std::uint32_t networkOrderAddress);
    std::wstring str() const { return std::wstring(chars_.data(), size_); }
    std::size_t size() const { return size_; }
    const wchar_t* data() const { return chars_.data(); }
    bool empty() const { return size_ == 0; }
    friend bool operator==(const IpText& a, const IpText& b) {
        return a.size_ == b.size_ &&
               std::char_traits<wchar_t>::compare(a.chars_.data(), b.chars_.data(), a.size_) == 0;
    }

  private:
    std::array<wchar_t, 16> chars_{};
    std::uint8_t size_ = 0;
};

struct FlowInfo {
    IpText strSrcIp;
    std::int32_t iSrcPort = 0;  // host order; TCP and UDP only
    IpText strDstIp;
    std::int32_t iDstPort = 0;        // host order; TCP and UDP only
    bool bUpload = false;             // sent by the monitored address
    std::int32_t iProtocolType = -1;  // 1 TCP, 0 UDP, -1 any other protocol
    std::int32_t iLength = 0;         // bytes counted for the packet
};

}  // namespace tv
