/* The meter's rule of what counts, for the kernel programs: the same as the
 * capture's (src/capture/packet_rules, ipv6_rules), read from a packet the
 * kernel hands a program. One rule for every program that counts: the
 * totals (traffic_counter.bpf.c) and the owners (traffic_owners.bpf.c).
 *
 * A packet counts when it goes between one of the interface's addresses and
 * a peer outside its IPv4 subnet or IPv6 on-link prefixes (never a
 * link-local, multicast, loopback or unspecified IPv6 peer). It counts the
 * length its IP header states (an IPv6 packet its payload and the 40-byte
 * header), or, where the header says 0 (an offloaded super-packet, a
 * jumbogram), its length from the IP header on; an offloaded packet counts
 * the headers of each segment it stands for, as the wire carries them. The
 * ports are read behind the IPv4 header's own length, and behind IPv6's
 * extension headers (hop-by-hop, routing, fragment, destination options,
 * authentication); a non-first fragment has none. */
#ifndef TALLYVANE_PACKET_RULE_BPF_H
#define TALLYVANE_PACKET_RULE_BPF_H

#include <linux/bpf.h>
#include <linux/if_ether.h>
#include <linux/in.h>

#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "owner_maps.h"

/* What the rule says of one packet. */
struct tv_verdict {
    __u32 counts;     /* 1: the packet counts */
    __u32 index;      /* 2 * IPv6 + sent */
    __u32 length;     /* its IP length (see above) */
    __u32 header_len; /* headers repeated in every segment (offloaded packets only) */
    __u32 has_ports;  /* the transport header was found (want_ports only) */
    __u8 protocol;    /* the transport protocol: 6 TCP, 17 UDP; 0 without ports */
    __u8 pad[3];
    __u16 local_port; /* host order */
    __u16 remote_port;
    __u8 remote[16]; /* the peer's address; IPv4 in the first four bytes */
};

/* A longer chain of IPv6 extension headers is not followed (as the capture's). */
#define TV_MAX_EXTENSION_HEADERS 16

static __always_inline int tv_is_ours(const struct tv_rule* rule, __u64 high, __u64 low) {
    for (__u32 i = 0; i < TV_IPV6_ADDRESSES; i++) {
        if (i >= rule->ipv6_count) {
            break;
        }
        if (rule->ipv6[i].high == high && rule->ipv6[i].low == low) {
            return 1;
        }
    }
    return 0;
}

static __always_inline int tv_on_link(const struct tv_rule* rule, __u64 high, __u64 low) {
    for (__u32 i = 0; i < TV_IPV6_PREFIXES; i++) {
        if (i >= rule->prefix_count) {
            break;
        }
        const struct tv_prefix* p = &rule->onlink[i];
        if ((high & p->mask.high) == p->bits.high && (low & p->mask.low) == p->bits.low) {
            return 1;
        }
    }
    return 0;
}

/* Link-local, multicast, unspecified and loopback: never Internet traffic. */
static __always_inline int tv_never_internet(const __u8* a) {
    if (a[0] != 0) {
        return a[0] == 0xff || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80);
    }
    for (int i = 1; i < 15; i++) {
        if (a[i] != 0) {
            return 0;
        }
    }
    return a[15] <= 1;
}

/* The transport header's length at offset, for the headers every segment of
 * an offloaded packet repeats; 0 when the protocol has none we know. */
static __always_inline __u32 tv_transport_len(struct __sk_buff* skb, __u32 offset, __u8 protocol) {
    if (protocol == IPPROTO_UDP) {
        return 8;
    }
    if (protocol == IPPROTO_TCP) {
        __u8 data_offset = 0;
        if (bpf_skb_load_bytes(skb, offset + 12, &data_offset, 1) == 0) {
            return (__u32)(data_offset >> 4) * 4;
        }
    }
    return 0;
}

/* The ports of the transport header at offset, in the verdict's terms. */
static __always_inline void tv_read_ports(struct __sk_buff* skb, __u32 offset, __u8 protocol,
                                          int from_us, struct tv_verdict* v) {
    __u8 ports[4];
    if (bpf_skb_load_bytes(skb, offset, ports, sizeof ports) != 0) {
        return;
    }
    const __u16 source = (__u16)(ports[0] << 8 | ports[1]);
    const __u16 destination = (__u16)(ports[2] << 8 | ports[3]);
    v->has_ports = 1;
    v->protocol = protocol;
    v->local_port = from_us ? source : destination;
    v->remote_port = from_us ? destination : source;
}

/* The IP length a packet counts: what its header states, or when that is 0,
 * what the packet holds from the IP header (at nh) on. */
static __always_inline __u32 tv_ip_length(struct __sk_buff* skb, __u32 nh, __u32 stated) {
    if (stated != 0) {
        return stated;
    }
    return skb->len > nh ? skb->len - nh : 0;
}

static __always_inline void tv_classify_ipv4(struct __sk_buff* skb, __u32 nh,
                                             const struct tv_rule* rule, int want_ports,
                                             struct tv_verdict* v) {
    __u8 ip[20];
    if (rule->ipv4_address == 0 || bpf_skb_load_bytes(skb, nh, ip, sizeof ip) != 0 ||
        (ip[0] >> 4) != 4) {
        return;
    }
    __u32 src, dst;
    __builtin_memcpy(&src, ip + 12, 4);
    __builtin_memcpy(&dst, ip + 16, 4);
    const int from_us = src == rule->ipv4_address;
    if (!from_us && dst != rule->ipv4_address) {
        return;
    }
    if ((src & rule->ipv4_mask) == (dst & rule->ipv4_mask)) {
        return; /* within the subnet */
    }
    v->counts = 1;
    v->index = from_us ? 1 : 0;
    v->length = tv_ip_length(skb, nh, (__u32)(ip[2] << 8 | ip[3]));
    __builtin_memcpy(v->remote, from_us ? ip + 16 : ip + 12, 4);
    const __u32 ihl = (__u32)(ip[0] & 0x0f) * 4;
    if (skb->gso_segs > 1) {
        v->header_len = ihl + tv_transport_len(skb, nh + ihl, ip[9]);
    }
    const int first_fragment = ((ip[6] & 0x1f) | ip[7]) == 0;
    if (want_ports && ihl >= 20 && first_fragment &&
        (ip[9] == IPPROTO_TCP || ip[9] == IPPROTO_UDP)) {
        tv_read_ports(skb, nh + ihl, ip[9], from_us, v);
    }
}

/* Walks the extension headers from the fixed header to the transport
 * header; the transport header's offset from nh and its protocol, or 0 when
 * it cannot be found (ESP, no next header, a non-first fragment, another
 * protocol, a chain too long). */
static __always_inline __u32 tv_ipv6_transport(struct __sk_buff* skb, __u32 nh, __u8 next,
                                               __u8* protocol) {
    __u32 offset = 40;
    for (int i = 0; i < TV_MAX_EXTENSION_HEADERS; i++) {
        if (next == IPPROTO_TCP || next == IPPROTO_UDP) {
            *protocol = next;
            return offset;
        }
        __u8 header[8];
        if (next == 0 || next == 43 || next == 60 || next == 51) {
            /* hop-by-hop, routing, destination options, authentication */
            if (bpf_skb_load_bytes(skb, nh + offset, header, 2) != 0) {
                return 0;
            }
            const __u32 length =
                next == 51 ? ((__u32)header[1] + 2) * 4 : ((__u32)header[1] + 1) * 8;
            next = header[0];
            offset += length;
        } else if (next == 44) {
            /* fragment: only the first carries the transport header */
            if (bpf_skb_load_bytes(skb, nh + offset, header, 8) != 0 ||
                ((__u32)(header[2] << 8 | header[3]) >> 3) != 0) {
                return 0;
            }
            next = header[0];
            offset += 8;
        } else {
            return 0;
        }
    }
    return 0;
}

static __always_inline void tv_classify_ipv6(struct __sk_buff* skb, __u32 nh,
                                             const struct tv_rule* rule, int want_ports,
                                             struct tv_verdict* v) {
    __u8 ip[40];
    if (rule->ipv6_count == 0 || bpf_skb_load_bytes(skb, nh, ip, sizeof ip) != 0 ||
        (ip[0] >> 4) != 6) {
        return;
    }
    __u64 src_high, src_low, dst_high, dst_low;
    __builtin_memcpy(&src_high, ip + 8, 8);
    __builtin_memcpy(&src_low, ip + 16, 8);
    __builtin_memcpy(&dst_high, ip + 24, 8);
    __builtin_memcpy(&dst_low, ip + 32, 8);
    const int from_us = tv_is_ours(rule, src_high, src_low);
    const int to_us = tv_is_ours(rule, dst_high, dst_low);
    if (from_us == to_us) {
        return; /* neither end is ours, or both are */
    }
    if (tv_never_internet(from_us ? ip + 24 : ip + 8)) {
        return;
    }
    if (from_us ? tv_on_link(rule, dst_high, dst_low) : tv_on_link(rule, src_high, src_low)) {
        return;
    }
    v->counts = 1;
    v->index = 2 + (from_us ? 1 : 0);
    const __u32 payload = (__u32)(ip[4] << 8 | ip[5]);
    v->length = payload != 0 ? payload + 40 : tv_ip_length(skb, nh, 0);
    __builtin_memcpy(v->remote, from_us ? ip + 24 : ip + 8, 16);
    if (!want_ports && skb->gso_segs <= 1) {
        return;
    }
    __u8 protocol = 0;
    const __u32 transport = tv_ipv6_transport(skb, nh, ip[6], &protocol);
    if (skb->gso_segs > 1) {
        v->header_len =
            transport != 0 ? transport + tv_transport_len(skb, nh + transport, protocol) : 40;
    }
    if (want_ports && transport != 0) {
        tv_read_ports(skb, nh + transport, protocol, from_us, v);
    }
}

/* Classifies the packet whose IP header is at offset nh; ports only when
 * want_ports. The family is the one the kernel gave the packet (each
 * header's own version is checked as it is read); only where it gave none
 * is the version read first, at a load of its own. */
static __always_inline void tv_classify(struct __sk_buff* skb, __u32 nh, const struct tv_rule* rule,
                                        int want_ports, struct tv_verdict* v) {
    __u32 version = 0;
    if (skb->protocol == bpf_htons(ETH_P_IP)) {
        version = 4;
    } else if (skb->protocol == bpf_htons(ETH_P_IPV6)) {
        version = 6;
    } else {
        __u8 first = 0;
        if (bpf_skb_load_bytes(skb, nh, &first, 1) != 0) {
            return;
        }
        version = first >> 4;
    }
    if (version == 4) {
        tv_classify_ipv4(skb, nh, rule, want_ports, v);
    } else if (version == 6) {
        tv_classify_ipv6(skb, nh, rule, want_ports, v);
    }
}

/* The bytes on the wire of a counted packet: an offloaded one stands for
 * gso_segs packets, each with the headers again. */
static __always_inline __u64 tv_wire_bytes(struct __sk_buff* skb, const struct tv_verdict* v) {
    __u64 bytes = v->length;
    const __u32 segments = skb->gso_segs;
    if (segments > 1) {
        bytes += (__u64)(segments - 1) * v->header_len;
    }
    return bytes;
}

/* The packets on the wire it stands for. */
static __always_inline __u64 tv_wire_packets(struct __sk_buff* skb) {
    const __u32 segments = skb->gso_segs;
    return segments > 1 ? segments : 1;
}

#endif
