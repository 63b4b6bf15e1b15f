#!/usr/bin/env bash
# Installs what is missing, builds, starts the unit simulator on 127.0.0.1 and
# opens CorvaneTools. The simulator's FTP server listens on port 21, which
# needs root (or the capability to bind low ports).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
dir=$(scripts/build.sh | tail -n 1)

address=${CORVANE_DEMO_ADDRESS:-127.0.0.1}
out=$(mktemp)
# No idle time-out: the tool keeps its connections open from log-on, and a
# person trying it out may pause for longer than the simulator's default.
"$dir/unitsim/corvane-unitsim" --address "$address" --idle-timeout-ms 0 >"$out" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -f "$out"' EXIT

for _ in $(seq 1 100); do
  grep -q '^READY' "$out" && break
  if ! kill -0 $sim 2>/dev/null; then
    echo "The simulator did not start (is port 21 or 6164 on $address taken, or are you not root?)." >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '^READY' "$out" || { echo "The simulator did not report ready." >&2; exit 1; }

cat <<MSG
The unit simulator runs on $address.
In CorvaneTools choose Connection > Connect..., type $address as the
"Corvane IP Address" (replace the 192.168.1.2 shown there), leave
"User Name" and "Password" empty, and press "Connect...".
MSG

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running CorvaneTools under xvfb-run (invisible)." >&2
  xvfb-run -a "$dir/app/CorvaneTools"
else
  "$dir/app/CorvaneTools"
fi
