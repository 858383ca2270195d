# Shared by the Wine benchmarks (sourced): the Wine environment, the driver,
# the application corpora, and the same application packed both as this
# installer and as an NSIS installer.
#
# Expects: here (bench/), build (with bin/onesetup, bin/onesetup-stub-x64.exe
# and bin/windows-x64/install_driver.exe) and work (a kept scratch folder).
# ARCH=x86 measures the x86 stub instead (under the i386 emulation where
# Wine runs 32-bit programs that way; keep its corpora in a work folder of
# their own, as the installers' names are the same).

. "$here/bench_lib.sh"

onesetup=$build/bin/onesetup
arch=${ARCH:-x64}
stub=$build/bin/onesetup-stub-$arch.exe
driver=$build/bin/windows-x64/install_driver.exe
for f in "$onesetup" "$stub" "$driver"; do [ -f "$f" ] || { echo "missing $f (build first)" >&2; exit 1; }; done
for tool in zip python3 makensis iconv; do
  command -v "$tool" > /dev/null || { echo "missing $tool (scripts/setup installs it)" >&2; exit 1; }
done

winpath() { local p="Z:$1"; printf '%s' "${p//\//\\}"; }
hexof() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
gbkhex() { printf '%s' "$1" | iconv -f UTF-8 -t GBK | od -An -v -tx1 | tr -d ' \n'; }
now() { date +%s.%N; }
seconds_since() { awk "BEGIN {printf \"%.3f\", $(now) - $1}"; }
smaller() { [ -z "$1" ] || awk "BEGIN {exit !($2 < $1)}"; }  # smaller BEST VALUE

# --- Wine environment --------------------------------------------------------
if [ -z "${ONESETUP_WINE_ENV:-}" ]; then
  ONESETUP_WINE_ENV=$work/wine-env
  "$here/../tests/wine/wine-env" start "$ONESETUP_WINE_ENV" >&2
  trap '"$here/../tests/wine/wine-env" stop "$ONESETUP_WINE_ENV"' EXIT
fi
set -a; . "$ONESETUP_WINE_ENV/env"; set +a
wine() { /usr/lib/wine/wine64 "$@" 2>/dev/null; }
drive() { wine "$driver" "$@" | tr -d '\r'; }

# Shortcuts go to a desktop of the bench, not to the Linux home that the
# prefix's desktop stands for.
mkdir -p "$work/desktop"
drive regset hkcu "$(hexof 'Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders')" \
  "$(hexof Desktop)" "$(hexof "$(winpath "$work/desktop")")" > /dev/null

# The Wine start-up cost: the driver given no step starts and ends.
wine_start_cost() {
  local s
  s=$(now); drive > /dev/null; seconds_since "$s"
}

# --- corpora -------------------------------------------------------------------
# corpus NAME SOFTWARE FILES MIN MAX LARGE: the tree $work/NAME.tree/SOFTWARE
# (see make_app_tree.py) and $work/NAME.zip of it, folders first; made once.
corpus() {
  local name=$1 software=$2; shift 2
  if [ ! -f "$work/$name.zip" ] || [ ! -d "$work/$name.tree/$software" ]; then
    echo "making $name ..." >&2
    rm -rf "$work/$name.tree" "$work/$name.zip" && mkdir -p "$work/$name.tree"
    python3 "$here/make_app_tree.py" "$work/$name.tree/$software" "$@"
    (cd "$work/$name.tree" && { find "$software" -type d | sort | sed 's|$|/|'; find "$software" -type f | sort; } |
      zip -q "$work/$name.zip" -@)
  fi
}

# installer NAME SOFTWARE: $work/setup-NAME.exe, this installer of NAME.zip.
installer() {
  local name=$1 software=$2 out=$work/setup-$1.exe
  if [ ! -f "$out" ] || [ "$work/$name.zip" -nt "$out" ] || [ "$stub" -nt "$out" ]; then
    "$onesetup" payload -o "$work/$name.payload" --archive "$work/$name.zip" --softwareName "$software" \
      --agreementTitle Bench --agreementText Bench --installTitle Bench --installText Bench
    "$onesetup" embed "$work/$name.payload" -o "$out" --arch "$arch" --stub "$stub" > /dev/null
    rm -f "$work/$name.payload"
  fi
}

# nsis_installer NAME SOFTWARE: $work/nsis-NAME.exe, an NSIS installer of the
# same tree with the zlib compressor (each file deflated on its own, as in
# the ZIP) and its data check on. It is built for x64 like the installer it
# is measured against: a 32-bit one would run through the x86 emulation
# that Wine needs on this kernel. Its window is titled "Bench" like ours and
# opens on a licence page; /S /D=FOLDER installs silently.
nsis_installer() {
  local name=$1 software=$2 out=$work/nsis-$1.exe
  if [ ! -f "$out" ] || [ "$work/$name.zip" -nt "$out" ] || ! grep -q amd64 "$work/$name.nsi" 2>/dev/null; then
    echo "making nsis-$name.exe ..." >&2
    printf 'Bench\n' > "$work/licence.txt"
    cat > "$work/$name.nsi" <<EOF
Target amd64-unicode
Name "$software"
Caption "Bench"
OutFile "$out"
InstallDir "\$TEMP\\$software"
RequestExecutionLevel user
SetCompressor zlib
CRCCheck on
LicenseData "$work/licence.txt"
Page license
Page instfiles
Section
  SetOutPath "\$INSTDIR"
  File /r "$work/$name.tree/$software/*"
SectionEnd
EOF
    makensis -V1 "$work/$name.nsi" > /dev/null
  fi
}

cat_warm() { cat "$@" > /dev/null; }  # the page cache holds every input alike
