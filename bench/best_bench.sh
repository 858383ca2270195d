#!/usr/bin/env bash
# The smallest download: `onesetup pack --best` against `zip -r -9` and
# `7z a -tzip -mx=9` of the same tree, in the same run, with `pack` at its
# default level for reference. Archive size (the installer's archive, not
# the stub) and wall time, best of RUNS. Ratios are ours over the peer's.
#
#   bench/best_bench.sh [ONESETUP] [WORKDIR]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_lib.sh"
onesetup=${1:-$here/../build/bin/onesetup}
work=${2:-/tmp/onesetup-pack-bench}
runs=${RUNS:-3}
onesetup=$(cd "$(dirname "$onesetup")" && pwd)/$(basename "$onesetup")
[ -x "$onesetup" ] || { echo "no onesetup at $onesetup" >&2; exit 1; }
command -v 7z > /dev/null || { echo "7z is missing (Debian package p7zip-full)" >&2; exit 1; }
mkdir -p "$work"

ensure_app_tree "$work/BenchApp"
printf 'name = "BenchApp"\nfolder = "BenchApp"\n' > "$work/bench.toml"

archive_size() {
  "$onesetup" inspect --json "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["config"]["archive"]["size"])'
}

pack_normal() { "$onesetup" pack "$work/bench.toml" -o "$work/Normal.exe" --arch x64 --quiet; }
pack_best() { "$onesetup" pack "$work/bench.toml" -o "$work/Best.exe" --arch x64 --quiet --best; }
zip9() { rm -f "$work/zip9.zip"; (cd "$work" && zip -r -9 -q zip9.zip BenchApp); }
sevenzip9() { rm -f "$work/7z9.zip"; (cd "$work" && 7z a -tzip -mx=9 -bso0 -bsp0 7z9.zip BenchApp); }

cat "$work"/BenchApp/*/* > /dev/null 2>&1 || true   # warm the page cache
normal_s=$(best pack_normal); best_s=$(best pack_best); zip_s=$(best zip9); sz_s=$(best sevenzip9)
normal_b=$(archive_size "$work/Normal.exe"); best_b=$(archive_size "$work/Best.exe")
zip_b=$(stat -c %s "$work/zip9.zip"); sz_b=$(stat -c %s "$work/7z9.zip")
printf 'tree: %d files, %.1f MB, %d cores, load %s\n' "$(find "$work/BenchApp" -type f | wc -l)" \
  "$(echo "$(du -sb "$work/BenchApp" | cut -f1) / 1000000" | bc -l)" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)"
printf '%-22s %12s %9s\n' "" "bytes" "seconds"
printf '%-22s %12d %9.2f\n' "onesetup pack" "$normal_b" "$normal_s" "onesetup pack --best" "$best_b" "$best_s" \
  "zip -r -9" "$zip_b" "$zip_s" "7z a -tzip -mx=9" "$sz_b" "$sz_s"
printf 'pack --best against zip -9: size %.4f, time %.2f\n' "$(echo "$best_b / $zip_b" | bc -l)" "$(echo "$best_s / $zip_s" | bc -l)"
printf 'pack --best against 7z -mx=9: size %.4f, time %.2f\n' "$(echo "$best_b / $sz_b" | bc -l)" "$(echo "$best_s / $sz_s" | bc -l)"
