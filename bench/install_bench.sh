#!/usr/bin/env bash
# Installation benchmark under Wine: the x64 installer against an NSIS
# installer of the same application (makensis, zlib, silent with /S into a
# fresh folder) and against Info-ZIP unzip.exe on the same archive, in the
# same Wine prefix and the same run; then the installer's peak private memory
# with a 512 MiB payload.
#
#   bench/install_bench.sh [BUILD] [WORKDIR]
#
# BUILD (default build/) holds bin/onesetup, bin/onesetup-stub-x64.exe and
# bin/windows-x64/install_driver.exe. A Wine environment is started for the
# run unless ONESETUP_WINE_ENV names a running one. CORPORA="small" (or any
# of app, small, big) narrows the run; ARCH=x86 measures the x86 stub
# (bench/wine_bench_lib.sh).
#
# Corpora (made once, kept in WORKDIR): app, 5,000 files of about 200 MB with
# mixed compressibility; small, 20,000 small files; real, the realistic tree
# of the size benchmark (make_real_tree.py), installed by our default, our
# solid archive, NSIS zlib and NSIS /SOLID lzma. ONLY=real runs that part
# alone.
#
# The install phase runs from the first log line to the line that follows
# the extraction and the archive's deletion ("正在创建桌面快捷方式图标！"), as
# the driver sees them in the window, less the pauses the installer makes on
# purpose in between (3000 ms before the write, 10 ms after each of the four
# lines before it). It includes ending no process, writing the archive out of
# the installer's image, extracting it and deleting it. NSIS's time is its
# whole process under Wine, start-up included, and so is unzip's; Wine's
# start-up cost alone is printed beside them. Peak private memory:
# PeakPagefileUsage that the installer's process reports (Windows' peak
# commit), and the largest anonymous resident size of its Linux process,
# sampled every 20 ms in one more run of each corpus that is not timed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-/tmp/onesetup-install-bench}
runs=${RUNS:-3}
mkdir -p "$work"
work=$(cd "$work" && pwd)
. "$here/wine_bench_lib.sh"
command -v x86_64-w64-mingw32-gcc > /dev/null || { echo "missing x86_64-w64-mingw32-gcc" >&2; exit 1; }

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

# --- installers ------------------------------------------------------------------
# real_installers: the realistic tree as our installer (default and solid,
# through pack) and as NSIS installers (zlib, and /SOLID lzma).
real_installers() {
  local tree=$work/real.tree/RealApp kind
  [ -d "$tree" ] || python3 "$here/make_real_tree.py" "$tree"
  for kind in default solid; do
    if [ ! -f "$work/setup-real-$kind.exe" ] || [ "$stub" -nt "$work/setup-real-$kind.exe" ]; then
      { printf 'name = "RealApp"\nfolder = "real.tree/RealApp"\n'
        [ $kind = solid ] && printf '[archive]\nsolid = true\n'; true; } > "$work/real-$kind.toml"
      "$onesetup" pack "$work/real-$kind.toml" -o "$work/setup-real-$kind.exe" --arch x64 --quiet
    fi
  done
  # The 512 MiB payload as a solid archive, for the memory figure.
  if [ ! -f "$work/setup-big-solid.exe" ] || [ "$stub" -nt "$work/setup-big-solid.exe" ]; then
    printf 'name = "BenchBig"\nzip = "big.zip"\n[archive]\nsolid = true\n' > "$work/big-solid.toml"
    "$onesetup" pack "$work/big-solid.toml" -o "$work/setup-big-solid.exe" --arch x64 --quiet
  fi
  nsis_installer real RealApp
  if [ ! -f "$work/nsis-real-lzma.exe" ]; then
    sed 's|^SetCompressor zlib$|SetCompressor /SOLID lzma|; s|nsis-real.exe|nsis-real-lzma.exe|' "$work/real.nsi" > "$work/real-lzma.nsi"
    makensis -V1 "$work/real-lzma.nsi" > /dev/null
  fi
}

if [ ! -f "$work/big.zip" ]; then
  echo "making big.zip (512 MiB stored) ..." >&2
  rm -rf "$work/big.tree" && mkdir -p "$work/big.tree/BenchBig"
  for i in $(seq -w 1 64); do head -c $((8 << 20)) /dev/urandom > "$work/big.tree/BenchBig/part$i.bin"; done
  (cd "$work/big.tree" && { find BenchBig -type d | sed 's|$|/|'; find BenchBig -type f | sort; } | zip -q -0 "$work/big.zip" -@)
  rm -rf "$work/big.tree"
fi
if [ "${ONLY:-}" != real ]; then
corpus app BenchApp 5000 1000 60000 7
corpus small BenchSmall 20000 100 4000 0
for name in app small big; do
  case $name in app) software=BenchApp ;; small) software=BenchSmall ;; big) software=BenchBig ;; esac
  installer "$name" "$software"
  [ "$name" = big ] || nsis_installer "$name" "$software"
done

fi
# nsis_installer decides by the zip beside the tree; the real tree has none.
[ -f "$work/real.zip" ] || : > "$work/real.zip"
real_installers

# Largest RssAnon (kB) of the Linux process running EXE, until it ends.
sample_anon() {
  local exe=$1 out=$2 pid="" peak=0
  for _ in $(seq 1500); do
    for p in /proc/[0-9]*; do
      [ -r "$p/cmdline" ] || continue
      # A process may end between the test and the read: not a failure.
      first=$({ tr '\0' '\n' < "$p/cmdline"; } 2>/dev/null | head -n 1) || continue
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

# install NAME [sampled]: one installation into a fresh folder; prints
# "phase_ms peak_private_bytes rss_anon_kb". Only a sampled run watches the
# anonymous resident size: the sampler starts processes all along, which
# takes CPU from the installation it watches and from nothing that NSIS or
# unzip runs beside, so its runs are not timed (rss_anon_kb is 0 otherwise).
install() {
  local name=$1 target=$work/target sampler=""
  rm -rf "$target" && mkdir -p "$target"
  echo 0 > "$work/anon.txt"
  if [ "${2:-}" = sampled ]; then
    sample_anon "setup-$name.exe" "$work/anon.txt" &
    sampler=$!
  fi
  local report
  report=$(drive start "$(winpath "$work/setup-$name.exe")" \
    press 111 wait-text 111 "$(gbkhex '安 装')" 30 \
    set 106 "$(hexof "$(winpath "$target")")" \
    press 111 \
    wait-text 112 "$(gbkhex '正在准备安装。。。')" 60 \
    wait-text 112 "$(gbkhex '正在创建桌面快捷方式图标！')" 1200 \
    memory exit 120) || { echo "the installer's driver failed on $name:" >&2; echo "$report" >&2; exit 1; }
  [ -z "$sampler" ] || wait "$sampler"
  local t0 t1 peak
  t0=$(echo "$report" | awk '/^found-at 112/ {print $3; exit}')
  t1=$(echo "$report" | awk '/^found-at 112/ {v = $3} END {print v}')
  peak=$(echo "$report" | awk '/^peak-private/ {print $2}')
  if ! echo "$report" | grep -q '^exit 0$' || [ -z "$t0" ] || [ -z "$peak" ]; then
    echo "installation failed:" >&2; echo "$report" >&2; exit 1
  fi
  echo "$((t1 - t0 - 3040)) $peak $(cat "$work/anon.txt")"
}

nsis_seconds() {  # nsis_seconds NAME: a silent install into a fresh folder
  local out=$work/nsis-target s
  rm -rf "$out"
  s=$(now)
  wine "$work/nsis-$1.exe" /S "/D=$(winpath "$out")"
  seconds_since "$s"
}

# real_part: the realistic tree, best of RUNS for each installer, and the
# load average it ran under.
real_part() {
  local tree=$work/real.tree/RealApp expected best_default="" best_solid="" best_zlib="" best_lzma="" kind
  expected=$(files_in "$tree")
  cat_warm "$work"/setup-real-*.exe "$work"/nsis-real*.exe
  echo "== real: $expected files, $(du -sm "$tree" | cut -f1) MB; $runs runs, best kept; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  for _ in $(seq "$runs"); do
    for kind in default solid; do
      read -r ms peak anon <<< "$(install "real-$kind")"
      [ "$(files_in "$work/target/RealApp")" -eq "$expected" ] || { echo "the $kind installer left files out" >&2; exit 1; }
      sec=$(awk "BEGIN {printf \"%.3f\", $ms / 1000}")
      if [ $kind = default ]; then smaller "$best_default" "$sec" && best_default=$sec; fi
      if [ $kind = solid ]; then smaller "$best_solid" "$sec" && best_solid=$sec; fi
    done
    n=$(nsis_seconds real); [ "$(files_in "$work/nsis-target")" -eq "$expected" ] || { echo "NSIS left files out" >&2; exit 1; }
    smaller "$best_zlib" "$n" && best_zlib=$n
    n=$(nsis_seconds real-lzma); [ "$(files_in "$work/nsis-target")" -eq "$expected" ] || { echo "NSIS left files out" >&2; exit 1; }
    smaller "$best_lzma" "$n" && best_lzma=$n
  done
  read -r ms peak anon <<< "$(install real-solid sampled)"
  printf '  installer, ZIP, install phase    %7.3f s  (%d bytes)\n' "$best_default" "$(stat -c %s "$work/setup-real-default.exe")"
  printf '  installer, solid, install phase  %7.3f s  (%d bytes)\n' "$best_solid" "$(stat -c %s "$work/setup-real-solid.exe")"
  printf '  NSIS zlib /S, whole              %7.3f s  (%d bytes)\n' "$best_zlib" "$(stat -c %s "$work/nsis-real.exe")"
  printf '  NSIS /SOLID lzma /S, whole       %7.3f s  (%d bytes)  (Wine start-up alone about %.3f s)\n' \
    "$best_lzma" "$(stat -c %s "$work/nsis-real-lzma.exe")" "$start_cost"
  printf '  solid / ZIP %.2f (target <= 1), solid / NSIS /SOLID lzma %.2f (target <= 0.60), solid / NSIS zlib %.2f\n' \
    "$(awk "BEGIN {print $best_solid / $best_default}")" "$(awk "BEGIN {print $best_solid / $best_lzma}")" \
    "$(awk "BEGIN {print $best_solid / $best_zlib}")"
  printf '  solid installer peak private     %.1f MiB (PeakPagefileUsage), %.1f MiB anonymous resident\n' \
    "$(awk "BEGIN {print $peak / 1048576}")" "$(awk "BEGIN {print $anon / 1024}")"
  echo "  load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  read -r ms peak anon <<< "$(install big-solid sampled)"
  printf '  solid, 512 MiB payload: install phase %.3f s, peak private %.1f MiB (PeakPagefileUsage), %.1f MiB anonymous resident\n' \
    "$(awk "BEGIN {print $ms / 1000}")" "$(awk "BEGIN {print $peak / 1048576}")" "$(awk "BEGIN {print $anon / 1024}")"
}

unzip_seconds() {  # unzip_seconds ZIP
  local out=$work/unzip-out s
  rm -rf "$out" && mkdir -p "$out"
  s=$(now)
  wine "$unzip_exe" -qo "$(winpath "$1")" -d "$(winpath "$out")" > /dev/null
  seconds_since "$s"
}

# files_in DIR: regular files below DIR, to check that a run installed them all.
files_in() { find "$1" -type f | wc -l; }

cat_warm "$work"/*.zip "$work"/setup-*.exe "$work"/nsis-*.exe
start_cost=$(wine_start_cost)
if [ "${ONLY:-}" = real ]; then real_part; exit 0; fi

for name in ${CORPORA:-app small}; do
  software=$([ $name = app ] && echo BenchApp || echo BenchSmall)
  entries=$(unzip -Z1 "$work/$name.zip" | wc -l)
  expected=$(files_in "$work/$name.tree")
  echo "== $name: $entries entries, $(du -m "$work/$name.zip" | cut -f1) MB packed, $(unzip -Zt "$work/$name.zip" | awk '{print int($3 / 1048576)}') MB unpacked; $runs runs, best kept"
  best_install="" best_nsis="" best_unzip="" peak_max=0 anon_max=0
  for _ in $(seq "$runs"); do
    # A command substitution, not < <(...): a failed installation must end
    # the benchmark with its message, not leave read at an empty line.
    result=$(install "$name")
    read -r ms peak anon <<< "$result"
    [ "$(files_in "$work/target/$software")" -eq "$expected" ] || { echo "the installer left files out" >&2; exit 1; }
    sec=$(awk "BEGIN {printf \"%.3f\", $ms / 1000}")
    smaller "$best_install" "$sec" && best_install=$sec
    [ "$peak" -gt "$peak_max" ] && peak_max=$peak
    [ "$anon" -gt "$anon_max" ] && anon_max=$anon
    n=$(nsis_seconds "$name")
    [ "$(files_in "$work/nsis-target")" -eq "$expected" ] || { echo "NSIS left files out" >&2; exit 1; }
    smaller "$best_nsis" "$n" && best_nsis=$n
    if [ $name = app ]; then u=$(unzip_seconds "$work/$name.zip"); smaller "$best_unzip" "$u" && best_unzip=$u; fi
  done
  read -r ms peak anon <<< "$(install "$name" sampled)"
  [ "$peak" -gt "$peak_max" ] && peak_max=$peak
  [ "$anon" -gt "$anon_max" ] && anon_max=$anon
  printf '  installer install phase  %7.3f s\n' "$best_install"
  printf '  NSIS zlib /S, whole      %7.3f s  (Wine start-up alone about %.3f s)\n' "$best_nsis" "$start_cost"
  printf '  installer / NSIS         %.2f\n' "$(awk "BEGIN {print $best_install / $best_nsis}")"
  if [ $name = app ]; then
    printf '  unzip.exe, whole         %7.3f s\n' "$best_unzip"
    printf '  installer / unzip        %.2f\n' "$(awk "BEGIN {print $best_install / $best_unzip}")"
  fi
  printf '  installer peak private   %.1f MiB (PeakPagefileUsage), %.1f MiB anonymous resident\n' \
    "$(awk "BEGIN {print $peak_max / 1048576}")" "$(awk "BEGIN {print $anon_max / 1024}")"
done

case " ${CORPORA:-big} " in *" big "*) ;; *) exit 0 ;; esac
echo "== big.zip: $(du -m "$work/big.zip" | cut -f1) MB, stored"
result=$(install big)
read -r ms peak anon <<< "$result"
printf '  installer install phase  %7.3f s\n' "$(awk "BEGIN {print $ms / 1000}")"
result=$(install big sampled)
read -r ms peak anon <<< "$result"
printf '  installer peak private   %.1f MiB (PeakPagefileUsage), %.1f MiB anonymous resident\n' \
  "$(awk "BEGIN {print $peak / 1048576}")" "$(awk "BEGIN {print $anon / 1024}")"
real_part
rm -rf "$work/target" "$work/unzip-out" "$work/nsis-target"
