# Shared by the benchmarks (sourced).

# A step that fails ends the benchmark under set -e; without a word it would
# look like a finished run. inherit_errexit makes a failure inside a command
# substitution end it too; -E carries the trap into functions and the
# command substitutions that run them.
set -E
shopt -s inherit_errexit
trap 'echo "${BASH_SOURCE[0]##*/}: line $LINENO: \"$BASH_COMMAND\" failed with exit code $?" >&2' ERR

# The best wall time in seconds of a command over RUNS runs (default 3); its
# output is thrown away.
best() {
  local b="" t0 t1 s
  for _ in $(seq "${runs:-${RUNS:-3}}"); do
    t0=$(date +%s.%N); "$@" > /dev/null; t1=$(date +%s.%N)
    s=$(echo "$t1 - $t0" | bc)
    if [ -z "$b" ] || [ "$(echo "$s < $b" | bc)" = 1 ]; then b=$s; fi
  done
  echo "$b"
}

# The generated application tree every benchmark shares: 5,000 files of
# mixed compressibility, made once in $1.
ensure_app_tree() {
  if [ ! -d "$1" ]; then
    echo "making the application tree ..." >&2
    python3 "$(dirname "${BASH_SOURCE[0]}")/make_app_tree.py" "$1" 5000 1000 60000 7
  fi
}
