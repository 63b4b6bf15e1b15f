#!/usr/bin/env bash
# Every command's --json output, against simulators on loopback, validated
# against the JSON Schema files in cli/schema: a unit that answers, one that
# is down, several at once, and the output forms scripts rely on (jq-style
# numbers, -o tsv with --fields).
#
# Usage: json_schema_test.sh REPO CORVANECTL SIMULATOR
# Exit 77 (skipped) when python3's jsonschema is missing or not root (the
# simulators' FTP servers listen on port 21).
set -euo pipefail
repo=$(realpath "$1") corvanectl=$(realpath "$2") sim=$(realpath "$3")

python3 -c 'import jsonschema' 2>/dev/null || { echo "python3-jsonschema not installed: skipped"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "not root (simulators need port 21): skipped"; exit 77; }

. "$repo/tests/support/fleet.sh"
fleet_start schema 127.0.33.1 2
a=127.0.33.1 b=127.0.33.2 down=127.0.33.9
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME"

fail() { echo "FAILED: $*"; exit 1; }

# validate SCHEMA[#/$defs/NAME] FILE
validate() {
  python3 -W ignore::DeprecationWarning - "$repo/cli/schema" "$1" "$2" <<'PY'
import json, pathlib, sys
import jsonschema
folder, which, path = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
store = {}
for f in folder.glob("*.json"):
    schema = json.loads(f.read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    store[schema["$id"]] = schema
name, _, pointer = which.partition("#")
root = store[name]
schema = root
for part in pointer.strip("/").split("/") if pointer else []:
    schema = schema[part]
resolver = jsonschema.RefResolver(base_uri=name, referrer=root, store=store)
doc = json.loads(pathlib.Path(path).read_text())
errors = sorted(jsonschema.Draft202012Validator(schema, resolver=resolver).iter_errors(doc), key=str)
for e in errors:
    print(f"{path}: {list(e.absolute_path)}: {e.message}")
sys.exit(1 if errors else 0)
PY
}

# run SCHEMA NAME [corvanectl arguments]: the output, valid, in $work/NAME.json
run() {
  local schema=$1 name=$2; shift 2
  "$corvanectl" "$@" >"$work/$name.json" 2>"$work/$name.err" || true
  validate "$schema" "$work/$name.json" || { cat "$work/$name.err"; fail "corvanectl $*: output does not follow $schema"; }
}

run status.json status --json status $a $b $down
run settings.json settings --json settings $a $b $down
run set.json set --json set $a $down --sntp on --sntp-server 127.0.0.53
run set.json set-check -o json set $a --timezone UTC --check
run set.json dry-run --json set $a --timezone UTC --clock now --dry-run --diff
run snapshot.json snapshot snapshot $a
run set.json restore --json restore $b "$work/snapshot.json"
run upgrade.json reset --json reset --wait-timeout 30 $a $down
mkdir "$work/package"
head -c 1000 /dev/zero >"$work/package/small.bin"
printf 'small.bin\r\n' >"$work/package/corvane.cvi"
run upgrade.json upgrade-check --json upgrade --check $a $down "$work/package/corvane.cvi"
run upgrade.json upgrade --json upgrade --no-wait --reset $b "$work/package/corvane.cvi"
run discover.json discover --json discover 127.0.33.1-127.0.33.3
run 'other.json#/$defs/timezones' timezones --json timezones
run 'other.json#/$defs/version' version --json version
run 'other.json#/$defs/private_network' private-network --json private-network status

# The values scripts filter on are numbers, booleans and fixed words.
python3 - "$work" <<'PY' || fail "the values are not data"
import json, sys
work = sys.argv[1]
status = json.load(open(f"{work}/status.json"))
assert isinstance(status[0]["free_storage_bytes"], int), status[0]
assert status[2]["ok"] is False and status[2]["reason"], status[2]
settings = json.load(open(f"{work}/settings.json"))
assert isinstance(settings[0]["sntp"]["enabled"], bool)
assert len(json.load(open(f"{work}/discover.json"))) == 2
PY

# -o tsv: a header of the fields asked for, one line per unit, tab-separated.
"$corvanectl" -o tsv --fields unit,free_storage_bytes,unmerged_files.elog status $a $b >"$work/status.tsv"
[ "$(head -1 "$work/status.tsv")" = "$(printf 'unit\tfree_storage_bytes\tunmerged_files.elog')" ] ||
  fail "the tsv header: $(head -1 "$work/status.tsv")"
[ "$(cut -f1 "$work/status.tsv" | tail -n +2 | tr '\n' ' ')" = "$a $b " ] || fail "the tsv units: $(cat "$work/status.tsv")"
[ "$(awk -F'\t' 'NR == 2 { print $2 }' "$work/status.tsv")" = \
  "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["free_storage_bytes"])' "$work/status.json")" ] ||
  fail "the tsv free storage differs from the JSON: $(cat "$work/status.tsv")"

# An unknown field is a wrong command line that lists the fields there are.
status=0
"$corvanectl" --fields unit,nonsense status $a >"$work/bad.out" 2>"$work/bad.err" || status=$?
[ "$status" -eq 2 ] || fail "an unknown field exits $status"
grep -q "free_storage_bytes" "$work/bad.err" || fail "the unknown field's message lists no fields: $(cat "$work/bad.err")"
[ ! -s "$work/bad.out" ] || fail "an unknown field printed output"
echo "ok"
