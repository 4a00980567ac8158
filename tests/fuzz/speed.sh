#!/usr/bin/env bash
# Executions per second of fuzz targets built two ways, side by side on the
# same machine: each target of each build fuzzes for SECONDS from its
# checked-in corpus (new inputs are thrown away), the builds taking turns,
# ROUNDS times, so both see the same load. Prints per target and build the
# median of the rounds of two figures: executions per second of processor
# time the fuzzer used (what a free core gives, whatever else runs), and in
# brackets executions per second of wall time as libFuzzer reports them
# (what the machine's load left).
#
#   tests/fuzz/speed.sh BEFORE_DIR AFTER_DIR [SECONDS [ROUNDS [TARGET...]]]
#
# BEFORE_DIR and AFTER_DIR hold executables fuzz_TARGET (for instance a copy
# of build/san/tests/fuzz from an earlier commit, and build/san/tests/fuzz).
set -euo pipefail
cd "$(dirname "$0")/../.."
before=$1 after=$2 seconds=${3:-20} rounds=${4:-3}
shift $(( $# < 4 ? $# : 4 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(card_config mac_hook slot_records setup_link board_file)
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-fuzz-speed-XXXXXX")
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Each build with the sanitizer options scripts/fuzz.sh ran it with.
BEFORE_ASAN_OPTIONS=${BEFORE_ASAN_OPTIONS:-detect_leaks=1}
AFTER_ASAN_OPTIONS=${AFTER_ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=32}

rate() {  # fuzzer target asan-options
  local dict=() new=$work/new
  export ASAN_OPTIONS=$3
  rm -rf "$new"; mkdir -p "$new"
  [ -f "tests/fuzz/$2.dict" ] && dict=(-dict="tests/fuzz/$2.dict")
  local TIMEFORMAT='%U %S' cpu execs wall
  # (A command substitution does not stop the script on its own: a run
  # that fails or prints no figures ends it here, with the run's log.)
  cpu=$( { time "$1" "$new" "tests/fuzz/corpus/$2" "${dict[@]}" -seed=1 -max_total_time="$seconds" -max_len=8192 \
    -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 >"$work/log" 2>&1; } 2>&1 ) || {
    cat "$work/log" >&2
    echo "speed.sh: $1 stopped before the end of its run" >&2
    return 1
  }
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  [ -n "$execs" ] || { cat "$work/log" >&2; echo "speed.sh: $1 printed no figures" >&2; return 1; }
  wall=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
  echo "$cpu $execs" | awk -v wall="$wall" '{ printf "%d/%d", $3 / ($1 + $2), wall }'
}

printf '%-14s %-34s %-34s\n' target "before: exec per cpu s/wall s" "after: exec per cpu s/wall s"
for t in "${targets[@]}"; do
  b=() a=()
  for ((r = 0; r < rounds; r++)); do
    v=$(rate "$before/fuzz_$t" "$t" "$BEFORE_ASAN_OPTIONS") || exit 1
    b+=("$v")
    v=$(rate "$after/fuzz_$t" "$t" "$AFTER_ASAN_OPTIONS") || exit 1
    a+=("$v")
  done
  median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
  printf '%-14s %-34s %-34s\n' "$t" "$(median "${b[@]}") (${b[*]})" "$(median "${a[@]}") (${a[*]})"
done
