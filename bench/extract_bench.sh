#!/usr/bin/env bash
# Extraction benchmark: `onesetup extract` against unzip, bsdtar and 7z on the
# same archives, in the same run.
#
#   bench/extract_bench.sh [ONESETUP] [WORKDIR]
#
# Archives (made once, kept in WORKDIR between runs):
#   app.zip    about 5,000 files, about 200 MB, mixed compressibility
#   small.zip  20,000 small files
#   small5k.zip 5,000 small files, to see that per-entry cost stays linear
# Each is zipped with all directory entries first, the order the installer
# needs. Every tool extracts into a fresh folder; the best of RUNS wall times
# is kept (the page cache is warm for all alike). Peak memory comes from
# /usr/bin/time -v.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
onesetup=${1:-$here/../build/bin/onesetup}
work=${2:-/tmp/onesetup-extract-bench}
runs=${RUNS:-3}

onesetup=$(cd "$(dirname "$onesetup")" && pwd)/$(basename "$onesetup")
[ -x "$onesetup" ] || { echo "no onesetup at $onesetup" >&2; exit 1; }
for tool in unzip bsdtar 7z zip python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$work"

# make_tree DIR FILES MIN MAX LARGE: FILES files in nested folders, sizes
# between MIN and MAX bytes plus LARGE big ones; a third text-like, a third
# half-compressible, a third random.
make_tree() { python3 "$here/make_app_tree.py" "$@"; }

# make_zip DIR ZIP: directories first, then the files.
make_zip() {
  (cd "$1" && { find . -mindepth 1 -type d | sort; find . -type f | sort; } | sed 's|^\./||' | zip -q "$2" -@)
}

prepare() {
  local name=$1; shift
  if [ ! -f "$work/$name.zip" ]; then
    echo "making $name.zip ..." >&2
    rm -rf "$work/$name.tree"
    make_tree "$work/$name.tree" "$@"
    make_zip "$work/$name.tree" "$work/$name.zip"
    rm -rf "$work/$name.tree"
  fi
}

prepare app 5000 1000 60000 7
prepare small 20000 100 2000 0
prepare small5k 5000 100 2000 0

run_tool() {  # run_tool TOOL ZIP OUT
  case $1 in
    onesetup) "$onesetup" extract "$2" "$3" > /dev/null ;;
    unzip) unzip -qo "$2" -d "$3" ;;
    bsdtar) mkdir -p "$3" && bsdtar -xf "$2" -C "$3" ;;
    7z) 7z x -y -bd "-o$3" "$2" > /dev/null ;;
  esac
}

# best wall seconds and peak kilobytes of TOOL on ZIP
measure() {
  local tool=$1 zip=$2 out="$work/out" best="" peak=0
  for _ in $(seq "$runs"); do
    rm -rf "$out"
    local log="$work/time.log"
    /usr/bin/time -v -o "$log" bash -c "$(declare -f run_tool); onesetup='$onesetup'; run_tool $tool '$zip' '$out'"
    local wall kb
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$log")
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    if [ -z "$best" ] || awk "BEGIN {exit !($wall < $best)}"; then best=$wall; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  rm -rf "$out"
  echo "$best $peak"
}

report() {
  local name=$1 zip="$work/$1.zip"
  local entries size unpacked
  entries=$(unzip -Z1 "$zip" | wc -l)
  size=$(du -m "$zip" | cut -f1)
  unpacked=$(unzip -Zt "$zip" | awk '{print int($3 / 1048576)}')
  echo "== $name.zip: $entries entries, $size MB packed, $unpacked MB unpacked"
  declare -A wall mem
  for tool in onesetup unzip bsdtar 7z; do
    read -r wall[$tool] mem[$tool] < <(measure "$tool" "$zip")
    printf '  %-9s %7.3f s  %8d KB peak\n' "$tool" "${wall[$tool]}" "${mem[$tool]}"
  done
  for tool in unzip bsdtar 7z; do
    printf '  onesetup / %-7s %.2f\n' "$tool" "$(awk "BEGIN {print ${wall[onesetup]} / ${wall[$tool]}}")"
  done
  echo "${wall[onesetup]}" > "$work/$name.onesetup-seconds"
}

# Warm the page cache with each archive once.
cat "$work"/*.zip > /dev/null
report app
report small
report small5k
printf '== per-entry cost, 20,000 against 5,000 small files: %.2f (4.00 is linear)\n' \
  "$(awk "BEGIN {print $(cat "$work/small.onesetup-seconds") / $(cat "$work/small5k.onesetup-seconds")}")"
