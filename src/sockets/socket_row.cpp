/*
 * Formats a SocketRow's fields into the list's cell texts: protocol, addresses in IPv4 or IPv6
 * form chosen by the row's flag, ports and TCP state.
 */
#include "sockets/socket_row.h"

#include <array>

namespace tv {
namespace {

// UDP rows carry remote port 0, so their remote port cell comes out blank.
std::wstring PortText(std::uint32_t port) {
    return port == 0 ? std::wstring() : std::to_wstring(port);
}

}  // namespace

std::wstring SocketRow::GetProtocolText() const {
    return bTcp ? L"TCP" : L"UDP";
}
std::wstring SocketRow::GetLocalAddressText() const {
    return bIpv6 ? FormatIPv6(ucLocalAddr) : FormatIPv4(dwLocalAddr);
}
std::wstring SocketRow::GetRemoteAddressText() const {
    return bIpv6 ? FormatIPv6(ucRemoteAddr) : FormatIPv4(dwRemoteAddr);
}
std::wstring SocketRow::GetLocalPortText() const {
    return PortText(dwLocalPort);
}
std::wstring SocketRow::GetRemotePortText() const {
    return PortText(dwRemotePort);
}

std::wstring SocketRow::GetStateText() const {
    static const std::array<const wchar_t*, 13> kTexts = {
        L"",           L"CLOSED",     L"LISTEN",     L"SYN-SENT", L"SYN-RECEIVED", L"ESTABLISHED ",
        L"FIN-WAIT-1", L"FIN-WAIT-2", L"CLOSE-WAIT", L"CLOSING",  L"LAST-ACK",     L"TIME-WAIT",
        L"Delete",
    };
    // The state number indexes the table directly, so 2 gives "LISTEN"; the bound check keeps
    // unknown values from reading past its end.
    return dwState < kTexts.size() ? kTexts[dwState] : L"";
}

}  // namespace tv
