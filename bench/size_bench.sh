#!/usr/bin/env bash
# Download size: the same realistic application tree (make_real_tree.py:
# Wine's PE files, documentation, fonts and icons from this machine, each
# content once) packed by our default, our solid archive (and with --best),
# makensis with zlib and with /SOLID lzma, and 7z -mx=5, in one run. Prints
# each size, its ratio to our default, and the solid installer's ratio to
# NSIS /SOLID lzma, with the time each pack took. Ours are packed with the
# default stub (x86) and with the x64 one, and each row says which; the NSIS
# installers are 64-bit (amd64-unicode) unless NSIS_TARGET says otherwise.
# Targets: solid <= 0.62 x our default and <= 1.05 x NSIS /SOLID lzma.
#
#   bench/size_bench.sh [BUILD] [WORKDIR]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_lib.sh"
build=$(cd "${1:-$here/../build}" && pwd)
work=${2:-/tmp/onesetup-size-bench}
onesetup=$build/bin/onesetup
for tool in makensis 7z python3; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done
[ -x "$onesetup" ] || { echo "no onesetup at $onesetup (build first)" >&2; exit 1; }
mkdir -p "$work"
work=$(cd "$work" && pwd)

tree=$work/tree/RealApp
[ -d "$tree" ] || python3 "$here/make_real_tree.py" "$tree"
printf 'name = "RealApp"\nfolder = "tree/RealApp"\n' > "$work/default.toml"
printf 'name = "RealApp"\nfolder = "tree/RealApp"\n[archive]\nsolid = true\n' > "$work/solid.toml"
printf 'Bench\n' > "$work/licence.txt"
nsi() {  # nsi NAME COMPRESSOR
  cat > "$work/$1.nsi" <<EON
Target ${NSIS_TARGET:-amd64-unicode}
Name "RealApp"
OutFile "$work/$1.exe"
InstallDir "\$TEMP\\RealApp"
RequestExecutionLevel user
SetCompressor $2
CRCCheck on
LicenseData "$work/licence.txt"
Page license
Page instfiles
Section
  SetOutPath "\$INSTDIR"
  File /r "$tree/*"
SectionEnd
EON
}
nsi nsis-zlib zlib
nsi nsis-lzma "/SOLID lzma"

timed() {  # timed OUT COMMAND...: runs it once, prints "bytes seconds"
  local out=$1 s; shift
  rm -f "$out"
  s=$(date +%s.%N)
  "$@" > /dev/null
  echo "$(stat -c %s "$out") $(echo "$(date +%s.%N) - $s" | bc)"
}

find "$tree" -type f -exec cat {} + > /dev/null  # the page cache holds the tree for everyone
read -r ours ours_s <<< "$(timed "$work/default.exe" "$onesetup" pack "$work/default.toml" -o "$work/default.exe" --arch x64 -q)"
read -r ours86 ours86_s <<< "$(timed "$work/default-x86.exe" "$onesetup" pack "$work/default.toml" -o "$work/default-x86.exe" -q)"
read -r solid solid_s <<< "$(timed "$work/solid.exe" "$onesetup" pack "$work/solid.toml" -o "$work/solid.exe" --arch x64 -q)"
read -r solid86 solid86_s <<< "$(timed "$work/solid-x86.exe" "$onesetup" pack "$work/solid.toml" -o "$work/solid-x86.exe" -q)"
read -r best best_s <<< "$(timed "$work/best.exe" "$onesetup" pack "$work/solid.toml" -o "$work/best.exe" --arch x64 --best -q)"
read -r best86 best86_s <<< "$(timed "$work/best-x86.exe" "$onesetup" pack "$work/solid.toml" -o "$work/best-x86.exe" --best -q)"
read -r zlib zlib_s <<< "$(timed "$work/nsis-zlib.exe" makensis -V1 "$work/nsis-zlib.nsi")"
read -r lzma lzma_s <<< "$(timed "$work/nsis-lzma.exe" makensis -V1 "$work/nsis-lzma.nsi")"
read -r sz sz_s <<< "$(timed "$work/tree.7z" 7z a -t7z -mx=5 -bd "$work/tree.7z" "$tree")"

files=$(find "$tree" -type f | wc -l)
printf 'tree: %d files, %.1f MB, %d cores, load average %s\n' "$files" \
  "$(echo "$(du -sb "$tree" | cut -f1) / 1000000" | bc -l)" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
row() { printf '  %-42s %12d bytes  %5.3f x ours  %7.1f s to pack\n' "$1" "$2" "$(echo "$2 / $ours" | bc -l)" "$3"; }
row "onesetup pack (ZIP, deflate), x64 stub" "$ours" "$ours_s"
row "onesetup pack (ZIP, deflate), x86 stub" "$ours86" "$ours86_s"
row "onesetup pack, [archive] solid, x64 stub" "$solid" "$solid_s"
row "onesetup pack, [archive] solid, x86 stub" "$solid86" "$solid86_s"
row "onesetup pack, solid --best, x64 stub" "$best" "$best_s"
row "onesetup pack, solid --best, x86 stub" "$best86" "$best86_s"
row "makensis, zlib ($(file -b "$work/nsis-zlib.exe" | cut -d' ' -f1))" "$zlib" "$zlib_s"
row "makensis, /SOLID lzma ($(file -b "$work/nsis-lzma.exe" | cut -d' ' -f1))" "$lzma" "$lzma_s"
row "7z -mx=5 (the archive alone)" "$sz" "$sz_s"
ratio() { echo "$1 / $2" | bc -l; }
printf 'solid / ours: x64 %.3f, x86 %.3f (each to the default with its own stub; target <= 0.62)\n' \
  "$(ratio "$solid" "$ours")" "$(ratio "$solid86" "$ours86")"
printf 'solid / NSIS /SOLID lzma: x86 %.4f, x64 %.4f; --best: x86 %.4f, x64 %.4f (target <= 1.05)\n' \
  "$(ratio "$solid86" "$lzma")" "$(ratio "$solid" "$lzma")" "$(ratio "$best86" "$lzma")" "$(ratio "$best" "$lzma")"
