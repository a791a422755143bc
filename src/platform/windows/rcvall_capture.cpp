// Capture without a capture driver: a raw socket per address family, bound to
// the monitored address and switched to receive-all mode (SIO_RCVALL), so
// that the system hands it every IP packet of that interface, sent or
// received. Receive-all asks for an administrator. The IP-level mode is tried
// first (the interface's own packets; the network card is not made
// promiscuous), then the full one.
#include <winsock2.h>

#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/ipv4_text.h"
#include "base/ipv6_address.h"
#include "log/log.h"
#include "platform/windows/win_error.h"
#include "platform/windows/windows_services.h"

namespace tv::windows_os {
namespace {

// Requested for each socket through SO_RCVBUF; the result of that request is not checked.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
constexpr int kBatchMs = 20;  // how long packets gather after the first arrives
// Limit per socket per take, so that one busy socket cannot hold a take for ever.
constexpr int kMaxPacketsPerTake = 200000;

// Winsock codes are system error codes, so the shared ErrorText formats them.
std::wstring SocketErrorText(int code) {
    return ErrorText(static_cast<std::uint32_t>(code));
}

// Open binds one socket per family, and WaitForPackets sleeps on their shared readable event or on
// m_wake. Take drains each socket until it would block, and Close closes the sockets but keeps the
// events for a later Open.
class RcvallCapture final : public PacketCapture {
  public:
    // WSACreateEvent makes a manual-reset event, which stays signalled until Take resets it;
    // m_wake is auto-reset. The 64 KiB buffer holds any IPv4 datagram whole, because the
    // total-length field stops at 65535.
    RcvallCapture()
        : m_readable(::WSACreateEvent()),
          m_wake(::CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          m_buffer(65536) {}
    ~RcvallCapture() override {
        Close();
        ::WSACloseEvent(m_readable);
        ::CloseHandle(m_wake);
    }
    RcvallCapture(const RcvallCapture&) = delete;
    RcvallCapture& operator=(const RcvallCapture&) = delete;

    bool Open(const CaptureTarget& target, CaptureStatus& status) override {
        // With neither an IPv4 nor an IPv6 address there is nothing to bind to.
        if (target.address == 0 && target.ipv6Addresses.empty()) {
            status = {CaptureError::NoAddress,
                      L"the interface " + target.ShownName() + L" has no address to capture on"};
            return false;
        }
        if (target.address != 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = target.address;
            // An IPv4 failure ends Open; status already holds the reason OpenSocket gave.
            if (!OpenSocket(AF_INET, IPPROTO_IP, reinterpret_cast<const sockaddr*>(&local),
                            sizeof local, FormatIPv4(target.address), status)) {
                Close();
                return false;
            }
        }
        if (!target.ipv6Addresses.empty()) {
            sockaddr_in6 local{};
            local.sin6_family = AF_INET6;
            // Only the first IPv6 address is bound.
            std::memcpy(&local.sin6_addr, target.ipv6Addresses.front().data(), 16);
            CaptureStatus ipv6Status;
            if (!OpenSocket(AF_INET6, IPPROTO_IPV6, reinterpret_cast<const sockaddr*>(&local),
                            sizeof local, FormatIPv6(target.ipv6Addresses.front()), ipv6Status)) {
                // An IPv6 failure is fatal only when no IPv4 socket was opened; its reason then
                // becomes the result.
                if (m_sockets.empty()) {
                    status = ipv6Status;
                    return false;
                }
                // IPv4 is captured all the same; IPv6 bytes go uncounted.
                LogWarning(L"no IPv6 capture on %ls: %ls", target.ShownName().c_str(),
                           ipv6Status.reason.c_str());
            }
        }
        LogInfo(L"capturing on %ls with raw sockets in receive-all mode",
                target.ShownName().c_str());
        status = CaptureStatus{};
        return true;
    }

    void WaitForPackets(int timeoutMs) override {
        const HANDLE events[2] = {m_readable, m_wake};
        // Waits for data on any socket or for Wake; a negative timeout only polls.
        const DWORD result = ::WaitForMultipleObjects(
            2, events, FALSE, static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0));
        // Data has arrived: sleeping up to kBatchMs on m_wake lets more gather, and Wake can still
        // cut the sleep short.
        if (result == WAIT_OBJECT_0) {
            // Let packets gather, so that one wake-up takes a batch.
            ::WaitForSingleObject(m_wake, kBatchMs);
        }
    }

    CaptureRead Take(PacketSink& sink, std::wstring& error) override {
        if (m_sockets.empty()) {
            error = L"the capture is closed";
            return CaptureRead::Error;
        }
        ::WSAResetEvent(m_readable);
        bool any = false;
        for (const SOCKET s : m_sockets) {
            // WSAEventSelect made the sockets non-blocking, so each is read until WSAEWOULDBLOCK
            // or until the limit is reached.
            for (int n = 0; n < kMaxPacketsPerTake; ++n) {
                const int received = ::recv(s, reinterpret_cast<char*>(m_buffer.data()),
                                            static_cast<int>(m_buffer.size()), 0);
                if (received == SOCKET_ERROR) {
                    const int code = ::WSAGetLastError();
                    if (code == WSAEWOULDBLOCK) {
                        break;
                    }
                    if (code == WSAEMSGSIZE) {
                        continue;  // cut to the buffer: a 64 KiB packet cannot count anyway
                    }
                    error = L"recv failed: " + SocketErrorText(code);
                    // These codes mean the network or the bound address has gone, and they are
                    // reported as Gone; every other failure is reported as Error.
                    const bool gone =
                        code == WSAENETDOWN || code == WSAEADDRNOTAVAIL || code == WSAENETRESET;
                    return gone ? CaptureRead::Gone : CaptureRead::Error;
                }
                if (received <= 0) {
                    break;
                }
                IpPacketView packet;
                packet.ip = m_buffer.data();
                packet.captured = static_cast<std::size_t>(received);
                // A raw socket hands over the IP packet without a link header, so the whole packet
                // is captured and its wire length equals what was received.
                packet.wire = static_cast<std::uint32_t>(received);
                // The high nibble of the first byte is the IP version: a first byte of 0x45 gives
                // 4, and 0x60 gives 6.
                const int version = m_buffer[0] >> 4;
                if (version != 4 && version != 6) {
                    continue;  // not from the IP header on
                }
                sink.OnPacket(packet);
                any = true;
            }
        }
        return any ? CaptureRead::Packets : CaptureRead::Nothing;
    }

    // One take only: the packets queued in the socket buffers are all there is to fetch, so the
    // timeout is not used.
    void Flush(PacketSink& sink, int) override {
        std::wstring error;
        Take(sink, error);
    }

    void Wake() override { ::SetEvent(m_wake); }

    std::uint64_t Dropped() const override { return 0; }  // raw sockets report none

    // Calling Close more than once is harmless; the events stay open so the object can be opened
    // again.
    void Close() override {
        for (const SOCKET s : m_sockets) {
            ::closesocket(s);
        }
        m_sockets.clear();
    }

  private:
    bool OpenSocket(int family, int protocol, const sockaddr* local, int localLength,
                    const std::wstring& address, CaptureStatus& status) {
        const SOCKET s = ::WSASocketW(family, SOCK_RAW, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
        // Making a raw socket needs an administrator, hence the separate message for WSAEACCES.
        if (s == INVALID_SOCKET) {
            const int code = ::WSAGetLastError();
            if (code == WSAEACCES) {
                status = {CaptureError::NoPermission,
                          L"capturing packets without Npcap needs an administrator: run "
                          L"Tallyvane as administrator, or install Npcap"};
            } else {
                status = {CaptureError::Failed,
                          L"no raw socket can be made (" + SocketErrorText(code) +
                              L"): install Npcap, or run Tallyvane as administrator"};
            }
            return false;
        }
        const int buffer = kReceiveBufferBytes;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer),
                     sizeof buffer);
        // The socket is bound to the monitored address before SIO_RCVALL, which needs a bound
        // socket.
        if (::bind(s, local, localLength) == SOCKET_ERROR) {
            const int code = ::WSAGetLastError();
            ::closesocket(s);
            status = {code == WSAEADDRNOTAVAIL ? CaptureError::NoInterface : CaptureError::Failed,
                      L"bind to " + address + L" failed: " + SocketErrorText(code)};
            return false;
        }
        DWORD returned = 0;
        bool on = false;
        // RCVALL_IPLEVEL is tried first and RCVALL_ON only if that fails; when both fail, the
        // error reported is the one from RCVALL_ON.
        for (const DWORD mode : {DWORD{RCVALL_IPLEVEL}, DWORD{RCVALL_ON}}) {
            DWORD value = mode;
            if (::WSAIoctl(s, SIO_RCVALL, &value, sizeof value, nullptr, 0, &returned, nullptr,
                           nullptr) == 0) {
                on = true;
                break;
            }
        }
        if (!on) {
            const int code = ::WSAGetLastError();
            ::closesocket(s);
            status = {code == WSAEACCES ? CaptureError::NoPermission : CaptureError::Failed,
                      L"receive-all mode (SIO_RCVALL) on " + address + L" failed: " +
                          SocketErrorText(code) +
                          L"; run Tallyvane as administrator, or install Npcap"};
            return false;
        }
        // Non-blocking from here on, with the readable event the wait watches.
        if (::WSAEventSelect(s, m_readable, FD_READ) == SOCKET_ERROR) {
            const int code = ::WSAGetLastError();
            ::closesocket(s);
            status = {CaptureError::Failed, L"WSAEventSelect failed: " + SocketErrorText(code)};
            return false;
        }
        // Only a socket that passed every step is kept; each failure path above closes its own
        // socket.
        m_sockets.push_back(s);
        return true;
    }

    WSAEVENT m_readable;
    HANDLE m_wake;
    std::vector<SOCKET> m_sockets;
    std::vector<std::uint8_t> m_buffer;
};

}  // namespace

std::unique_ptr<PacketCapture> CreateRcvallCapture() {
    return std::make_unique<RcvallCapture>();
}

// Prefers the pcap library; without it, raw sockets are used, and their failures show only when
// Open is called.
std::unique_ptr<PacketCapture> CreateCapture() {
    std::wstring why;
    if (std::unique_ptr<PacketCapture> pcap = CreatePcapCapture(why)) {
        return pcap;
    }
    // The fallback is logged once per process, however often CreateCapture runs.
    static std::once_flag said;
    std::call_once(
        said, [&] { LogInfo(L"no pcap library (%ls): capturing with raw sockets", why.c_str()); });
    return CreateRcvallCapture();
}

}  // namespace tv::windows_os
