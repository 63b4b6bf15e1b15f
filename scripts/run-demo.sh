#!/usr/bin/env bash
# Installs what is missing, builds, starts the unit simulator on 127.0.0.1 and
# opens CorvaneTools. The simulator's FTP server listens on port 21, which
# needs root (or the capability to bind low ports).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
dir=$(scripts/build.sh | tail -n 1)

address=${CORVANE_DEMO_ADDRESS:-127.0.0.1}
# The fleet script starts one simulator, says when it is ready and stops it
# again when this script ends. No idle time-out: the tool keeps its
# connections open from log-on, and a person trying it out may pause for
# longer than the simulator's default.
exec 3< <(scripts/unitsim-fleet.sh --sim "$dir/unitsim/corvane-unitsim" --first "$address" --count 1 \
  --idle-timeout-ms 0)
fleet=$!
trap 'kill $fleet 2>/dev/null; wait $fleet 2>/dev/null' EXIT
if ! read -r -u 3 started || ! read -r -u 3 ready || [ "$started" != "$address" ] || [ "$ready" != READY ]; then
  echo "The simulator did not start (is port 21 or 6164 on $address taken, or are you not root?)." >&2
  exit 1
fi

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
