/* The layout of the maps that the counting programs (traffic_counter.bpf.c)
 * and the meter share: C, so that both sides compile the same definitions.
 *
 * Counters come in fours, by direction and family: received IPv4, sent
 * IPv4, received IPv6, sent IPv6 (index = 2 * IPv6 + sent). */
#ifndef TALLYVANE_COUNTER_MAPS_H
#define TALLYVANE_COUNTER_MAPS_H

#include <linux/types.h>

#include "owner_maps.h"

#define TV_COUNT_SLOTS 64     /* interfaces counted at once */
#define TV_LINKED_MAX 64      /* interfaces the loader attaches to */
#define TV_FLOWS_MAX 131072   /* flows one tick may record: 100,000 and room */
#define TV_COUNT_RULES_MAX 64 /* rules (one per counted interface) */

/* Which attachment counts an interface's packets. */
enum tv_via {
    TV_VIA_TCX = 1,    /* the programs linked to the interface (tcx), after its link header */
    TV_VIA_SOCKET = 2, /* a socket filter on a packet socket of the meter's, from the IP header */
};

/* What counts on one interface, by its index: its own rule, the slot of its
 * counters, and whether its flows are recorded. */
struct tv_count_rule {
    struct tv_rule rule;
    __u32 slot;   /* of tv_count_totals */
    __u32 via;    /* enum tv_via */
    __u32 l2_len; /* bytes before the IP header where the tcx programs see it */
    __u32 flows;  /* 1: its flows are recorded */
};

/* The counters of one interface on one CPU. */
struct tv_count {
    __u64 bytes[4];
    __u64 packets[4];
};

/* A flow: the packets of one direction between one local port and one
 * remote address and port. */
struct tv_flow_key {
    __u8 remote[16];   /* IPv4 in the first four bytes */
    __u16 local_port;  /* host order; 0 without ports */
    __u16 remote_port; /* host order */
    __u8 protocol;     /* 6 TCP, 17 UDP, 0 another (no ports) */
    __u8 index;        /* 2 * IPv6 + sent */
    __u16 pad;
};

struct tv_flow_bytes {
    __u64 bytes;
    __u64 packets;
};

/* Slots of the per-CPU statistics: what the flow maps had no room for. */
enum tv_count_stat {
    TV_COUNT_FLOW_PACKETS_LOST = 0,
    TV_COUNT_FLOW_BYTES_LOST = 1,
    TV_COUNT_STAT_COUNT = 2,
};

#endif
