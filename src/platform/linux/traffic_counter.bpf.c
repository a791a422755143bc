/* The kernel's side of the meter's totals: each packet that passes an
 * interface the meter counts is classified by the meter's rule
 * (packet_rule.bpf.h) where it passes, and added to that interface's
 * per-CPU totals by family and direction; while the meter needs them, its
 * flows too. No packet is copied anywhere, and each goes on as it came.
 *
 *   tv_count_tcx     (tc, linked with tcx)   on an interface's way in and out
 *   tv_count_socket  (socket filter)         on a packet socket of the meter's,
 *                                            where the kernel has no tcx or
 *                                            the interface came after the loader
 *
 * An interface counts only by the attachment its rule names, so that a
 * packet is never counted twice. They read only the packet and the stable
 * context (struct __sk_buff), and call no helper restricted to GPL programs. */
#include <linux/bpf.h>
#include <linux/if_ether.h>

#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "counter_maps.h"
#include "packet_rule.bpf.h"

/* The kernel asks only whether the string is GPL-compatible (it decides
 * which helpers a program may call); these call none of the GPL-only ones. */
char LICENSE[] SEC("license") = "Proprietary";

/* tcx: let the packet go on to the next program (and the stack). */
#define TV_TCX_NEXT -1

/* The rule of each counted interface, by its index; replaced whole by the
 * meter (a hash map swaps in the new value, so a packet meets the old rule
 * or the new). */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, TV_COUNT_RULES_MAX);
    __type(key, __u32);
    __type(value, struct tv_count_rule);
} tv_count_rules SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, TV_COUNT_SLOTS);
    __type(key, __u32);
    __type(value, struct tv_count);
} tv_count_totals SEC(".maps");

/* Two maps of flows: the programs fill the one tv_flow_side names while the
 * meter empties the other. */
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, TV_FLOWS_MAX);
    __type(key, struct tv_flow_key);
    __type(value, struct tv_flow_bytes);
} tv_flows_a SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __uint(max_entries, TV_FLOWS_MAX);
    __type(key, struct tv_flow_key);
    __type(value, struct tv_flow_bytes);
} tv_flows_b SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, __u32);
} tv_flow_side SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, TV_COUNT_STAT_COUNT);
    __type(key, __u32);
    __type(value, __u64);
} tv_count_stats SEC(".maps");

static __always_inline void add_stat(__u32 slot, __u64 value) {
    __u64* counted = bpf_map_lookup_elem(&tv_count_stats, &slot);
    if (counted) {
        *counted += value; /* this CPU's own */
    }
}

static __always_inline void merge_flow(void* flows, const struct tv_flow_key* key, __u64 bytes,
                                       __u64 packets) {
    struct tv_flow_bytes* counted = bpf_map_lookup_elem(flows, key);
    if (!counted) {
        struct tv_flow_bytes fresh = {bytes, packets};
        if (bpf_map_update_elem(flows, key, &fresh, BPF_NOEXIST) == 0) {
            return;
        }
        /* Another CPU made it meanwhile, or the map is full. */
        counted = bpf_map_lookup_elem(flows, key);
        if (!counted) {
            add_stat(TV_COUNT_FLOW_PACKETS_LOST, packets);
            add_stat(TV_COUNT_FLOW_BYTES_LOST, bytes);
            return;
        }
    }
    __sync_fetch_and_add(&counted->bytes, bytes);
    __sync_fetch_and_add(&counted->packets, packets);
}

static __always_inline void count(struct __sk_buff* skb, __u32 via) {
    /* Neither IPv4 nor IPv6 (ARP, LLDP, ...): nothing to look up. */
    if (via == TV_VIA_TCX && skb->protocol != bpf_htons(ETH_P_IP) &&
        skb->protocol != bpf_htons(ETH_P_IPV6)) {
        return;
    }
    __u32 ifindex = skb->ifindex;
    const struct tv_count_rule* r = bpf_map_lookup_elem(&tv_count_rules, &ifindex);
    if (!r || r->via != via) {
        return;
    }
    const __u32 nh = via == TV_VIA_TCX ? r->l2_len : 0;
    struct tv_verdict v = {};
    tv_classify(skb, nh, &r->rule, r->flows, &v);
    if (!v.counts) {
        return;
    }
    __u32 slot = r->slot;
    struct tv_count* totals = bpf_map_lookup_elem(&tv_count_totals, &slot);
    if (!totals) {
        return;
    }
    const __u32 index = v.index & 3;
    const __u64 bytes = tv_wire_bytes(skb, &v);
    const __u64 packets = tv_wire_packets(skb);
    totals->bytes[index] += bytes; /* this CPU's own */
    totals->packets[index] += packets;
    if (!r->flows) {
        return;
    }
    struct tv_flow_key key = {};
    __builtin_memcpy(key.remote, v.remote, sizeof key.remote);
    if (v.has_ports) {
        key.local_port = v.local_port;
        key.remote_port = v.remote_port;
        key.protocol = v.protocol;
    }
    key.index = (__u8)index;
    __u32 zero = 0;
    const __u32* side = bpf_map_lookup_elem(&tv_flow_side, &zero);
    if (side && *side) {
        merge_flow(&tv_flows_b, &key, bytes, packets);
    } else {
        merge_flow(&tv_flows_a, &key, bytes, packets);
    }
}

SEC("tc")
int tv_count_tcx(struct __sk_buff* skb) {
    count(skb, TV_VIA_TCX);
    return TV_TCX_NEXT;
}

SEC("socket")
int tv_count_socket(struct __sk_buff* skb) {
    count(skb, TV_VIA_SOCKET);
    return 0; /* the socket takes nothing */
}
