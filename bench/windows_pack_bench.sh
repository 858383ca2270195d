#!/usr/bin/env bash
# The Windows tool against the Linux tool, in the same run, on the same
# inputs: `onesetup.exe pack` under Wine (x64) and `onesetup pack` natively,
# for examples/hello and the application tree of make_app_tree.py. Wall time,
# best of RUNS; the ratio is Windows/Linux. Both outputs must be the same
# bytes (SOURCE_DATE_EPOCH set), or the figures mean nothing.
#
#   bench/windows_pack_bench.sh [BUILD_BIN] [WORKDIR]
# Needs a Wine environment: tests/wine/wine-env start DIR, then
# ONESETUP_WINE_ENV=DIR.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_lib.sh"
bin=$(cd "${1:-$here/../build/bin}" && pwd)
work=${2:-/tmp/onesetup-windows-pack-bench}
runs=${RUNS:-3}
[ -n "${ONESETUP_WINE_ENV:-}" ] || { echo "set ONESETUP_WINE_ENV (tests/wine/wine-env start DIR)" >&2; exit 1; }
set -a; . "$ONESETUP_WINE_ENV/env"; set +a
export SOURCE_DATE_EPOCH=1700000000
mkdir -p "$work"

ensure_app_tree "$work/bench/BenchApp"
printf 'name = "BenchApp"\nfolder = "BenchApp"\n' > "$work/bench/bench.toml"
rm -rf "$work/hello" && mkdir -p "$work/hello/HelloApp"
cp "$bin/windows-x86/hello.exe" "$work/hello/HelloApp/"
cp "$here"/../examples/hello/{onesetup.toml,agreement.txt,hello.ico,cover.bmp} "$work/hello/"

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
linux_pack() { "$bin/onesetup" pack "$1/$2" -o "$1/linux.exe" --arch x64 --quiet; }
windows_pack() { /usr/lib/wine/wine64 "$bin/windows-x64/onesetup.exe" pack "$(winpath "$1/$2")" \
                   -o "$(winpath "$1/windows.exe")" --arch x64 --quiet; }

/usr/lib/wine/wine64 "$bin/windows-x64/onesetup.exe" --help > /dev/null  # Wine's start-up, once
cat "$work"/bench/BenchApp/*/* > /dev/null 2>&1 || true                    # warm the page cache
for input in hello:onesetup.toml bench:bench.toml; do
  dir=$work/${input%%:*} settings=${input#*:}
  l=$(best linux_pack "$dir" "$settings")
  w=$(best windows_pack "$dir" "$settings")
  cmp -s "$dir/linux.exe" "$dir/windows.exe" || { echo "$input: the two installers differ" >&2; exit 1; }
  printf '%-6s linux %.2f s, windows under wine %.2f s, ratio %.2f (%d bytes, identical)\n' \
    "${input%%:*}" "$l" "$w" "$(echo "$w / $l" | bc -l)" "$(stat -c %s "$dir/linux.exe")"
done
