#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer: the sanitizer tree build/san, which also runs
# the host tests) and runs each for SECONDS (default 60) from its seed corpus,
# then prints per target: executions, executions per second, coverage (edges)
# and findings. Exit status 1 when a target found something: the input is
# kept under build/fuzz-findings/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Targets: those listed in tests/fuzz/CMakeLists.txt (default: every 64-bit
# one). TARGET_ia32 is the IA-32 build of a pre-memory target (built in
# build/ia32-san, run from TARGET's corpus); `differential` boots the
# firmware images of build/host (built first) and starts from the board
# targets' corpora besides its own. New
# inputs a run finds go to build/fuzz-work/TARGET, never into the checked-in
# corpus; merge the useful ones with
# `build/san/tests/fuzz/fuzz_TARGET -merge=1 tests/fuzz/corpus/TARGET build/fuzz-work/TARGET`.
# FUZZ_RUNS=N ends each target after N executions instead (the long run:
# FUZZ_RUNS=10000000 scripts/fuzz.sh 86400 TARGET); FUZZ_SEED=S fixes the
# fuzzer's random seed and the process's addresses (no address-space
# randomisation: the modules' paths, and so the coverage that steers the
# fuzzer, can depend on where a buffer lies) and stops the fuzzer re-reading
# its corpus folder on a timer. With both and SECONDS 0 (no time limit) a
# run does the same executions on every machine and under any load: the
# seeds, then the same mutations (how the test command runs it).
# FUZZ_WORK=DIR puts the new inputs under DIR/TARGET instead of
# build/fuzz-work/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, got \"$seconds\"" >&2; exit 2 ;; esac

bash scripts/install-deps.sh
source scripts/trees.sh
KORVANE_BUILD_JOBS=${FUZZ_BUILD_JOBS:-${KORVANE_BUILD_JOBS:-$(nproc)}}
korvane_configure san
if [ ${#targets[@]} -eq 0 ]; then
  # The list is written when the tree is configured.
  [ -f build/san/tests/fuzz/targets.txt ] || cmake build/san >/dev/null
  mapfile -t targets <build/san/tests/fuzz/targets.txt
fi
san=() ia32=()
for t in "${targets[@]}"; do
  case $t in
    *_ia32) ia32+=("fuzz_$t") ;;
    *) san+=("fuzz_$t") ;;
  esac
  if [ "$t" = differential ]; then korvane_build host firmware_pei firmware_dxe; fi
done
[ ${#san[@]} -eq 0 ] || korvane_build san "${san[@]}"
[ ${#ia32[@]} -eq 0 ] || korvane_build ia32-san "${ia32[@]}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A quarantine of freed memory of 32 MiB, not AddressSanitizer's 256: every
# input's boot allocates afresh, and memory that is never reused costs a page
# fault and a fill per allocation (half the time of a board target). A use
# after free within an input is still caught: a boot frees far less.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=32}
status=0
summary=()
for t in "${targets[@]}"; do
  work=${FUZZ_WORK:-build/fuzz-work}/$t findings=build/fuzz-findings/$t log=${FUZZ_WORK:-build/fuzz-work}/$t.log
  mkdir -p "$work" "$findings"
  run=(build/san/tests/fuzz/fuzz_$t) corpora=("tests/fuzz/corpus/$t")
  case $t in
    *_ia32)
      # The corpus as a list of files: a 32-bit program under user-mode
      # emulation cannot list a folder; nor can its leak checker stop it.
      run=(build/ia32-san/tests/fuzz/fuzz_$t)
      corpora=(-seed_inputs="$(find "tests/fuzz/corpus/${t%_ia32}" -type f | LC_ALL=C sort | paste -sd,)")
      korvane_runs_32bit || run=(env ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=32 "$(command -v qemu-i386)" "${run[@]}") ;;
    differential)
      corpora+=(tests/fuzz/corpus/{card_config,mac_hook,slot_records,setup_link}) ;;
  esac
  dict=() fixed=()
  [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="tests/fuzz/$t.dict")
  if [ -n "${FUZZ_SEED:-}" ]; then
    fixed=(-seed="$FUZZ_SEED" -reload=0)
    run=(setarch "$(uname -m)" -R "${run[@]}")
  fi
  limit="$seconds s"; [ "$seconds" = 0 ] && limit="no time limit"
  echo "== fuzz_$t: ${FUZZ_RUNS:+$FUZZ_RUNS runs, }$limit${FUZZ_SEED:+, seed $FUZZ_SEED}"
  set +e
  "${run[@]}" "$work" "${corpora[@]}" "${dict[@]}" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs=$FUZZ_RUNS} "${fixed[@]}" \
    -max_len=8192 -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  found=0
  if [ $rc -ne 0 ]; then
    status=1 found=1
    echo "   FINDING (exit $rc); the run's log: $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|korvane (sim|fuzz):|.*runtime error)' "$log" | head -5 | sed 's/^/   /' || true
  fi
  summary+=("$(printf '%-16s %12s %10s %8s %9s' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$found")")
done
echo
printf '%-16s %12s %10s %8s %9s\n' target executions exec/s edges findings
printf '%s\n' "${summary[@]}"
exit $status
