#!/usr/bin/env bash
# The layer check against its own table: it passes on the real tree, and on a
# copy of part of the tree it fails for every kind of wrong include planted
# there, naming the file, the line and the edge.
# Usage: check_layers_test.sh <source folder>
set -uo pipefail
source_dir="$(cd "${1:?usage: check_layers_test.sh <source folder>}" && pwd)"
check="$source_dir/scripts/check-layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! out=$("$check" 2>&1); then
  fail "the real tree does not pass: $out"
fi

# A fresh copy of the table, the check and five folders of the tree.
fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts"
  cp "$source_dir/HACKING.md" "$work/tree/"
  cp "$check" "$work/tree/scripts/"
  for folder in platform link about unit session; do cp -r "$source_dir/$folder" "$work/tree/"; done
}

fresh_copy
if ! out=$("$work/tree/scripts/check-layers.sh" 2>&1); then
  fail "the untouched copy does not pass: $out"
fi

# file to change | line appended to it | what the message must say
cases=(
  'platform/Cancel.cpp|#include "session/Session.h"|platform/Cancel.cpp:LINE: includes "session/Session.h": the edge platform -> session'
  'platform/Cancel.cpp|#include <link/DeviceLink.h>|the edge platform -> link'
  'platform/Cancel.cpp|  #  include "unit/UnitClient.h"|the edge platform -> unit'
  'link/DeviceLink.cpp|#include "unit/UnitClient.h"|link/DeviceLink.cpp:LINE: includes "unit/UnitClient.h": the edge link -> unit'
  'link/DeviceLink.h|#include "unit/Discovery.h"|link/DeviceLink.h:LINE: includes "unit/Discovery.h": the edge link -> unit'
  'about/UnitStatus.cpp|#include "session/Session.h"|about/UnitStatus.cpp:LINE: includes "session/Session.h": the edge about -> session'
  'unit/UnitClient.h|#include "session/StatusQuery.h"|unit/UnitClient.h:LINE: includes "session/StatusQuery.h": the edge unit -> session'
  'session/Session.h|#include "hostnet/HostNetwork.h"|session/Session.h:LINE: includes "hostnet/HostNetwork.h": the edge session -> hostnet'
  'session/Session.cpp|#include "link/ui/ConnectDialog.h"|the edge session -> link/ui'
  'platform/Cancel.cpp|#include "../session/Session.h"|by a relative path out of its folder'
  'link/DeviceLink.cpp|#include <QString>|link/DeviceLink.cpp: a window include outside a ui/ folder'
  'elsewhere/Part.cpp|#include "platform/Cancel.h"|elsewhere/Part.cpp: the folder elsewhere is not in the layer table'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file planted expected <<<"$c"
  fresh_copy
  mkdir -p "$work/tree/$(dirname "$file")"
  echo "$planted" >>"$work/tree/$file"
  line=$(wc -l <"$work/tree/$file")
  expected=${expected//LINE/$line}
  if out=$("$work/tree/scripts/check-layers.sh" 2>&1); then
    fail "$file with '$planted' passes"
  elif [[ "$out" != *"$expected"* ]]; then
    fail "$file with '$planted': expected '$expected', got: $out"
  fi
done

# Our own headers only: a system or library header with a slash is no edge.
fresh_copy
echo '#include <sys/socket.h>' >>"$work/tree/platform/Cancel.cpp"
echo '#include "nlohmann/json.hpp"' >>"$work/tree/platform/Cancel.cpp"
if ! out=$("$work/tree/scripts/check-layers.sh" 2>&1); then
  fail "a library header counts as an edge: $out"
fi

# The table the page shows is the one the check reads.
fresh_copy
sed -i 's/^| `link` | `platform` `res` |$/| `link` | `platform` `res` `unit` |/' "$work/tree/HACKING.md"
echo '#include "unit/UnitClient.h"' >>"$work/tree/link/DeviceLink.cpp"
if ! out=$("$work/tree/scripts/check-layers.sh" 2>&1); then
  fail "an edge added to the page's table is still refused: $out"
fi
out=$("$work/tree/scripts/check-layers.sh" --table)
[[ "$out" == *"link         may include: platform res unit"* ]] || fail "--table does not show the changed row: $out"

fresh_copy
sed -i '/<!-- layer table/,/<!-- end of layer table/d' "$work/tree/HACKING.md"
if out=$("$work/tree/scripts/check-layers.sh" 2>&1) || [[ "$out" != *"no layer table"* ]]; then
  fail "a page without its table does not fail clearly: $out"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "check-layers: all cases passed"
