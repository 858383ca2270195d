#!/usr/bin/env bash
# The window's answers with a large payload: the Wine table of ways to end a
# run in each of its phases (tests/wine/install, InstallEndedInEachPhase),
# with a large file of BIG_MIB (default 1536) instead of the 256 MiB that
# ctest uses, so that the payload is over 1.5 GB, its write takes seconds
# and the file at hand when cancelled is over 1 GiB. Each row prints the
# slowest answer to WM_NULL (ms) beside its outcome; ctest's own checks
# (under a second, exit 0, nothing left half done) decide pass or fail.
#
#   bench/window_answer_bench.sh [BUILD] [FILTER]
#
# BUILD (default build/) is a built tree whose Wine tests run; FILTER
# narrows the rows (a gtest pattern, default every row). ARCH=x86 runs the
# x86 stub's rows instead (X86PhaseAndWay: fewer, each start a minute under
# the i386 emulation), with BIG_MIB defaulting to 960, since an x86
# installer carries at most 1 GiB. The installer is
# made once per stub and size under BUILD/wine-work (about 1.6 GB; making
# it takes about 6 GB of memory for a moment).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
if [ "${ARCH:-x64}" = x86 ]; then
  filter=${2:-X86PhaseAndWay/InstallEndedInEachPhase.*}
  export ONESETUP_BIG_ENTRY_MIB=${BIG_MIB:-960}
else
  filter=${2:-PhaseAndWay/InstallEndedInEachPhase.*}
  export ONESETUP_BIG_ENTRY_MIB=${BIG_MIB:-1536}
fi

env_dir=$build/wine-env-bench
"$here/../tests/wine/wine-env" start "$env_dir" >&2
trap '"$here/../tests/wine/wine-env" stop "$env_dir"' EXIT
export ONESETUP_WINE_ENV=$env_dir

"$build/bin/install_wine_tests" --gtest_filter="$filter" 2>&1 |
  awk '/^\[ RUN/ {row = $4} /^slowest-answer/ {slow = $2} /^phase-reached/ {reached = $2}
       /^\[       OK|^\[  FAILED/ && row != "" {printf "%-60s %s  slowest %s ms  phase reached %s\n", row, $2, slow, reached; row = ""}
       /Failure$/ {print}'
