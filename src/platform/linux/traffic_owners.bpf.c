/* The kernel's side of per-executable traffic: every Internet socket of this
 * network namespace carries its owner (the process that made it) from the
 * moment it is made, and each packet that meets the meter's rule adds its
 * bytes to that owner as it passes, whatever the socket's lifetime.
 *
 *   tv_sock_create  (cgroup/sock_create)     stores the owner in the socket
 *   tv_ingress      (cgroup_skb/ingress)     counts what a socket receives
 *   tv_egress       (cgroup_skb/egress)      counts what a socket sends
 *   tv_tap          (socket filter)          on the meter's tap of the interface:
 *                                            the headers of offloaded packets
 *
 * Attached for the whole machine, they never drop or change a packet: each
 * lets everything pass. They read only the stable contexts the kernel hands
 * them (struct bpf_sock, struct __sk_buff) and the packets' headers, no
 * kernel-internal structure, and call no helper restricted to GPL programs. */
#include <linux/bpf.h>
#include <linux/if_ether.h>
#include <linux/in.h>

#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "owner_maps.h"

#ifndef AF_INET
#define AF_INET 2
#endif
#ifndef AF_INET6
#define AF_INET6 10
#endif

/* The kernel asks only whether the string is GPL-compatible (it decides
 * which helpers a program may call); these call none of the GPL-only ones. */
char LICENSE[] SEC("license") = "Proprietary";

/* The meter's network namespace (its cookie), set before loading: sockets of
 * other namespaces (containers, other programs' labs) are not ours to count. */
const volatile __u64 tv_netns = 0;
/* Whether this kernel tells a packet's network namespace (newer ones do): a
 * socket without an owner is then looked up only when it is ours. */
const volatile __u8 tv_packet_netns = 0;

/* One entry, replaced whole by the meter when the network changes (a hash
 * map swaps in the new value, so a packet meets the old rule or the new). */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct tv_rule);
} tv_rule SEC(".maps");

/* The owner in each socket; a socket accept() returns gets a copy of its
 * listener's (BPF_F_CLONE). */
struct {
    __uint(type, BPF_MAP_TYPE_SK_STORAGE);
    __uint(map_flags, BPF_F_NO_PREALLOC | BPF_F_CLONE);
    __type(key, int);
    __type(value, struct tv_sock_owner);
} tv_sock SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, TV_OWNERS_MAX);
    __type(key, struct tv_owner_key);
    __type(value, struct tv_owner_bytes);
} tv_owners SEC(".maps");

/* Sockets made before the programs were attached, by socket cookie, with
 * the owner the meter found for them in the socket tables; taken into the
 * socket at its first packet. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, TV_KNOWN_MAX);
    __type(key, __u64);
    __type(value, struct tv_sock_owner);
} tv_known SEC(".maps");

/* The bytes of sockets without an owner yet, by cookie, for the meter to
 * look up in the socket tables. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, TV_UNKNOWN_MAX);
    __type(key, __u64);
    __type(value, struct tv_socket_bytes);
} tv_unknown SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, TV_STAT_COUNT);
    __type(key, __u32);
    __type(value, __u64);
} tv_stats SEC(".maps");

static __always_inline void add_stat(__u32 slot, __u64 bytes) {
    __u64* value = bpf_map_lookup_elem(&tv_stats, &slot);
    if (value) {
        *value += bytes; /* this CPU's own */
    }
}

/* What the rule says of one packet. */
struct verdict {
    int counts;
    __u32 index;      /* 2 * IPv6 + sent */
    __u32 header_len; /* IP and transport headers, repeated in every segment */
};

static __always_inline int is_ours(const struct tv_rule* rule, __u64 high, __u64 low) {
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

static __always_inline int on_link(const struct tv_rule* rule, __u64 high, __u64 low) {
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
static __always_inline int never_internet(const __u8* a) {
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
static __always_inline __u32 transport_len(struct __sk_buff* skb, __u32 offset, __u8 protocol) {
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

/* The same rule as the capture's (packet_rules, ipv6_rules): the packet is
 * read from its IP header, at the start of the data. */
static __always_inline struct verdict classify(struct __sk_buff* skb, const struct tv_rule* rule) {
    struct verdict v = {0, 0, 0};
    __u8 first = 0;
    if (bpf_skb_load_bytes(skb, 0, &first, 1) != 0) {
        return v;
    }
    if ((first >> 4) == 4) {
        __u8 ip[20];
        if (rule->ipv4_address == 0 || bpf_skb_load_bytes(skb, 0, ip, sizeof ip) != 0) {
            return v;
        }
        __u32 src, dst;
        __builtin_memcpy(&src, ip + 12, 4);
        __builtin_memcpy(&dst, ip + 16, 4);
        const int from_us = src == rule->ipv4_address;
        if (!from_us && dst != rule->ipv4_address) {
            return v;
        }
        if ((src & rule->ipv4_mask) == (dst & rule->ipv4_mask)) {
            return v; /* within the subnet */
        }
        v.counts = 1;
        v.index = from_us ? 1 : 0;
        if (skb->gso_segs > 1) {
            const __u32 ihl = (__u32)(ip[0] & 0x0f) * 4;
            v.header_len = ihl + transport_len(skb, ihl, ip[9]);
        }
        return v;
    }
    if ((first >> 4) == 6) {
        __u8 ip[40];
        if (rule->ipv6_count == 0 || bpf_skb_load_bytes(skb, 0, ip, sizeof ip) != 0) {
            return v;
        }
        __u64 src_high, src_low, dst_high, dst_low;
        __builtin_memcpy(&src_high, ip + 8, 8);
        __builtin_memcpy(&src_low, ip + 16, 8);
        __builtin_memcpy(&dst_high, ip + 24, 8);
        __builtin_memcpy(&dst_low, ip + 32, 8);
        const int from_us = is_ours(rule, src_high, src_low);
        const int to_us = is_ours(rule, dst_high, dst_low);
        if (from_us == to_us) {
            return v; /* neither end is ours, or both are */
        }
        if (never_internet(from_us ? ip + 24 : ip + 8)) {
            return v;
        }
        if (from_us ? on_link(rule, dst_high, dst_low) : on_link(rule, src_high, src_low)) {
            return v;
        }
        v.counts = 1;
        v.index = 2 + (from_us ? 1 : 0);
        if (skb->gso_segs > 1) {
            v.header_len = 40 + transport_len(skb, 40, ip[6]);
        }
        return v;
    }
    return v;
}

/* The rule, when the packet is on the monitored interface. */
static __always_inline const struct tv_rule* rule_for(struct __sk_buff* skb) {
    __u32 zero = 0;
    const struct tv_rule* rule = bpf_map_lookup_elem(&tv_rule, &zero);
    if (!rule || rule->ifindex == 0 || skb->ifindex != rule->ifindex) {
        return 0;
    }
    return rule;
}

/* The bytes of the packets an offloaded one stands for: one IP packet per
 * segment on the wire, each with the headers again. */
static __always_inline __u64 wire_bytes(struct __sk_buff* skb, const struct verdict* v) {
    __u64 bytes = skb->len;
    const __u32 segments = skb->gso_segs;
    if (segments > 1) {
        bytes += (__u64)(segments - 1) * v->header_len;
    }
    return bytes;
}

static __always_inline void add_unknown(__u64 cookie, __u32 index, __u64 bytes) {
    struct tv_socket_bytes* counted = bpf_map_lookup_elem(&tv_unknown, &cookie);
    if (!counted) {
        struct tv_socket_bytes zero = {};
        bpf_map_update_elem(&tv_unknown, &cookie, &zero, BPF_NOEXIST);
        counted = bpf_map_lookup_elem(&tv_unknown, &cookie);
        if (!counted) {
            add_stat(TV_STAT_LOST + index, bytes);
            return;
        }
    }
    __sync_fetch_and_add(&counted->bytes[index & 3], bytes);
}

static __always_inline void add_owner(const struct tv_sock_owner* owner, __u32 index, __u64 bytes) {
    struct tv_owner_key key = {};
    key.tgid = owner->tgid;
    __builtin_memcpy(key.comm, owner->comm, TV_COMM_LEN);
    struct tv_owner_bytes* counted = bpf_map_lookup_elem(&tv_owners, &key);
    if (!counted) {
        struct tv_owner_bytes fresh = {};
        fresh.first_ns = owner->made_ns;
        bpf_map_update_elem(&tv_owners, &key, &fresh, BPF_NOEXIST);
        counted = bpf_map_lookup_elem(&tv_owners, &key);
        if (!counted) {
            add_stat(TV_STAT_LOST + index, bytes);
            return;
        }
    }
    __sync_fetch_and_add(&counted->bytes[index & 3], bytes);
}

static __always_inline int count(struct __sk_buff* skb) {
    const struct tv_rule* rule = rule_for(skb);
    if (!rule) {
        return 1;
    }
    const struct verdict v = classify(skb, rule);
    if (!v.counts) {
        return 1;
    }
    /* Another namespace's packet (the same address and interface number
     * can be there too) is none of ours; where the kernel cannot tell, its
     * socket carries no owner of ours and stays unknown to the meter. */
    if (tv_packet_netns && bpf_get_netns_cookie(skb) != tv_netns) {
        return 1;
    }
    const __u32 index = v.index & 3;
    const __u64 bytes = wire_bytes(skb, &v);
    add_stat(TV_STAT_MATCHED + index, bytes);

    struct bpf_sock* sk = skb->sk;
    if (!sk) {
        add_stat(TV_STAT_NO_OWNER + index, bytes);
        return 1;
    }
    /* A connection still in its handshake is its listener's; a closed one
     * waiting out TIME-WAIT has nobody. */
    int via_listener = 0;
    struct bpf_sock* full = bpf_sk_fullsock(sk);
    if (!full) {
        full = bpf_get_listener_sock(sk);
        via_listener = 1;
        if (!full) {
            add_stat(TV_STAT_NO_OWNER + index, bytes);
            return 1;
        }
    }
    struct tv_sock_owner* owner = bpf_sk_storage_get(&tv_sock, full, 0, 0);
    if (!owner) {
        if (via_listener) {
            add_stat(TV_STAT_NO_OWNER + index, bytes);
            return 1;
        }
        /* Made before the programs: the owner the meter found, if any. */
        __u64 cookie = bpf_get_socket_cookie(skb);
        struct tv_sock_owner* known = bpf_map_lookup_elem(&tv_known, &cookie);
        if (known) {
            owner = bpf_sk_storage_get(&tv_sock, full, known, BPF_SK_STORAGE_GET_F_CREATE);
            bpf_map_delete_elem(&tv_known, &cookie);
        }
        if (!owner) {
            add_unknown(cookie, index, bytes);
            return 1;
        }
    }
    add_owner(owner, index, bytes);
    return 1;
}

SEC("cgroup/sock_create")
int tv_sock_create(struct bpf_sock* sk) {
    if ((sk->family != AF_INET && sk->family != AF_INET6) || bpf_get_netns_cookie(sk) != tv_netns) {
        return 1;
    }
    struct tv_sock_owner* owner = bpf_sk_storage_get(&tv_sock, sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
    if (owner) {
        owner->tgid = (__u32)(bpf_get_current_pid_tgid() >> 32);
        bpf_get_current_comm(owner->comm, sizeof owner->comm);
        owner->made_ns = bpf_ktime_get_boot_ns();
    }
    return 1;
}

SEC("cgroup_skb/ingress")
int tv_ingress(struct __sk_buff* skb) {
    return count(skb);
}

SEC("cgroup_skb/egress")
int tv_egress(struct __sk_buff* skb) {
    return count(skb);
}

/* On the meter's tap of the interface (a packet socket that takes nothing):
 * a capture sees an offloaded packet as one, with the headers of its first
 * segment only; what the other segments' headers add is counted here, so
 * that the meter's totals are the bytes on the wire, as the owners' are. */
SEC("socket")
int tv_tap(struct __sk_buff* skb) {
    if (skb->gso_segs <= 1) {
        return 0;
    }
    const struct tv_rule* rule = rule_for(skb);
    if (!rule) {
        return 0;
    }
    const struct verdict v = classify(skb, rule);
    if (v.counts) {
        add_stat(TV_STAT_TAP_EXTRA + (v.index & 3), wire_bytes(skb, &v) - skb->len);
    }
    return 0;
}
