#!/usr/bin/env bash
# Starts a fleet of unit simulators on consecutive loopback addresses, waits
# until each one says READY, prints the addresses and stops them all again
# when it ends (normally, on an error or on SIGINT, SIGTERM or SIGHUP).
#
# Usage: scripts/unitsim-fleet.sh [--first 127.0.10.1] [--count 8] [--sim PATH]
#            [--dir DIR] [simulator options ...] [-- command [args ...]]
#
#   --first A   address of the first unit (default 127.0.10.1); the others
#               follow it: 127.0.10.2, 127.0.10.3, ... (all within 127.0.0.0/8)
#   --count N   number of units (default 8, at most 1000)
#   --sim PATH  the simulator program (default build/unitsim/corvane-unitsim)
#   --dir DIR   give each unit DIR/<address>/ holding its root folder, state
#               file and request log (default: each makes a temporary root)
#   Any other option goes to every simulator, e.g. --ftp-rate 1000000.
#
# Without a command it prints one address per line and then a line READY on
# standard output, and runs until it is signalled (exit 0) or a unit ends by
# itself (exit 1). With a command it prints the same lines on standard error,
# runs the command with the addresses in CORVANE_FLEET (space separated), stops
# the fleet and ends with the command's exit status (128 + the signal's number
# when a signal stopped it; the command gets SIGTERM then).
# Exit 1: a unit did not start (its address or ports taken, not root for port
# 21, no READY within 15 s); the units started so far are stopped again.
# Exit 2: a wrong command line.
# The simulators' FTP servers listen on port 21, which needs root.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
first=127.0.10.1
count=8
sim="$here/../build/unitsim/corvane-unitsim"
dir=
simArgs=()
command=()

usage() {
  echo "unitsim-fleet: $1" >&2
  echo "usage: $0 [--first 127.x.y.z] [--count N] [--sim PATH] [--dir DIR] [simulator options] [-- command]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --first) [ $# -ge 2 ] || usage "--first needs an address"; first=$2; shift 2 ;;
    --count) [ $# -ge 2 ] || usage "--count needs a number"; count=$2; shift 2 ;;
    --sim) [ $# -ge 2 ] || usage "--sim needs a path"; sim=$2; shift 2 ;;
    --dir) [ $# -ge 2 ] || usage "--dir needs a folder"; dir=$2; shift 2 ;;
    --address|--address=*|--root|--root=*|--state-file|--state-file=*|--log-file|--log-file=*)
      usage "$1 is set for each unit by the fleet (see --first and --dir)" ;;
    --) shift; command=("$@"); break ;;
    *) simArgs+=("$1"); shift ;;
  esac
done

if ! [[ $count =~ ^[0-9]{1,4}$ ]] || [ "$((10#$count))" -lt 1 ] || [ "$((10#$count))" -gt 1000 ]; then
  usage "--count must be a number from 1 to 1000"
fi
count=$((10#$count))
if ! [[ $first =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]]; then
  usage "'$first' is not a dotted IPv4 address"
fi
octets=("${BASH_REMATCH[@]:1}")
for o in "${octets[@]}"; do
  [ "$((10#$o))" -le 255 ] || usage "'$first' is not a dotted IPv4 address"
done
[ "$((10#${octets[0]}))" -eq 127 ] || usage "only loopback addresses (127.0.0.0/8) are allowed, not $first"
base=$(( (10#${octets[1]} << 16) | (10#${octets[2]} << 8) | 10#${octets[3]} ))
[ $((base + count - 1)) -le $((0xFFFFFF)) ] || usage "$count units from $first run past 127.255.255.255"
[ -x "$sim" ] || usage "no simulator program at $sim (build first, or give --sim)"

addresses=()
for ((i = 0; i < count; i++)); do
  n=$((base + i))
  addresses+=("127.$(( (n >> 16) & 255 )).$(( (n >> 8) & 255 )).$(( n & 255 ))")
done

work=$(mktemp -d "${TMPDIR:-/tmp}/unitsim-fleet-XXXXXX") || exit 1
pids=()
fds=()
commandPid=

# shellcheck disable=SC2317  # run from the traps
stop() {
  if [ ${#pids[@]} -gt 0 ]; then
    kill -TERM "${pids[@]}" 2>/dev/null
    # A simulator ends promptly on SIGTERM; one that does not is killed. The
    # watchdog holds none of our output open, so nobody waits on its sleep.
    ( exec >/dev/null 2>&1; sleep 5; kill -KILL "${pids[@]}" ) &
    local watchdog=$!
    wait "${pids[@]}" 2>/dev/null
    kill "$watchdog" 2>/dev/null
    wait "$watchdog" 2>/dev/null
    pids=()
  fi
  for fd in "${fds[@]}"; do exec {fd}<&-; done
  fds=()
  rm -rf "$work"
}
# shellcheck disable=SC2317  # run from the traps
on_signal() {
  if [ -n "$commandPid" ]; then
    kill -TERM "$commandPid" 2>/dev/null
    wait "$commandPid" 2>/dev/null
  fi
  stop
  [ ${#command[@]} -gt 0 ] && exit "$1"
  exit 0
}
trap stop EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP

for address in "${addresses[@]}"; do
  args=(--address "$address")
  if [ -n "$dir" ]; then
    unit="$dir/$address"
    mkdir -p "$unit/root" || exit 1
    args+=(--root "$unit/root" --state-file "$unit/state.txt" --log-file "$unit/requests.log")
  fi
  fifo="$work/$address"
  mkfifo "$fifo" || exit 1
  "$sim" "${args[@]}" "${simArgs[@]}" >"$fifo" &
  pids+=($!)
  # Opening the reading end waits for the simulator to open its output; the
  # end stays open, so the simulator can always write.
  exec {fd}<"$fifo"
  fds+=("$fd")
  ready=
  while IFS= read -r -t 15 -u "$fd" line; do
    if [ "$line" = "READY $address" ]; then
      ready=1
      break
    fi
  done
  if [ -z "$ready" ]; then
    echo "unitsim-fleet: the simulator on $address did not start (address or ports taken, or not root for port 21?)" >&2
    exit 1
  fi
done

if [ ${#command[@]} -gt 0 ]; then
  printf '%s\n' "${addresses[@]}" READY >&2
  # In the background, so a signal is handled at once; with our standard
  # input, which a background command would otherwise not get.
  CORVANE_FLEET="${addresses[*]}" "${command[@]}" <&0 &
  commandPid=$!
  wait "$commandPid"
  status=$?
  commandPid=
  exit "$status"
fi

printf '%s\n' "${addresses[@]}" READY
# Until a signal comes (the trap stops the fleet) or a unit ends by itself.
wait -n "${pids[@]}"
for i in "${!pids[@]}"; do
  if ! kill -0 "${pids[$i]}" 2>/dev/null; then
    echo "unitsim-fleet: the simulator on ${addresses[$i]} ended by itself" >&2
  fi
done
exit 1
