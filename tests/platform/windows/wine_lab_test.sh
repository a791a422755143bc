#!/usr/bin/env bash
# tallyvane-cli.exe under Wine in a network lab of its own: a namespace whose
# one link leads to an "Internet" namespace (gateway 198.51.100.1, hosts in
# 203.0.113.0/24). Wine's pcap API captures the lab's uplink, and the meter's
# totals must be exactly the bytes of the traffic sent:
#   - 12 pings from the lab to 203.0.113.1 (228-byte IPv4 packets each way),
#   - 9 pings from 203.0.113.1 to the lab (1028 bytes each way),
#   - 15 UDP datagrams from the lab to 203.0.113.77, which the Internet side
#     drops without a word (328 bytes, upload only),
#   - 25 datagrams between the lab and 198.51.100.1 (its own subnet: not counted).
# Meanwhile --log-level reaches the running meter through its level block.
# Wine's server and its services must live in the namespace (sockets and the
# adapter list are theirs), so a running server of the prefix is stopped
# first and the lab's own is stopped at the end.
# Usage: wine_lab_test.sh TALLYVANE_CLI_EXE WINEPREFIX   (exit 77: skipped)
set -uo pipefail
cli="$1"
export WINEPREFIX="$2"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "the lab needs root (network namespaces, capture)"
command -v ip >/dev/null || skip "no ip command (iproute2)"
command -v ping >/dev/null || skip "no ping (iputils-ping)"
[ -x "$wine" ] || skip "no Wine"

id=$$
lab=tvwinelab$id
net=tvwinenet$id
work=$(mktemp -d)
cleanup() {
    ip netns exec "$lab" "$wineserver" -k >/dev/null 2>&1
    ip netns del "$lab" 2>/dev/null
    ip netns del "$net" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$lab" && ip netns add "$net" || skip "network namespaces cannot be made here"
ip link add tvwl$id type veth peer name tvwn$id || exit 1
ip link set tvwl$id netns "$lab" && ip link set tvwn$id netns "$net" || exit 1
ip -n "$lab" link set lo up
ip -n "$lab" link set tvwl$id up
ip -n "$lab" addr add 198.51.100.2/24 dev tvwl$id
ip -n "$lab" route add default via 198.51.100.1
ip -n "$net" link set lo up
ip -n "$net" link set tvwn$id up
ip -n "$net" addr add 198.51.100.1/24 dev tvwn$id
ip -n "$net" addr add 203.0.113.1/24 dev lo
# 203.0.113.77 swallows what is sent to it, silently.
ip netns exec "$net" sysctl -qw net.ipv4.ip_forward=1
ip -n "$net" route add blackhole 203.0.113.77/32
# No IPv6 in the lab: its link-local chatter would not count anyway.
ip netns exec "$lab" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
ip netns exec "$net" sysctl -qw net.ipv6.conf.all.disable_ipv6=1

"$wineserver" -k >/dev/null 2>&1  # a server outside the lab would own its sockets
ip netns exec "$lab" "$wineserver" -w >/dev/null 2>&1

export TALLYVANE_HOME="$work/home"
export TALLYVANE_LOG_SHM="tvwinelab$id"
mkdir -p "$TALLYVANE_HOME"
ip netns exec "$lab" "$wine" "$cli" --json --ticks 3 </dev/null >"$work/out" 2>"$work/err" &
meter=$!
for _ in $(seq 1 300); do
    grep -q '^Monitoring interface' "$work/err" 2>/dev/null && break
    kill -0 $meter 2>/dev/null || break
    sleep 0.1
done
if ! grep -q '^Monitoring interface' "$work/err"; then
    wait $meter
    code=$?
    cat "$work/err"
    [ $code -eq 3 ] && skip "no capture under Wine here: $(head -1 "$work/err")"
    echo "the meter did not start monitoring (exit $code)"
    exit 1
fi
grep '^Monitoring interface' "$work/err"
# The level block of the running meter is the user's own and reachable.
ip netns exec "$lab" "$wine" "$cli" --log-level 1 </dev/null || { echo "--log-level failed"; exit 1; }

ip netns exec "$lab" ping -q -n -c 12 -i 0.02 -s 200 -W 2 203.0.113.1 >/dev/null || exit 1
ip netns exec "$net" ping -q -n -c 9 -i 0.02 -s 1000 -W 2 -I 203.0.113.1 198.51.100.2 \
    >/dev/null || exit 1
ip netns exec "$lab" bash -c \
    'for i in $(seq 1 15); do printf "%0300d" 0 >/dev/udp/203.0.113.77/9; done' || exit 1
ip netns exec "$lab" bash -c \
    'for i in $(seq 1 25); do printf "%0100d" 0 >/dev/udp/198.51.100.1/9; done' 2>/dev/null

wait $meter
code=$?
summary=$(grep '"summary":true' "$work/out")
echo "exit $code: $summary"
[ $code -eq 0 ] || { cat "$work/err"; exit 1; }
# The start line names what captures: Wine's pcap API stands in for Npcap.
grep -q '^Traffic is captured with Npcap (not in the kernel: ' "$work/err" ||
    { echo "the start line does not name the capture:"; cat "$work/err"; exit 1; }
down=$(sed -n 's/.*"down_total":\([0-9]*\).*/\1/p' <<<"$summary")
up=$(sed -n 's/.*"up_total":\([0-9]*\).*/\1/p' <<<"$summary")
want_down=$((12 * 228 + 9 * 1028))
want_up=$((12 * 228 + 9 * 1028 + 15 * 328))
echo "down $down (expected $want_down), up $up (expected $want_up)"
[ "$down" = "$want_down" ] && [ "$up" = "$want_up" ]
