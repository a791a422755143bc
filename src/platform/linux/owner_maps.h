/* The layout of the maps that the kernel programs (traffic_owners.bpf.c) and
 * the meter share: C, so that both sides compile the same definitions.
 *
 * Counters come in fours, by direction and family: received IPv4, sent
 * IPv4, received IPv6, sent IPv6 (index = 2 * IPv6 + sent). */
#ifndef TALLYVANE_OWNER_MAPS_H
#define TALLYVANE_OWNER_MAPS_H

#include <linux/types.h>

#define TV_COMM_LEN 16
#define TV_IPV6_ADDRESSES 16 /* global addresses an interface may have */
#define TV_IPV6_PREFIXES 16  /* on-link prefixes */

#define TV_OWNERS_MAX 16384  /* processes with counted traffic at once */
#define TV_UNKNOWN_MAX 16384 /* sockets without an owner, by cookie */
#define TV_KNOWN_MAX 65536   /* sockets made before the programs, with their owner */

/* An IPv6 address or mask as two 8-byte halves, as they lie in a packet
 * (compared as they lie, without byte order). */
struct tv_halves {
    __u64 high;
    __u64 low;
};

struct tv_prefix {
    struct tv_halves bits; /* the prefix's address under its mask */
    struct tv_halves mask;
};

/* What counts: the packets on the monitored interface between one of its
 * addresses and a peer outside its IPv4 subnet and IPv6 on-link prefixes.
 * No entry, or ifindex 0: nothing counts. */
struct tv_rule {
    __u32 ifindex;
    __u32 ipv4_address; /* network order; 0: no IPv4 counts */
    __u32 ipv4_mask;    /* network order */
    __u32 ipv6_count;   /* used entries of ipv6 */
    __u32 prefix_count; /* used entries of onlink */
    __u32 pad;
    struct tv_halves ipv6[TV_IPV6_ADDRESSES];
    struct tv_prefix onlink[TV_IPV6_PREFIXES];
};

/* The owner a socket carries: the process that made it (a socket accept()
 * returns carries its listener's). */
struct tv_sock_owner {
    __u32 tgid;
    __u32 pad;
    char comm[TV_COMM_LEN];
    __u64
        made_ns; /* when the socket was made (boot clock); the owner's start for one found later */
};

/* Per-owner counters are kept by process id and command name: a process id
 * that the system hands on to another program makes another entry. */
struct tv_owner_key {
    __u32 tgid;
    char comm[TV_COMM_LEN];
    __u32 pad;
};

struct tv_owner_bytes {
    __u64 bytes[4];
    __u64 first_ns; /* made_ns of the first socket that counted here */
};

struct tv_socket_bytes {
    __u64 bytes[4];
};

/* Slots of the per-CPU statistics array, each a four of counters. */
enum tv_stat {
    TV_STAT_MATCHED = 0,    /* every byte that met the rule */
    TV_STAT_NO_OWNER = 4,   /* of them, those with no socket we can own */
    TV_STAT_LOST = 8,       /* of them, those a full map could not take */
    TV_STAT_TAP_EXTRA = 12, /* the headers a capture does not see in offloaded packets */
    TV_STAT_COUNT = 16,
};

#endif
