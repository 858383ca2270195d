#!/usr/bin/env bash
# Time to the first window under Wine: the x64 installer carrying about 200 MB
# against an NSIS installer of the same application, in the same Wine prefix
# and the same run. Both check all their data before they show anything (the
# installer its MD5 chain over the whole install data, NSIS its CRC-32 over
# the whole file), then open a window titled "Bench" on an agreement page.
#
#   bench/first_window_bench.sh [BUILD] [WORKDIR]
#
# BUILD and WORKDIR as for install_bench.sh, whose corpus and installers this
# shares (made here when missing). The time runs from just before the driver
# creates the process to the first poll (1 ms apart) that finds the visible
# window; the process is then ended. Both installers run RUNS times,
# alternating, with the page cache warm; the best of each is kept.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-/tmp/onesetup-install-bench}
runs=${RUNS:-5}
mkdir -p "$work"
work=$(cd "$work" && pwd)
. "$here/wine_bench_lib.sh"

corpus app BenchApp 5000 1000 60000 7
installer app BenchApp
nsis_installer app BenchApp
cat_warm "$work/setup-app.exe" "$work/nsis-app.exe"

first_window() {  # first_window EXE: ms to its "Bench" window
  local report ms
  report=$(drive first-window "$(winpath "$1")" "$(hexof Bench)" 120 kill)
  ms=$(echo "$report" | awk '/^first-window/ {print $2}')
  [ -n "$ms" ] || { echo "no window from $1:" >&2; echo "$report" >&2; exit 1; }
  echo "$ms"
}

best_ours="" best_nsis=""
for _ in $(seq "$runs"); do
  t=$(first_window "$work/setup-app.exe"); smaller "$best_ours" "$t" && best_ours=$t
  t=$(first_window "$work/nsis-app.exe"); smaller "$best_nsis" "$t" && best_nsis=$t
done
echo "== first window, $(du -m "$work/setup-app.exe" | cut -f1) MB installer against $(du -m "$work/nsis-app.exe" | cut -f1) MB NSIS installer; $runs runs, best kept"
printf '  installer                %7.0f ms\n' "$best_ours"
printf '  NSIS (CRC check on)      %7.0f ms\n' "$best_nsis"
printf '  installer / NSIS         %.2f\n' "$(awk "BEGIN {print $best_ours / $best_nsis}")"
