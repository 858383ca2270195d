#!/usr/bin/env bash
# Packing benchmark: `onesetup pack` of an application tree against
# `zip -r -6 -q` of the same tree, in the same run: wall time (best of RUNS)
# and output size. Targets: time <= 0.6 x zip's, size <= 1.01 x zip's.
#
#   bench/pack_bench.sh [ONESETUP] [WORKDIR]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_lib.sh"
onesetup=${1:-$here/../build/bin/onesetup}
work=${2:-/tmp/onesetup-pack-bench}
runs=${RUNS:-3}
onesetup=$(cd "$(dirname "$onesetup")" && pwd)/$(basename "$onesetup")
[ -x "$onesetup" ] || { echo "no onesetup at $onesetup" >&2; exit 1; }
mkdir -p "$work"

ensure_app_tree "$work/BenchApp"
cat > "$work/bench.toml" <<EOT
name = "BenchApp"
folder = "BenchApp"
EOT


zip_once() { rm -f "$work/zip.zip"; (cd "$work" && zip -r -6 -q zip.zip BenchApp); }
pack_once() { "$onesetup" pack "$work/bench.toml" -o "$work/Setup.exe" --arch x64 --quiet; }

cat "$work"/BenchApp/*/* > /dev/null 2>&1 || true   # warm the page cache
files=$(find "$work/BenchApp" -type f | wc -l)
bytes=$(du -sb "$work/BenchApp" | cut -f1)
zip_s=$(best zip_once)
pack_s=$(best pack_once)
zip_size=$(stat -c %s "$work/zip.zip")
archive_size=$("$onesetup" inspect --json "$work/Setup.exe" | python3 -c 'import json,sys; print(json.load(sys.stdin)["config"]["archive"]["size"])')
printf 'tree: %d files, %.1f MB, %d cores\n' "$files" "$(echo "$bytes / 1000000" | bc -l)" "$(nproc)"
printf 'onesetup pack: %.2f s (whole installer; archive %d bytes)\n' "$pack_s" "$archive_size"
printf 'zip -r -6 -q:  %.2f s (%d bytes)\n' "$zip_s" "$zip_size"
printf 'time ratio %.3f (target <= 0.6), size ratio %.4f (target <= 1.01)\n' \
  "$(echo "$pack_s / $zip_s" | bc -l)" "$(echo "$archive_size / $zip_size" | bc -l)"
