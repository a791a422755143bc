/*
 * Turns a capture target into the fixed-size tv_rule the kernel programs read for one interface.
 * It writes the IPv4 address and mask, then as many IPv6 addresses and on-link prefixes as the
 * rule has room for; each prefix is stored as its masked bits plus its mask.
 */
#include "platform/linux/kernel_rule.h"

#include <algorithm>
#include <cstring>

#include "log/log.h"

namespace tv::linux_os {

void FillKernelRule(const CaptureTarget& target, unsigned ifindex, tv_rule& rule) {
    // Starting from zero keeps every unused slot and both counts empty, and a zero IPv4 address
    // leaves the IPv4 fields zero.
    rule = tv_rule{};
    rule.ifindex = ifindex;
    if (target.address != 0) {
        rule.ipv4_address = target.address;
        rule.ipv4_mask = target.mask;
    }
    for (const Ipv6Address& address : target.ipv6Addresses) {
        if (NeverInternet(address)) {
            continue;  // as the capture's rule: never one of ours
        }
        // The check comes before the copy, so the count never passes the room, and the break means
        // the warning is logged at most once.
        if (rule.ipv6_count == TV_IPV6_ADDRESSES) {
            LogWarning(
                L"the interface has more than %d global IPv6 addresses: the kernel "
                L"counts the first %d",
                TV_IPV6_ADDRESSES, TV_IPV6_ADDRESSES);
            break;
        }
        std::memcpy(&rule.ipv6[rule.ipv6_count++], address.data(), 16);
    }
    for (const Ipv6Prefix& prefix : target.ipv6OnLink) {
        if (rule.prefix_count == TV_IPV6_PREFIXES) {
            LogWarning(
                L"the interface has more than %d on-link IPv6 prefixes: the kernel "
                L"knows the first %d",
                TV_IPV6_PREFIXES, TV_IPV6_PREFIXES);
            break;
        }
        std::uint8_t mask[16] = {};
        // Sets the first length bits, with the length clamped to 128; for example, 52 gives six
        // 0xFF bytes, then 0xF0, then zeros.
        for (int bit = 0; bit < std::min<int>(prefix.length, 128); ++bit) {
            mask[bit / 8] = static_cast<std::uint8_t>(mask[bit / 8] | (0x80u >> (bit % 8)));
        }
        std::uint8_t bits[16];
        for (int i = 0; i < 16; ++i) {
            bits[i] =
                static_cast<std::uint8_t>(prefix.address[static_cast<std::size_t>(i)] & mask[i]);
        }
        tv_prefix& slot = rule.onlink[rule.prefix_count++];
        std::memcpy(&slot.bits, bits, 16);
        std::memcpy(&slot.mask, mask, 16);
    }
}

}  // namespace tv::linux_os
