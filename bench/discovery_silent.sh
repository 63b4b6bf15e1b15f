#!/usr/bin/env bash
# Discovery on a silent network, set beside nmap in the same run. Inside a
# network namespace of its own (only loopback), a firewall rule drops the
# SYNs to port 6164 of every address of the range but the simulators', as an
# empty stretch of a real network does; one simulator answers its version
# 1.5 s late. Prints one line per figure: name, our seconds, units found,
# goal, and nmap's seconds at -T3 and at -T4 --max-retries 0.
#
#   bench/discovery_silent.sh CORVANECTL UNITSIM
#
# Needs root, iptables and nmap (bench/run.sh installs them).
set -euo pipefail
ctl="$1" sim="$2"
if [ -z "${CORVANE_IN_NAMESPACE:-}" ]; then
  CORVANE_IN_NAMESPACE=1 exec unshare -n "$0" "$@"
fi
ip link set lo up

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

seconds() { local s e; s=$(date +%s.%N); "$@" >/tmp/corvane-disc-out.$$ 2>/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }

# silent NAME RANGE FIRST_ADDRESS_PREFIX GOAL: 8 units, one late, the rest dropped.
silent() {
  local name="$1" range="$2" net="$3" goal="$4"
  iptables -F INPUT
  local units=("$net.0.10" "$net.0.77" "$net.1.5" "$net.1.200" "$net.2.33" "$net.2.250" "$net.3.9")
  local late="$net.3.150"
  for a in "${units[@]}" "$late"; do iptables -A INPUT -p tcp --dport 6164 --syn -d "$a" -j ACCEPT; done
  iptables -A INPUT -p tcp --dport 6164 --syn -d "$range" -j DROP
  local started=()
  for a in "${units[@]}"; do "$sim" --address "$a" --ftp-port 0 >/dev/null & pids+=($!); started+=($!); done
  "$sim" --address "$late" --ftp-port 0 --reply-delay-ms 1500 >/dev/null & pids+=($!); started+=($!)
  for a in "${units[@]}" "$late"; do
    for _ in $(seq 100); do (exec 3<>"/dev/tcp/$a/6164") 2>/dev/null && break; sleep 0.05; done
  done
  local ours found t3 t4
  ours=$(seconds "$ctl" discover --jsonl "$range")
  found=$(wc -l </tmp/corvane-disc-out.$$)
  # nmap's default timing takes minutes on a silent /20; CORVANE_BENCH_NMAP_T3=0 leaves it out.
  t3=0
  if [ "${CORVANE_BENCH_NMAP_T3:-1}" != 0 ]; then t3=$(seconds nmap -n -Pn -sT -p 6164 --open -T3 "$range"); fi
  t4=$(seconds nmap -n -Pn -sT -p 6164 --open -T4 --max-retries 0 "$range")
  printf '%-44s ours %6.2f s, %d/8 found (goal all, <= %s s); nmap -T3 %6.2f s, -T4 --max-retries 0 %6.2f s\n' \
    "$name" "$ours" "$found" "$goal" "$t3" "$t4"
  kill "${started[@]}" 2>/dev/null || true
  wait "${started[@]}" 2>/dev/null || true
}

silent "silent /22 with 8 units, one 1.5 s late" 127.64.0.0/22 127.64 5
silent "silent /20 with 8 units, one 1.5 s late" 127.80.0.0/20 127.80 15

# A /24 where every address answers with a unit.
iptables -F INPUT
fleet=()
for h in $(seq 1 254); do "$sim" --address "127.96.0.$h" --ftp-port 0 >/dev/null & pids+=($!); fleet+=($!); done
for h in $(seq 1 254); do
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.96.0.$h/6164") 2>/dev/null && break; sleep 0.05; done
done
ours=$(seconds "$ctl" discover --jsonl 127.96.0.0/24)
found=$(wc -l </tmp/corvane-disc-out.$$)
t4=$(seconds nmap -n -Pn -sT -p 6164 --open -T4 --max-retries 0 127.96.0.0/24)
printf '%-44s ours %6.2f s, %d/254 found (goal <= 0.5 s); nmap -T4 --max-retries 0 %6.2f s\n' \
  "a /24 where every address answers (fast fleet)" "$ours" "$found" "$t4"
rm -f /tmp/corvane-disc-out.$$
