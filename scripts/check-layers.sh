#!/usr/bin/env bash
# Checks the layers. Two rules:
# - Every #include of one of our headers follows an edge of the layer table
#   in HACKING.md ("Which folder may include which"); there are no
#   exceptions. The table is read from HACKING.md itself, so the page and the
#   check cannot drift apart.
# - Only files under a folder named ui/ (and the tests, tools and benchmarks
#   that drive windows) include Qt, and no file outside ui/ includes a window
#   header.
# Usage: scripts/check-layers.sh [--table] [--root DIR]
#   --table    prints the table as read and exits
#   --root DIR checks the tree at DIR (default: this script's tree); without
#              git there, every .cpp and .h below DIR but build folders counts
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
print_table=0
while [ $# -gt 0 ]; do
  case "$1" in
    --table) print_table=1 ;;
    --root)
      shift
      root="$(cd "${1:?--root needs a folder}" && pwd)"
      ;;
    *)
      echo "usage: scripts/check-layers.sh [--table] [--root DIR]" >&2
      exit 2
      ;;
  esac
  shift
done
cd "$root"

page=HACKING.md
if [ ! -f "$page" ]; then
  echo "layers: $root/$page is missing; it holds the layer table" >&2
  exit 1
fi

# The rows between the table's start marker and its end marker, cells
# without backticks, separated by tabs. Header and rule rows are left out.
rows() {
  awk -v start="$1" '
    index($0, "<!-- " start) == 1 { inside = 1; next }
    inside && index($0, "<!-- end of") == 1 { exit }
    inside && /^\|/ {
      n = split($0, cell, "|")
      line = ""
      for (i = 2; i < n; ++i) {
        c = cell[i]
        gsub(/`/, "", c); gsub(/^ +| +$/, "", c); gsub(/  +/, " ", c)
        line = line (i > 2 ? "\t" : "") c
      }
      if (line ~ /^folder\t/ || line ~ /^-+\t/) next
      print line
    }' "$page"
}

declare -A allowed=()  # folder -> " a b c " (or " * " for anything)
while IFS=$'\t' read -r folders may; do
  [ -n "$folders" ] || continue
  case "$may" in
    anything*) may="*" ;;
  esac
  for folder in $folders; do allowed[$folder]=" $may "; done
done < <(rows "layer table")

if [ "${#allowed[@]}" -eq 0 ]; then
  echo "layers: no layer table found in $page" >&2
  exit 1
fi

if [ "$print_table" -eq 1 ]; then
  for folder in $(printf '%s\n' "${!allowed[@]}" | sort); do
    printf '%-12s may include:%s\n' "$folder" "${allowed[$folder]% }"
  done
  exit 0
fi

# Sets `row` to the table's folder for a path's folder: the longest row that
# is the folder itself or one above it; empty when no row covers it.
folder_of() {
  local dir=$1
  row=
  while :; do
    if [ -n "${allowed[$dir]+set}" ]; then
      row=$dir
      return
    fi
    case "$dir" in
      */*) dir=${dir%/*} ;;
      *) return ;;
    esac
  done
}

files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files '*.cpp' '*.h'
  else
    find . \( -path './build*' -o -path './.*' \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -type f -print |
      sed 's|^\./||' | sort
  fi
}

declare -A tops=()  # first path parts of our own folders
for folder in "${!allowed[@]}"; do tops[${folder%%/*}]=1; done

include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"]'
bad=0
while IFS= read -r f; do
  dir=.
  case "$f" in */*) dir=${f%/*} ;; esac
  folder_of "$dir"
  from=$row
  if [ -z "$from" ]; then
    echo "$f: the folder $dir is not in the layer table of $page" >&2
    bad=1
    continue
  fi
  may=${allowed[$from]}
  [ "$may" = " * " ] && continue
  while IFS=: read -r line text; do
    [[ "$text" =~ $include_pattern ]] || continue
    include=${BASH_REMATCH[1]}
    case "$include" in
      ../* | */../*)
        echo "$f:$line: includes \"$include\" by a relative path out of its folder" >&2
        bad=1
        continue
        ;;
      */*) ;;
      *) continue ;;  # a header beside the file, or a generated ui_*.h
    esac
    [ -n "${tops[${include%%/*}]+set}" ] || continue  # not one of ours
    folder_of "${include%/*}"
    to=$row
    [ -n "$to" ] || continue
    [ "$to" = "$from" ] && continue
    case "$may" in *" $to "*) continue ;; esac
    echo "$f:$line: includes \"$include\": the edge $from -> $to is not in the layer table of $page" >&2
    bad=1
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$f" || true)

  case "$from" in
    ui | */ui) continue ;;
  esac
  if grep -qE '^#include <Q[A-Za-z]*>|^#include "([a-z]+/)?ui/|^#include "ui_' "$f"; then
    echo "$f: a window include outside a ui/ folder" >&2
    bad=1
  fi
done < <(files)
[ "$bad" -eq 0 ] || exit 1
echo "layers: every include follows the table in $page; Qt only under ui/ folders"
