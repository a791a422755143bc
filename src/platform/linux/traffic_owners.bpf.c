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
#include "packet_rule.bpf.h"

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

/* The rule, when the packet is on the monitored interface. */
static __always_inline const struct tv_rule* rule_for(struct __sk_buff* skb) {
    __u32 zero = 0;
    const struct tv_rule* rule = bpf_map_lookup_elem(&tv_rule, &zero);
    if (!rule || rule->ifindex == 0 || skb->ifindex != rule->ifindex) {
        return 0;
    }
    return rule;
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
    struct tv_verdict v = {};
    tv_classify(skb, 0, rule, 0, &v);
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
    const __u64 bytes = tv_wire_bytes(skb, &v);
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
    struct tv_verdict v = {};
    tv_classify(skb, 0, rule, 0, &v);
    if (v.counts) {
        add_stat(TV_STAT_TAP_EXTRA + (v.index & 3), tv_wire_bytes(skb, &v) - v.length);
    }
    return 0;
}
