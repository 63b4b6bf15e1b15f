#!/usr/bin/env bash
# systemd-analyze verify on the exporter's service file, as shipped but with
# ExecStart pointing at the program just built (verify wants it to exist).
#   verify-unit.sh SERVICE_FILE EXPORTER_PROGRAM
# Exit 77 (skipped) only when systemd-analyze itself cannot run here.
set -euo pipefail
service=$1
program=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIPPED: systemd-analyze is not installed" >&2
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A harmless unit tells whether verify works in this container at all.
printf '[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/true\n' >"$work/probe-verify.service"
if ! systemd-analyze verify --man=no "$work/probe-verify.service" >"$work/probe.log" 2>&1; then
  echo "SKIPPED: systemd-analyze verify cannot run here:" >&2
  cat "$work/probe.log" >&2
  exit 77
fi
grep -q '^ExecStart=/usr/bin/corvane_exporter ' "$service" || { echo "FAILED: ExecStart is not /usr/bin/corvane_exporter" >&2; exit 1; }
sed "s|^ExecStart=/usr/bin/corvane_exporter |ExecStart=$program |" "$service" >"$work/corvane_exporter.service"
# Any message is a finding: verify exits 0 on some warnings.
out=$(systemd-analyze verify --man=no "$work/corvane_exporter.service" 2>&1) || { echo "$out" >&2; exit 1; }
if [ -n "$out" ]; then
  echo "$out" >&2
  exit 1
fi
for key in DynamicUser=yes ProtectSystem=strict NoNewPrivileges=yes 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX'; do
  grep -qx "$key" "$service" || { echo "FAILED: $key is missing" >&2; exit 1; }
done
echo "unit verified"
