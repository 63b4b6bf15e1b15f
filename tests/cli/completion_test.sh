#!/usr/bin/env bash
# corvanectl's bash completion, as bash runs it on partial command lines.
# Usage: completion_test.sh <corvanectl.bash>
set -euo pipefail
script=$1
failed=0

# Completes the words given (the last one partial) and prints the offers.
complete_line() {
  bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _corvanectl
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$script" "$@"
}

expect() {
  local want=$1; shift
  local got
  got=$(complete_line "$@")
  if [ "$got" != "$want" ]; then
    echo "FAIL: completing '$*': want '$want', got '$got'"
    failed=1
  fi
}

expect "set settings " corvanectl se
expect "--timeout --timezone --trace " corvanectl set 127.0.0.1 --t
expect "off on " corvanectl set 127.0.0.1 --sntp ""
expect "private-network " corvanectl pri
expect "off on status " corvanectl private-network ""
expect "--with-addresses " corvanectl restore --with
expect "" corvanectl status 127.0.0.1 --user ""
# A file option completes file names (bash's own, from compgen -f).
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/secret.pw"
expect "$dir/secret.pw " corvanectl status 127.0.0.1 --password-file "$dir/sec"

exit $failed
