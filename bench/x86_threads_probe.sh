#!/usr/bin/env bash
# The i386 emulation and threads: bench/x86_threads_probe.cpp built for x86
# and x64 and run under Wine in each of its modes. On the machine these
# notes were made on (qemu-i386 7.2, Debian 12, Wine 8.0) every x64 run
# ends after its rounds, while every x86 run stops in its first round,
# with "qemu: uncaught target signal 11" and exit code 0 or hung: the ways
# the x86 installer stopped with a worker.
#
#   bench/x86_threads_probe.sh [WORKDIR]
#   TRACE=1 bench/x86_threads_probe.sh [WORKDIR]   also keeps Wine's +seh,+thread,+process
#                                                 trace of each run (WORKDIR/ARCH-MODE.trace)
#
# A Wine environment is started for the run unless ONESETUP_WINE_ENV names
# a running one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-/tmp/onesetup-x86-probe}
mkdir -p "$work" && work=$(cd "$work" && pwd)
if [ -z "${ONESETUP_WINE_ENV:-}" ]; then
  ONESETUP_WINE_ENV=$work/wine-env
  "$here/../tests/wine/wine-env" start "$ONESETUP_WINE_ENV" >&2
  trap '"$here/../tests/wine/wine-env" stop "$ONESETUP_WINE_ENV"' EXIT
fi
set -a; . "$ONESETUP_WINE_ENV/env"; set +a
i686-w64-mingw32-g++ -Os -static -o "$work/probe-x86.exe" "$here/x86_threads_probe.cpp"
x86_64-w64-mingw32-g++ -Os -static -o "$work/probe-x64.exe" "$here/x86_threads_probe.cpp"
for arch in x64 x86; do
  for mode in event cv cv-once; do
    log=$work/$arch-$mode.log
    rm -f "$log"
    set +e
    if [ -n "${TRACE:-}" ]; then export WINEDEBUG=+seh,+thread,+process; fi
    timeout 300 /usr/lib/wine/wine64 "Z:${work//\//\\}\\probe-$arch.exe" "$mode" "Z:${log//\//\\}" > /dev/null 2> "$work/err.txt"
    rc=$?
    set -e
    if [ -n "${TRACE:-}" ]; then
      cp "$work/err.txt" "$work/$arch-$mode.trace"
      err="(trace: $work/$arch-$mode.trace)"
    else
      err=$(grep -a -v ':\(err\|fixme\|warn\):' "$work/err.txt" | tr '\n' ' ' || true)
    fi
    printf '%-4s %-8s exit %-3s last: %-28s %s\n' "$arch" "$mode" "$rc" "$(tail -n 1 "$log" 2>/dev/null | cut -d' ' -f2-)" "$err"
  done
done
