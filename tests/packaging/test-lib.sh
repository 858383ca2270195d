# Shared by the packaging tests: a failure names what was expected.
fail() { echo "FAIL: $*" >&2; exit 1; }
# expect_in TEXT NEEDLE WHAT
expect_in() { grep -qF -- "$2" <<<"$1" || fail "$3: no \"$2\" in:
$1"; }

# A project made by `init`, packed for both stubs and read back by the
# same tool: the installers are sound and name the tool that made them.
# pack_and_check TOOL WORK
pack_and_check() {
  local tool="$1" work="$2" version
  version="$("$tool" --version)"
  [[ "$version" =~ ^onesetup\ [0-9]+\.[0-9]+\.[0-9]+\ \(.+\)$ ]] || fail "--version printed \"$version\""
  rm -rf "$work/project"
  "$tool" init "$work/project" 2>/dev/null || fail "init failed"
  for arch in x86 x64; do
    "$tool" pack "$work/project/onesetup.toml" -o "$work/Setup-$arch.exe" --arch "$arch" --quiet || fail "pack --arch $arch failed"
    local shown
    shown="$("$tool" inspect "$work/Setup-$arch.exe")" || fail "inspect of the $arch installer failed: $shown"
    expect_in "$shown" "status: ok" "inspect $arch"
    expect_in "$shown" "arch: $arch" "inspect $arch"
    expect_in "$shown" "built_by: \"$version\"" "inspect $arch"
  done
}
