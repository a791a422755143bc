// Capture on the real system: through the pcap API (under Wine, Wine's own,
// over the host's libpcap, which needs root) on the loopback adapter, where
// this test sends datagrams of its own; and raw sockets in receive-all mode,
// which need an administrator (Wine has none: the failure must say why).
#include <winsock2.h>

#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/wide_text.h"
#include "platform/windows/windows_services.h"
#include "platform/windows/windows_test_support.h"

namespace tv::windows_os {
namespace {

// Counts the UDP datagrams to one port and their IP lengths.
class PortCounter final : public PacketSink {
  public:
    explicit PortCounter(std::uint16_t port) : m_port(port) {}
    // Accepts only IPv4 (version nibble 4) UDP (protocol 17) packets of at least 28 captured
    // bytes, which is a minimal 20-byte IP header plus the 8-byte UDP header. The header length is
    // the low nibble times four, so 0x45 gives 20. The destination port is read big-endian two
    // bytes past the header. Bytes add the IP total-length field, not the captured length.
    void OnPacket(const IpPacketView& packet) override {
        const std::uint8_t* ip = packet.ip;
        if (packet.captured < 28 || (ip[0] >> 4) != 4 || ip[9] != 17) {
            return;
        }
        const std::size_t header = (ip[0] & 0x0F) * 4u;
        const std::uint16_t port = static_cast<std::uint16_t>(ip[header + 2] << 8 | ip[header + 3]);
        if (port == m_port) {
            ++packets;
            bytes += static_cast<std::uint64_t>(ip[2] << 8 | ip[3]);
        }
    }
    // Public so the test reads them directly; only OnPacket writes them.
    int packets = 0;
    std::uint64_t bytes = 0;

  private:
    std::uint16_t m_port;
};

class WindowsCapture : public ::testing::Test {
  protected:
    // Winsock must be started before the sockets and the adapter listing below; TearDown balances
    // the start.
    void SetUp() override { ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &m_data), 0); }
    void TearDown() override { ::WSACleanup(); }

    // The loopback adapter as a capture target, its whole subnet counted.
    CaptureTarget LoopbackTarget() {
        std::vector<NetworkAdapter> adapters;
        std::wstring error;
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void. With no loopback adapter, the target comes back with an empty
        // interface name, which callers check; with several, the last one wins.
        EXPECT_TRUE(CreateIpHelperAdapters()->List(adapters, error));
        CaptureTarget target;
        for (const NetworkAdapter& adapter : adapters) {
            if (adapter.loopback) {
                target.interfaceName = adapter.name;
                target.displayName = adapter.displayName;
                target.address = htonl(INADDR_LOOPBACK);
                target.mask = 0;  // no subnet to leave out: loopback traffic passes the filter
            }
        }
        return target;
    }

  private:
    WSADATA m_data{};
};

// A missing pcap library or missing rights skips the test; any other open failure fails it.
TEST_F(WindowsCapture, ThePcapApiHandsOverEveryDatagramSentOnTheLoopback) {
    std::wstring why;
    auto capture = CreatePcapCapture(why);
    if (!capture) {
        GTEST_SKIP() << "no pcap library: " << ToUtf8(why);
    }
    const CaptureTarget target = LoopbackTarget();
    ASSERT_FALSE(target.interfaceName.empty());
    CaptureStatus status;
    if (!capture->Open(target, status)) {
        if (status.error == CaptureError::NoPermission) {
            GTEST_SKIP() << "capturing needs root (under Wine) or Npcap's rights: "
                         << ToUtf8(status.reason);
        }
        FAIL() << ToUtf8(status.reason);
    }

    const SOCKET receiver = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const SOCKET sender = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system choose a free port, which getsockname reads back for the
    // counter.
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    int length = sizeof to;
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &length);
    PortCounter counter(ntohs(to.sin_port));
    const char payload[100] = {};
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(::sendto(sender, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to),
                  static_cast<int>(sizeof payload));
    }
    // The capture thread's rhythm: wait, take, until all have come (or 10 s).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::wstring error;
    // An Error from Take is recorded but does not end the loop. The Flush afterwards must not add
    // an eighth datagram, since the count must be exactly 7.
    while (counter.packets < 7 && std::chrono::steady_clock::now() < deadline) {
        capture->WaitForPackets(100);
        EXPECT_NE(capture->Take(counter, error), CaptureRead::Error) << ToUtf8(error);
    }
    capture->Flush(counter, 200);
    EXPECT_EQ(counter.packets, 7);
    EXPECT_EQ(counter.bytes, 7u * 128u);  // 20 + 8 + 100 each, counted once
    EXPECT_EQ(capture->Dropped(), 0u);
    capture->Close();
    ::closesocket(sender);
    ::closesocket(receiver);
}

// The capture is never opened here, so Wake must end a wait on its own. When no pcap library
// loads, the receive-all capture is used instead. A 60 s wait woken after 50 ms must return within
// 5 s.
TEST_F(WindowsCapture, WakeEndsAWaitAtOnce) {
    std::wstring why;
    auto capture = CreatePcapCapture(why);
    if (!capture) {
        capture = CreateRcvallCapture();
    }
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        capture->Wake();
    });
    const auto start = std::chrono::steady_clock::now();
    capture->WaitForPackets(60000);
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// An address of 0 must fail with NoAddress whatever the rights. A refused open of the real target
// must give a reason that names Npcap. When the open succeeds, one Take with no traffic to port 9
// only has to report no error.
TEST_F(WindowsCapture, RawSocketsInReceiveAllModeCaptureOrSayWhyNot) {
    auto capture = CreateRcvallCapture();
    CaptureStatus status;
    const CaptureTarget target = LoopbackTarget();
    CaptureTarget none = target;
    none.address = 0;
    EXPECT_FALSE(capture->Open(none, status));
    EXPECT_EQ(status.error, CaptureError::NoAddress);
    if (!capture->Open(target, status)) {
        EXPECT_FALSE(status.reason.empty());
        EXPECT_TRUE(status.error == CaptureError::NoPermission ||
                    status.error == CaptureError::Failed);
        EXPECT_NE(status.reason.find(L"Npcap"), std::wstring::npos) << ToUtf8(status.reason);
        if (test::RunningUnderWine()) {
            GTEST_SKIP() << "Wine has no raw IP sockets and no SIO_RCVALL: "
                         << ToUtf8(status.reason);
        }
        GTEST_SKIP() << "receive-all mode needs an administrator: " << ToUtf8(status.reason);
    }
    std::wstring error;
    PortCounter counter(9);
    EXPECT_NE(capture->Take(counter, error), CaptureRead::Error) << ToUtf8(error);
    capture->Close();
}

}  // namespace
}  // namespace tv::windows_os
