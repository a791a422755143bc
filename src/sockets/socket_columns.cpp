/*
 * Turns the localised headings into the list's column spec, a row into its seven cell texts and a
 * client width into seven column widths, and tells whether two rows are the same socket across
 * refreshes. The functions share no state; the dialog calls them while building the list and on
 * each resize.
 */
#include "sockets/socket_columns.h"

#include <algorithm>

namespace tv {
namespace {

// Cap for the "Protocol" and "Local port" columns; whatever a wider share exceeds it by goes to
// column 0.
constexpr int kNarrowColumnMax = 70;
// Column widths travel as 16-bit values; a wider share is held at the limit.
constexpr int kMaxColumnWidth = 0xFFFF;

}  // namespace

std::wstring SocketHeadingsSpec(const Localizer& localizer) {
    std::wstring spec;
    for (const std::wstring& heading : localizer.LocalizeEach(kSocketHeadingKeys)) {
        spec += (spec.empty() ? L"" : L";") + heading + L",70";
    }
    return spec;
}

std::vector<std::wstring> SocketRowTexts(const SocketRow& row) {
    return {row.strProcessName,     row.GetProtocolText(),      row.GetLocalAddressText(),
            row.GetLocalPortText(), row.GetRemoteAddressText(), row.GetRemotePortText(),
            row.GetStateText()};
}

std::array<int, kSocketColumns> SocketColumnWidths(int clientWidth) {
    // Example with clientWidth 700: share 100, narrow 70, extra 2*30=60, giving
    // 160,70,100,70,100,100,100, which sums to 700; a negative width counts as 0 and gives all
    // zeros.
    const int share = std::max(clientWidth, 0) / kSocketColumns;
    const int narrow = std::min(share, kNarrowColumnMax);
    const int extra = 2 * (share - narrow);
    std::array<int, kSocketColumns> widths{};
    widths.fill(share);
    widths[1] = narrow;
    widths[3] = narrow;
    widths[0] = share + extra;
    for (int& width : widths) {
        width = std::min(width, kMaxColumnWidth);
    }
    return widths;
}

// The process name and the state are left out, so a TCP socket that changes state between reads
// still counts as the same one.
bool SameSocket(const SocketRow& a, const SocketRow& b) {
    return a.bTcp == b.bTcp && a.bIpv6 == b.bIpv6 && a.dwLocalAddr == b.dwLocalAddr &&
           a.ucLocalAddr == b.ucLocalAddr && a.dwLocalPort == b.dwLocalPort &&
           a.dwRemoteAddr == b.dwRemoteAddr && a.ucRemoteAddr == b.ucRemoteAddr &&
           a.dwRemotePort == b.dwRemotePort && a.dwPid == b.dwPid;
}

}  // namespace tv
