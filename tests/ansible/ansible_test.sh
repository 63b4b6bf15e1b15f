#!/usr/bin/env bash
# Runs the corvane.unit collection with ansible-playbook against simulators on
# loopback addresses: changes are reported once and not again, check mode
# changes nothing, a unit that is down is unreachable (that host only),
# unit_info returns the simulator's values, the README's playbook changes
# nothing when run again (firmware included), a time zone corvanectl refuses
# fails in check mode as in a real run, a failed firmware upgrade fails and
# resets nothing, a reset waits for the unit to come back, and ansible-lint
# passes the collection and the README's playbook.
#
# Usage: ansible_test.sh REPO CORVANECTL SIMULATOR
# Exit 77 (skipped) when ansible-playbook is missing. Needs root (the
# simulators' FTP servers listen on port 21).
set -euo pipefail
repo=$(realpath "$1") corvanectl=$(realpath "$2") sim=$(realpath "$3")

command -v ansible-playbook >/dev/null || { echo "ansible-playbook not installed: skipped"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "not root (simulators need port 21): skipped"; exit 77; }

. "$repo/tests/support/fleet.sh"
# Three units; the fourth address has nothing listening (a unit that is down).
fleet_start ansible 127.0.31.1 3
up="127.0.31.1 127.0.31.2 127.0.31.3"
down=127.0.31.9

export ANSIBLE_COLLECTIONS_PATH=$repo
export ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_HOME=$work/home
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_HOST_KEY_CHECKING=0
export ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
export PATH=$(dirname "$corvanectl"):$PATH

inventory() {
  echo "[units]"
  for a in "$@"; do echo "$a ansible_connection=local"; done
}
inventory $up >"$work/up.ini"
inventory $up $down >"$work/with-down.ini"

play() {  # play NAME INVENTORY [ansible-playbook options] : runs $work/NAME.yml, keeps the output
  local name=$1 inv=$2; shift 2
  ansible-playbook -i "$work/$inv" "$work/$name.yml" "$@" >"$work/$name.out" 2>&1 || true
}
recap() {  # recap NAME HOST FIELD -> the number in the play recap
  sed -n "s/^$2 *: .*$3=\([0-9]*\).*/\1/p" "$work/$1.out"
}
fail() { echo "FAILED: $*"; for f in "$work"/*.out; do echo "== $f"; cat "$f"; done; exit 1; }
expect() {  # expect NAME HOST FIELD VALUE
  local got; got=$(recap "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$1: $2 $3=$got, expected $4"
}
server_of() {  # the unit's SNTP server as corvanectl reads it
  "$corvanectl" --json settings "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["sntp"]["server"])'
}

cat >"$work/sntp.yml" <<'YML'
- hosts: units
  gather_facts: false
  tasks:
    - corvane.unit.settings:
        unit: "{{ inventory_hostname }}"
        sntp_enabled: true
        sntp_server: 127.0.0.53
        timezone: "{{ zone | default('3') }}"
YML

# 1. A change is reported for each unit, and made.
play sntp up.ini
for u in $up; do expect sntp "$u" changed 1; expect sntp "$u" failed 0; done
for u in $up; do [ "$(server_of "$u")" = 127.0.0.53 ] || fail "$u's SNTP server was not set"; done

# 2. The same play again changes nothing.
play sntp up.ini
for u in $up; do expect sntp "$u" changed 0; expect sntp "$u" ok 1; done

# 3. Check mode with a diff: a change is reported, none is made (the plain
# play with the old zone then finds nothing to change).
play sntp up.ini --check --diff -e zone=4
for u in $up; do expect sntp "$u" changed 1; done
grep -Eq '"(time_zone|timeZone)"' "$work/sntp.out" || fail "check mode shows no diff of the time zone"
play sntp up.ini
for u in $up; do expect sntp "$u" changed 0; done

# 3b. A time zone corvanectl refuses (unknown, or ambiguous) fails in check
# mode with the real run's reason, and the real run fails alike.
for zone in Nowhere GMT a; do
  play sntp up.ini --check --diff -e zone=$zone
  for u in $up; do expect sntp "$u" failed 1; done
  grep -q -- '--timezone' "$work/sntp.out" || fail "check mode with zone $zone gives no reason"
  grep -o '"msg": "[^"]*"' "$work/sntp.out" | sort -u >"$work/check-$zone.msg"
  play sntp up.ini -e zone=$zone
  for u in $up; do expect sntp "$u" failed 1; done
  grep -o '"msg": "[^"]*"' "$work/sntp.out" | sort -u | cmp -s - "$work/check-$zone.msg" \
    || fail "zone $zone: check mode and the real run fail differently"
done
play sntp up.ini
for u in $up; do expect sntp "$u" changed 0; done

# 4. A unit that is down is unreachable (that host only); the others finish.
cat >"$work/down.yml" <<'YML'
- hosts: units
  gather_facts: false
  tasks:
    - corvane.unit.settings:
        unit: "{{ inventory_hostname }}"
        sntp_server: 127.0.0.54
YML
play down with-down.ini
expect down "$down" unreachable 1
expect down "$down" failed 0
for u in $up; do expect down "$u" changed 1; expect down "$u" failed 0; done

# 5. unit_info returns the unit's values, no facts; the old name still
# works, with a deprecation warning; a list of units is refused.
cat >"$work/info.yml" <<'YML'
- hosts: units
  gather_facts: false
  tasks:
    - corvane.unit.unit_info:
        unit: "{{ inventory_hostname }}"
      register: unit
    - corvane.unit.info:
        unit: "{{ inventory_hostname }}"
      register: old
    - corvane.unit.unit_info:
        unit: "@/etc/passwd"
      register: listed
      ignore_errors: true
    - ansible.builtin.assert:
        that:
          - unit.settings.sntp.server == '127.0.0.54'
          - unit.settings.sntp.enabled
          - unit.settings.addresses.ip == inventory_hostname
          - unit.status is mapping
          - "'unit' not in unit.settings and 'ok' not in unit.settings"
          - unit.ansible_facts is not defined
          - old.settings.sntp.server == '127.0.0.54'
          - listed is failed
          - "'root' not in listed.msg"
          - unit.status.free_storage_bytes is number
          - unit.settings.sntp.last_status in ['disabled', 'good', 'failed']
YML
play info up.ini
for u in $up; do expect info "$u" failed 0; expect info "$u" ok 4; expect info "$u" ignored 1; done
grep -q 'deprecated' "$work/info.out" || fail "corvane.unit.info gives no deprecation warning"

# 6. The password never reaches the command line or the output.
cat >"$work/secret.yml" <<'YML'
- hosts: units
  gather_facts: false
  tasks:
    - corvane.unit.unit_info:
        unit: "{{ inventory_hostname }}"
        password: s3cr3t-word
      ignore_errors: true
YML
play secret up.ini -vvv
! grep -q 's3cr3t-word' "$work/secret.out" || fail "the password shows in the output"

# 7. A firmware the window would refuse fails in check mode too, with the
# command line's reason, and nothing is uploaded.
echo "not a firmware" >"$work/notes.txt"
cat >"$work/firmware.yml" <<YML
- hosts: units
  gather_facts: false
  tasks:
    - corvane.unit.firmware:
        unit: "{{ inventory_hostname }}"
        path: $work/notes.txt
      check_mode: true
YML
play firmware up.ini
for u in $up; do expect firmware "$u" failed 1; done
grep -q 'notes.txt' "$work/firmware.out" || fail "the firmware failure does not name the file"
for u in $up; do [ -z "$(ls -A "$work/units/$u/root" 2>/dev/null)" ] || fail "something was uploaded to $u"; done

# 7b. A value that is no address (or breaks the unit's own network) fails the
# task with corvanectl's reason, in check mode as well, and no set request
# reaches any unit.
sets_before=$(cat "$work"/units/*/requests.log 2>/dev/null | grep -c '^0a' || true)
cat >"$work/badaddr.yml" <<'YML'
- hosts: units
  gather_facts: false
  vars:
    spellings: ["300.1.2.3", "1.2.3.4.5", "abc", "ntp.example.org", "10.0.0.5:99", "1.2.3", "10.0.0",
                "127.0.0.010", "192.168.001.002", "0300.0250.1.2", "3232235778", " 10.0.0.1"]
  tasks:
    - {corvane.unit.settings: {unit: "{{ inventory_hostname }}", ip: "{{ item }}"}, loop: "{{ spellings }}",
       register: ip, ignore_errors: true}
    - {corvane.unit.settings: {unit: "{{ inventory_hostname }}", sntp_server: "{{ item }}"},
       loop: "{{ spellings }}", register: sntp, ignore_errors: true, check_mode: true}
    - {corvane.unit.settings: {unit: "{{ inventory_hostname }}", gateway: "{{ item }}"},
       loop: "{{ spellings }}", register: gateway, ignore_errors: true}
    - {corvane.unit.settings: {unit: "{{ inventory_hostname }}", mask: 255.0.255.0}, register: mask,
       ignore_errors: true, check_mode: true}
    - {corvane.unit.settings: {unit: "{{ inventory_hostname }}", gateway: 10.0.0.1}, register: outside,
       ignore_errors: true, check_mode: true}
    - {corvane.unit.reset: {unit: "127.0.0.010"}, register: octal, ignore_errors: true, check_mode: true}
    - {corvane.unit.unit_info: {unit: "3232235778"}, register: number, ignore_errors: true}
    - ansible.builtin.assert:
        that:
          - ip.results | rejectattr('failed') | list | length == 0
          - sntp.results | rejectattr('failed') | list | length == 0
          - gateway.results | rejectattr('failed') | list | length == 0
          - "ip.results | map(attribute='msg') | select('search', '--ip: .*: Unrecognized IP address format') | list | length == spellings | length"
          - "sntp.results[0].msg is search('--sntp-server: 300.1.2.3: Unrecognized time server IP address format')"
          - "mask is failed and mask.msg is search('Not a subnet mask')"
          - "outside is failed and outside.msg is search('outside Corvane.s subnet')"
          - "octal is failed and octal.msg is search('is no dotted IPv4 address')"
          - "number is failed and number.msg is search('is no dotted IPv4 address')"
YML
play badaddr up.ini
for u in $up; do expect badaddr "$u" failed 0; done
sets_after=$(cat "$work"/units/*/requests.log 2>/dev/null | grep -c '^0a' || true)
[ "$sets_before" = "$sets_after" ] || fail "a refused value reached a unit ($sets_before -> $sets_after set requests)"

# 7c. The README's playbook, run twice: the first run changes each unit
# (settings, firmware and its reset), the second finds nothing to change.
mkdir -p "$work/fw"
head -c 1000 /dev/urandom >"$work/fw/small.bin"
python3 -c 'import sys; b=bytearray(60000); b[1292:1304]=b"ostragon.exe"; sys.stdout.buffer.write(b)' \
  >"$work/fw/kestrel.bin"
printf 'small.bin\r\nkestrel.bin\r\n' >"$work/fw/corvane.cvi"
sed -n '/^## Fleets with Ansible/,/^## /p' "$repo/README.md" | sed -n '/^```yaml$/,/^```$/p' | sed '1d;$d' \
  | sed -e "s|/srv/fw/corvane.cvi|$work/fw/corvane.cvi|" -e 's|10\.0\.0\.5|127.0.0.55|' >"$work/readme.yml"
grep -q 'corvane.unit.firmware' "$work/readme.yml" || fail "no playbook with firmware found in README.md"
play readme up.ini
for u in $up; do expect readme "$u" changed 2; expect readme "$u" failed 0; done
for u in $up; do cmp -s "$work/units/$u/root/kestrel.bin" "$work/fw/kestrel.bin" || fail "$u has not the new firmware"; done
play readme up.ini
for u in $up; do expect readme "$u" changed 0; expect readme "$u" failed 0; done
for u in $up; do grep -q '^resets=1$' "$work/units/$u/state.txt" || fail "$u was not reset exactly once"; done
play readme up.ini --check
for u in $up; do expect readme "$u" changed 0; done

# 7d. ansible-lint passes the collection and the README's playbook.
if command -v ansible-lint >/dev/null; then
  export XDG_CACHE_HOME=$work/cache
  (cd "$repo/ansible_collections/corvane/unit" && ansible-lint --offline --nocolor .) >"$work/lint-collection.out" 2>&1 \
    || fail "ansible-lint on the collection"
  (cd "$work" && ansible-lint --offline --nocolor readme.yml) >"$work/lint-readme.out" 2>&1 \
    || fail "ansible-lint on the README's playbook"
else
  echo "ansible-lint not installed: not linted"
fi

# 8. A package upgrade whose connection drops fails the task; the unit keeps
# its old files byte for byte and is not reset, although reset was asked.
start_unit() {  # start_unit NAME ADDRESS [simulator options]: its folder is $work/NAME
  local name=$1 address=$2; shift 2
  mkdir -p "$work/$name/root"
  "$sim" --address "$address" --root "$work/$name/root" --state-file "$work/$name/state" "$@" >"$work/$name/out" 2>&1 &
  echo $! >"$work/$name/pid"
  for _ in $(seq 100); do grep -q '^READY' "$work/$name/out" && return 0; sleep 0.1; done
  fail "the simulator $name did not start"
}
stop_unit() { kill "$(cat "$work/$1/pid")" 2>/dev/null || true; }
trap 'for u in dropping slow gone; do [ -f "$work/$u/pid" ] && stop_unit $u; done; cleanup' EXIT
start_unit dropping 127.0.31.21 --drop-upload-after 20000
mkdir -p "$work/package"
head -c 1000 /dev/urandom >"$work/package/small.bin"
python3 -c 'import sys; b=bytearray(60000); b[1292:1304]=b"ostragon.exe"; sys.stdout.buffer.write(b)' \
  >"$work/package/kestrel.bin"
printf 'small.bin\r\nkestrel.bin\r\n' >"$work/package/corvane.cvi"
echo "old small" >"$work/dropping/root/small.bin"
echo "old kernel" >"$work/dropping/root/kestrel.bin"
cp "$work/dropping/root/small.bin" "$work/old-small"; cp "$work/dropping/root/kestrel.bin" "$work/old-kernel"
inventory 127.0.31.21 >"$work/dropping.ini"
cat >"$work/dropped.yml" <<YML
- hosts: units
  gather_facts: false
  tasks:
    - corvane.unit.firmware:
        unit: "{{ inventory_hostname }}"
        path: $work/package/corvane.cvi
        reset: true
YML
play dropped dropping.ini
expect dropped 127.0.31.21 failed 1
grep -q 'kestrel.bin was not stored' "$work/dropped.out" || fail "the failed upgrade does not name the file"
cmp -s "$work/dropping/root/small.bin" "$work/old-small" || fail "the unit's small.bin was changed"
cmp -s "$work/dropping/root/kestrel.bin" "$work/old-kernel" || fail "the unit's kestrel.bin was changed"
grep -q '^resets=0$' "$work/dropping/state" || fail "the unit was reset after a failed upgrade"
stop_unit dropping

# 9. reset waits for a unit that restarts slowly, and fails on one that never
# comes back.
start_unit slow 127.0.31.22 --restart-ms 1500
start_unit gone 127.0.31.23 --restart-ms -1
inventory 127.0.31.22 127.0.31.23 >"$work/restarting.ini"
cat >"$work/restart.yml" <<'YML'
- hosts: units
  gather_facts: false
  tasks:
    - corvane.unit.reset:
        unit: "{{ inventory_hostname }}"
        wait_timeout: 3
      register: reset
    - ansible.builtin.assert:
        that:
          - reset.back.seconds >= 1
YML
play restart restarting.ini
expect restart 127.0.31.22 failed 0
expect restart 127.0.31.22 ok 2
expect restart 127.0.31.23 failed 1
grep -q 'did not come back' "$work/restart.out" || fail "the unit that never came back is not named so"
grep -q '^resets=1$' "$work/slow/state" || fail "the slow unit was not reset once"

# 10. Every module documents itself.
for m in unit_info settings firmware reset; do
  ansible-doc "corvane.unit.$m" >/dev/null || fail "ansible-doc corvane.unit.$m"
done
# 11. The collection builds into a tarball.
ansible-galaxy collection build "$repo/ansible_collections/corvane/unit" --output-path "$work/dist" >/dev/null \
  || fail "ansible-galaxy collection build"
[ -f "$work/dist/corvane-unit-1.0.0.tar.gz" ] || fail "no collection tarball"
echo "ansible collection: all checks passed"
