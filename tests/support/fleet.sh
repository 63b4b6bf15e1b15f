# Sourced by the shell tests that run against simulators on loopback.
#
# fleet_start NAME FIRST COUNT: makes the test's own folder $work
# (/tmp/corvane-NAME-*), starts COUNT simulators on the addresses from FIRST
# with scripts/unitsim-fleet.sh (each unit's files in $work/units) and returns
# once all of them are ready; it ends the test when they do not start.
# cleanup, run on exit (and by a test's own exit trap), stops the fleet and
# removes $work. Needs $repo (the source tree) and $sim (the simulator).

fleet_pid=
work=

cleanup() {
  [ -n "$fleet_pid" ] && kill "$fleet_pid" 2>/dev/null && wait "$fleet_pid" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
}

fleet_start() {
  work=$(mktemp -d "/tmp/corvane-$1-XXXXXX")
  trap cleanup EXIT
  "$repo/scripts/unitsim-fleet.sh" --first "$2" --count "$3" --sim "$sim" --dir "$work/units" >"$work/fleet.out" &
  fleet_pid=$!
  # The fleet gives up on a unit by itself; a fleet that ended has nothing
  # more to say.
  for _ in $(seq 150); do
    grep -q '^READY$' "$work/fleet.out" && return 0
    kill -0 "$fleet_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^READY$' "$work/fleet.out" && return 0
  echo "the simulators did not start"
  cat "$work/fleet.out"
  exit 1
}
