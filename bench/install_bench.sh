#!/usr/bin/env bash
# Installation benchmark under Wine: the x64 installer against Info-ZIP unzip
# (built for Windows from Debian's source package) on the same archive, in
# the same run; and the installer's peak private memory with a ~200 MB and a
# 512 MiB payload.
#
#   bench/install_bench.sh [BUILD] [WORKDIR]
#
# BUILD (default build/) holds bin/onesetup, bin/onesetup-stub-x64.exe and
# bin/windows-x64/install_driver.exe. A Wine environment is started for the
# run unless ONESETUP_WINE_ENV names a running one.
#
# The install phase runs from the first log line to "正在解压完毕！", as the
# driver sees them in the window, less the pauses the installer makes on
# purpose in between (3000 ms before the write, 10 ms after each of the four
# lines). It includes ending no process, writing the archive out of the
# installer's image and extracting it. unzip's time is its whole process
# under Wine; the time of a run that lists a one-file archive is shown beside
# it as Wine's start-up cost. Peak private memory: PeakPagefileUsage that the
# installer's process reports (Windows' peak commit), and the largest anonymous
# resident size of its Linux process, sampled every 20 ms.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-/tmp/onesetup-install-bench}
runs=${RUNS:-3}
mkdir -p "$work"
work=$(cd "$work" && pwd)

onesetup=$build/bin/onesetup
stub=$build/bin/onesetup-stub-x64.exe
driver=$build/bin/windows-x64/install_driver.exe
for f in "$onesetup" "$stub" "$driver"; do [ -f "$f" ] || { echo "missing $f (build first)" >&2; exit 1; }; done
for tool in zip python3 x86_64-w64-mingw32-gcc apt-get; do
  command -v "$tool" > /dev/null || { echo "missing $tool" >&2; exit 1; }
done

winpath() { local p="Z:$1"; printf '%s' "${p//\//\\}"; }
hexof() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
gbkhex() { printf '%s' "$1" | iconv -f UTF-8 -t GBK | od -An -v -tx1 | tr -d ' \n'; }

# --- Wine environment --------------------------------------------------------
if [ -z "${ONESETUP_WINE_ENV:-}" ]; then
  ONESETUP_WINE_ENV=$work/wine-env
  "$here/../tests/wine/wine-env" start "$ONESETUP_WINE_ENV" >&2
  trap '"$here/../tests/wine/wine-env" stop "$ONESETUP_WINE_ENV"' EXIT
fi
set -a; . "$ONESETUP_WINE_ENV/env"; set +a
wine() { /usr/lib/wine/wine64 "$@" 2>/dev/null; }
drive() { wine "$driver" "$@" | tr -d '\r'; }

# --- unzip.exe from Debian's source ------------------------------------------
unzip_exe=$work/unzip.exe
if [ ! -f "$unzip_exe" ]; then
  echo "building unzip.exe ..." >&2
  rm -rf "$work/unzip-src" && mkdir -p "$work/unzip-src"
  (cd "$work/unzip-src" && { apt-get source --download-only -q unzip > /dev/null 2>&1 || true; } &&
   tar xzf unzip_6.0.orig.tar.gz && cd unzip60 && tar xJf ../unzip_6.0-*.debian.tar.xz &&
   for p in $(grep -v '^#' debian/patches/series); do patch -p1 -s < "debian/patches/$p"; done &&
   # unzip's own macros (__G, CR) clash with the intrinsics headers that
   # windows.h pulls in on x64: windows.h goes first.
   make -f win32/Makefile.gcc CC=x86_64-w64-mingw32-gcc AS=x86_64-w64-mingw32-gcc LD=x86_64-w64-mingw32-gcc \
     RC=x86_64-w64-mingw32-windres CC_CPU_OPT=-mtune=generic NOASM=1 APPLY_ASMCRC=0 \
     LD_RELEASE_OPT="-s -static" LOCAL_UNZIP="-include windows.h" unzip.exe > build.log 2>&1 &&
   cp unzip.exe "$unzip_exe")
fi

# --- archives and installers ---------------------------------------------------
# zip_tree DIR NAME ZIP [ZIPFLAGS]: DIR/NAME zipped with its folders first.
zip_tree() {
  (cd "$1" && { find "$2" -type d | sort | sed 's|$|/|'; find "$2" -type f | sort; } | zip -q ${4:-} "$3" -@)
}
if [ ! -f "$work/app.zip" ]; then
  echo "making app.zip ..." >&2
  rm -rf "$work/app.tree" && mkdir -p "$work/app.tree"
  python3 "$here/make_app_tree.py" "$work/app.tree/BenchApp" 5000 1000 60000 7
  zip_tree "$work/app.tree" BenchApp "$work/app.zip"
  rm -rf "$work/app.tree"
fi
if [ ! -f "$work/big.zip" ]; then
  echo "making big.zip (512 MiB stored) ..." >&2
  rm -rf "$work/big.tree" && mkdir -p "$work/big.tree/BenchBig"
  for i in $(seq -w 1 64); do head -c $((8 << 20)) /dev/urandom > "$work/big.tree/BenchBig/part$i.bin"; done
  zip_tree "$work/big.tree" BenchBig "$work/big.zip" -0
  rm -rf "$work/big.tree"
fi
for name in app big; do
  software=$([ $name = app ] && echo BenchApp || echo BenchBig)
  if [ ! -f "$work/setup-$name.exe" ] || [ "$work/$name.zip" -nt "$work/setup-$name.exe" ] || [ "$stub" -nt "$work/setup-$name.exe" ]; then
    "$onesetup" payload -o "$work/$name.payload" --archive "$work/$name.zip" --softwareName "$software" \
      --agreementTitle Bench --agreementText Bench --installTitle Bench --installText Bench
    "$onesetup" embed "$work/$name.payload" -o "$work/setup-$name.exe" --arch x64 --stub "$stub" > /dev/null
    rm -f "$work/$name.payload"
  fi
done

# Shortcuts go to a desktop of the bench, not to the Linux home that the
# prefix's desktop stands for.
mkdir -p "$work/desktop"
drive regset hkcu "$(hexof 'Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders')" \
  "$(hexof Desktop)" "$(hexof "$(winpath "$work/desktop")")" > /dev/null

# Largest RssAnon (kB) of the Linux process running EXE, until it ends.
sample_anon() {
  local exe=$1 out=$2 pid="" peak=0
  for _ in $(seq 1500); do
    for p in /proc/[0-9]*; do
      [ -r "$p/cmdline" ] || continue
      first=$(tr '\0' '\n' < "$p/cmdline" 2>/dev/null | head -n 1)
      case $first in *"$exe") pid=${p#/proc/}; break ;; esac
    done
    [ -n "$pid" ] && break
    sleep 0.02
  done
  while [ -n "$pid" ] && [ -r "/proc/$pid/status" ]; do
    kb=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ -n "$kb" ] && [ "$kb" -gt "$peak" ] && peak=$kb
    sleep 0.02
  done
  echo "$peak" > "$out"
}

# install NAME: one installation into a fresh folder; prints
# "phase_ms peak_private_bytes rss_anon_kb".
install() {
  local name=$1 target=$work/target
  rm -rf "$target" && mkdir -p "$target"
  sample_anon "setup-$name.exe" "$work/anon.txt" &
  local sampler=$!
  local report
  report=$(drive start "$(winpath "$work/setup-$name.exe")" \
    press 111 wait-text 111 "$(gbkhex '安 装')" 30 \
    set 106 "$(hexof "$(winpath "$target")")" \
    press 111 \
    wait-text 112 "$(gbkhex '正在准备安装。。。')" 60 \
    wait-text 112 "$(gbkhex '正在解压完毕！')" 1200 \
    memory exit 120)
  wait "$sampler"
  local t0 t1 peak
  t0=$(echo "$report" | awk '/^found-at 112/ {print $3; exit}')
  t1=$(echo "$report" | awk '/^found-at 112/ {v = $3} END {print v}')
  peak=$(echo "$report" | awk '/^peak-private/ {print $2}')
  if ! echo "$report" | grep -q '^exit 0$' || [ -z "$t0" ] || [ -z "$peak" ]; then
    echo "installation failed:" >&2; echo "$report" >&2; exit 1
  fi
  echo "$((t1 - t0 - 3040)) $peak $(cat "$work/anon.txt")"
}

unzip_seconds() {  # unzip_seconds ZIP
  local out=$work/unzip-out
  rm -rf "$out" && mkdir -p "$out"
  local s e
  s=$(date +%s.%N)
  wine "$unzip_exe" -qo "$(winpath "$1")" -d "$(winpath "$out")" > /dev/null
  e=$(date +%s.%N)
  awk "BEGIN {printf \"%.3f\", $e - $s}"
}

cat "$work"/*.zip "$work"/setup-*.exe > /dev/null  # warm the page cache alike
printf 'x' > "$work/one.txt"; rm -f "$work/one.zip"; (cd "$work" && zip -q one.zip one.txt)
start_cost=$( { s=$(date +%s.%N); wine "$unzip_exe" -l "$(winpath "$work/one.zip")" > /dev/null; e=$(date +%s.%N); awk "BEGIN {printf \"%.3f\", $e - $s}"; } )

entries=$(unzip -Z1 "$work/app.zip" | wc -l)
echo "== app.zip: $entries entries, $(du -m "$work/app.zip" | cut -f1) MB packed, $(unzip -Zt "$work/app.zip" | awk '{print int($3 / 1048576)}') MB unpacked; $runs runs, best kept"
best_install="" best_unzip="" peak_app=0 anon_app=0
for _ in $(seq "$runs"); do
  read -r ms peak anon < <(install app)
  sec=$(awk "BEGIN {printf \"%.3f\", $ms / 1000}")
  [ -z "$best_install" ] || awk "BEGIN {exit !($sec < $best_install)}" && best_install=$sec
  [ "$peak" -gt "$peak_app" ] && peak_app=$peak
  [ "$anon" -gt "$anon_app" ] && anon_app=$anon
  u=$(unzip_seconds "$work/app.zip")
  [ -z "$best_unzip" ] || awk "BEGIN {exit !($u < $best_unzip)}" && best_unzip=$u
done
printf '  installer install phase  %7.3f s\n' "$best_install"
printf '  unzip.exe under Wine     %7.3f s  (of which Wine start-up about %.3f s)\n' "$best_unzip" "$start_cost"
printf '  installer / unzip        %.2f  (unzip less start-up: %.2f)\n' \
  "$(awk "BEGIN {print $best_install / $best_unzip}")" "$(awk "BEGIN {print $best_install / ($best_unzip - $start_cost)}")"
printf '  installer peak private   %.1f MiB (PeakPagefileUsage), %.1f MiB anonymous resident\n' \
  "$(awk "BEGIN {print $peak_app / 1048576}")" "$(awk "BEGIN {print $anon_app / 1024}")"

echo "== big.zip: $(du -m "$work/big.zip" | cut -f1) MB, stored"
read -r ms peak anon < <(install big)
printf '  installer install phase  %7.3f s\n' "$(awk "BEGIN {print $ms / 1000}")"
printf '  installer peak private   %.1f MiB (PeakPagefileUsage), %.1f MiB anonymous resident\n' \
  "$(awk "BEGIN {print $peak / 1048576}")" "$(awk "BEGIN {print $anon / 1024}")"
rm -rf "$work/target" "$work/unzip-out"
