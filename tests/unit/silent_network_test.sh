#!/usr/bin/env bash
# A scan of addresses that never answer, made the way an empty stretch of a
# real network looks: in a network namespace of this test's own, a firewall
# rule drops the SYNs to port 6164 of every address but the simulators'. One
# simulator answers its version 1.5 s late and must still be found, and no
# more connects are in flight at once than --max-in-flight allows.
#
#   silent_network_test.sh CORVANECTL UNITSIM
#
# Exit 77 (skipped) without root, unshare or iptables.
set -euo pipefail
ctl="$1" sim="$2"
if [ "$(id -u)" -ne 0 ]; then echo "skipped: needs root for a network namespace of its own"; exit 77; fi
for tool in unshare iptables ip ss; do
  if ! command -v "$tool" >/dev/null; then echo "skipped: $tool is not installed"; exit 77; fi
done
if [ -z "${CORVANE_IN_NAMESPACE:-}" ]; then
  CORVANE_IN_NAMESPACE=1 exec unshare -n "$0" "$@"
fi
ip link set lo up
# The simulators' addresses first, then the drop for the rest of the range.
units=(127.77.0.10 127.77.0.100 127.77.0.200)
late=127.77.0.150
for a in "${units[@]}" "$late"; do iptables -A INPUT -p tcp --dport 6164 --syn -d "$a" -j ACCEPT; done
iptables -A INPUT -p tcp --dport 6164 --syn -d 127.77.0.0/24 -j DROP

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for a in "${units[@]}"; do "$sim" --address "$a" --ftp-port 0 >/dev/null & pids+=($!); done
"$sim" --address "$late" --ftp-port 0 --reply-delay-ms 1500 >/dev/null & pids+=($!)
for a in "${units[@]}" "$late"; do
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/$a/6164") 2>/dev/null && break; sleep 0.05; done
done

bound=32
out="$(mktemp)"
"$ctl" discover --jsonl --max-in-flight "$bound" 127.77.0.0/24 >"$out" & scan=$!
most=0
while kill -0 "$scan" 2>/dev/null; do
  n=$(ss -Htn state syn-sent '( dport = :6164 )' | wc -l)
  [ "$n" -gt "$most" ] && most=$n
done
wait "$scan"
for a in "${units[@]}" "$late"; do
  grep -q "\"unit\":\"$a\"" "$out" || { echo "FAIL: $a not found"; cat "$out"; exit 1; }
done
[ "$(wc -l <"$out")" -eq 4 ] || { echo "FAIL: expected 4 units"; cat "$out"; exit 1; }
# ss reads the socket table in pieces, not as one snapshot: probes closed and
# their successors opened while it reads are both counted, more so on a busy
# machine. So this only tells a bound held (near 32) from one not held (the
# whole range, 254, at once); DiscoveryTest counts the sockets exactly.
[ "$most" -le $((bound * 2)) ] || { echo "FAIL: $most connects in flight, bound $bound"; exit 1; }
echo "ok: 4 units found (one late), at most $most connects in flight (bound $bound)"
