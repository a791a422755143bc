/*
 * Writes an IPv4 address as dotted decimal into a fixed character array without any formatting
 * library.
 */
#include "capture/flow_info.h"

namespace tv {

void IpText::Set(std::uint32_t networkOrderAddress) {
    // The bytes are read in memory order, so a network-order address yields its first octet first.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&networkOrderAddress);
    size_ = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned v = bytes[i];
        // Digits are written without leading zeros, so 7 gives "7" and 100 gives "100". At most 15
        // characters come before the terminator.
        if (v >= 100) {
            chars_[size_++] = static_cast<wchar_t>(L'0' + v / 100);
        }
        if (v >= 10) {
            chars_[size_++] = static_cast<wchar_t>(L'0' + (v / 10) % 10);
        }
        chars_[size_++] = static_cast<wchar_t>(L'0' + v % 10);
        if (i < 3) {
            chars_[size_++] = L'.';
        }
    }
    chars_[size_] = L'\0';
}

}  // namespace tv
