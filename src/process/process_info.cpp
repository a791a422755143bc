/*
 * Keeps one executable's byte totals, turns their growth between ticks into per-second speeds,
 * formats the four texts a row shows, and orders the map's names by UTF-16 code units.
 */
#include "process/process_info.h"

#include <algorithm>

#include "process/byte_format.h"

namespace tv {

void ProcessInfo::UpdateSpeed(std::uint32_t now) {
    if (dwLastTick != 0) {
        // The difference is taken in 32 bits, so a tick count that wrapped still gives the span:
        // from 0xFFFFFF00 to 0x100 is 512 ms.
        const auto elapsed =
            static_cast<std::int64_t>(static_cast<std::uint32_t>(now - dwLastTick));
        if (elapsed == 0) {
            return;
        }
        // Bytes per second: 5000 bytes more over 500 ms gives 5000 * 1000 / 500 = 10000.
        llSendSpeed = (llSendBytes - llLastSendBytes) * 1000 / elapsed;
        llRecvSpeed = (llRecvBytes - llLastRecvBytes) * 1000 / elapsed;
    }
    llLastSendBytes = llSendBytes;
    llLastRecvBytes = llRecvBytes;
    dwLastTick = now;
}

std::wstring ProcessInfo::GetSendBytesText() const {
    return FormatBytes(llSendBytes);
}
std::wstring ProcessInfo::GetRecvBytesText() const {
    return FormatBytes(llRecvBytes);
}
std::wstring ProcessInfo::GetSendSpeedText() const {
    return FormatSpeed(llSendSpeed);
}
std::wstring ProcessInfo::GetRecvSpeedText() const {
    return FormatSpeed(llRecvSpeed);
}

namespace {
// The weight of a character in UTF-16 code unit order.
std::uint32_t Utf16Weight(wchar_t c) {
    const auto v = static_cast<std::uint32_t>(c);
    return (v >= 0xE000 && v <= 0xFFFF) ? v + 0x200000 : v;
}
}  // namespace

bool Utf16Less::operator()(const std::wstring& a, const std::wstring& b) const {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](wchar_t x, wchar_t y) { return Utf16Weight(x) < Utf16Weight(y); });
}

}  // namespace tv
