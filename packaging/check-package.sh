#!/usr/bin/env bash
# Builds the Debian package from a finished build, checks it with the
# validators and lintian, unpacks it and starts the programs from the
# unpacked tree (the window offscreen, until its event loop is idle).
#
#   packaging/check-package.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work/config"
chmod 700 "$work/config"

fail() { echo "FAILED: $*" >&2; exit 1; }

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack"
fi
debs=("$work"/out/corvanetools_*.deb)
[ -f "${debs[0]}" ] || fail "no package in $work/out"
deb=${debs[0]}
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for need in libcurl4 libqt6widgets6 libc6; do
  grep -Eq "(^|[ ,])$need( |,|$)" <<<"$depends" || fail "Depends lacks $need"
done

dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
for f in bin/CorvaneTools bin/corvane-unitsim \
         share/man/man1/CorvaneTools.1.gz share/man/man1/corvane-unitsim.1.gz \
         share/applications/com.tessaly.CorvaneTools.desktop \
         share/metainfo/com.tessaly.CorvaneTools.metainfo.xml \
         share/icons/hicolor/scalable/apps/corvanetools.svg \
         share/doc/corvanetools/copyright; do
  [ -e "$usr/$f" ] || fail "missing /usr/$f"
done
for size in 16 22 24 32 48 64 128 256; do
  [ -s "$usr/share/icons/hicolor/${size}x${size}/apps/corvanetools.png" ] || fail "missing the ${size}px icon"
done

desktop-file-validate "$usr/share/applications/com.tessaly.CorvaneTools.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$usr/share/metainfo/com.tessaly.CorvaneTools.metainfo.xml" || fail "appstreamcli validate"
# Errors fail the check; warnings are shown for a person to read.
lintian_ok=1
lintian_out=$(lintian --fail-on error --display-level ">=warning" "$deb" 2>&1) || lintian_ok=0
grep -v "running with root privileges is not recommended" <<<"$lintian_out" || true
[ "$lintian_ok" -eq 1 ] || fail "lintian found errors"

export XDG_CONFIG_HOME=$work/config
"$usr/bin/corvane-unitsim" --help >/dev/null || fail "corvane-unitsim --help"
if [ -e "$usr/bin/corvanectl" ]; then
  [ -e "$usr/share/man/man1/corvanectl.1.gz" ] || fail "missing the corvanectl manual page"
  [ -s "$usr/share/bash-completion/completions/corvanectl" ] || fail "missing corvanectl's bash completion"
  [ -s "$usr/share/zsh/vendor-completions/_corvanectl" ] || fail "missing corvanectl's zsh completion"
  "$usr/bin/corvanectl" --help >/dev/null || fail "corvanectl --help"
  collection=$usr/share/ansible/collections/ansible_collections/corvane/unit
  [ -s "$collection/galaxy.yml" ] || fail "missing the Ansible collection"
  [ -z "$(find "$collection" -name '*.pyc')" ] || fail "the collection carries compiled Python"
  if command -v ansible-doc >/dev/null; then
    ANSIBLE_COLLECTIONS_PATH=$usr/share/ansible/collections ANSIBLE_HOME=$work/ansible \
      ansible-doc corvane.unit.unit_info >/dev/null || fail "ansible-doc finds no corvane.unit.unit_info in the package"
  fi
fi
if [ -e "$usr/bin/corvane_exporter" ]; then
  for f in share/man/man1/corvane_exporter.1.gz share/corvane_exporter/corvane.rules.yml \
           share/doc/corvanetools/examples/corvane_exporter.yml share/doc/corvanetools/examples/prometheus.yml; do
    [ -e "$usr/$f" ] || fail "missing /usr/$f"
  done
  [ -e "$work/root/lib/systemd/system/corvane_exporter.service" ] || fail "missing the exporter's systemd unit"
  "$usr/bin/corvane_exporter" --version >/dev/null || fail "corvane_exporter --version"
  for need in libyaml-cpp libmicrohttpd; do
    grep -Eq "(^|[ ,])$need" <<<"$depends" || fail "Depends lacks $need"
  done
fi
# CORVANE_EXIT_WHEN_IDLE ends the window once it has been shown and painted.
QT_QPA_PLATFORM=offscreen CORVANE_EXIT_WHEN_IDLE=1 timeout 60 "$usr/bin/CorvaneTools" || fail "CorvaneTools from the package"
echo "package checked"
