#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, in build/fuzz) and runs each for SECONDS
# (default 60) from its seed corpus, then prints per target: executions,
# executions per second, coverage (edges) and findings. Exit status 1 when a
# target found something: the input is kept under build/fuzz-findings/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Targets: card_config vpd_reader mac_hook slot_records setup_link
# register_access board_file (default: all). New inputs a run finds go to
# build/fuzz-work/TARGET, never into the checked-in corpus; merge the useful
# ones with `fuzz_TARGET -merge=1 tests/fuzz/corpus/TARGET build/fuzz-work/TARGET`.
# FUZZ_RUNS=N ends each target after N executions instead (the long run:
# FUZZ_RUNS=10000000 scripts/fuzz.sh 86400 TARGET).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(card_config vpd_reader mac_hook slot_records setup_link register_access board_file)
case "$seconds" in ''|*[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, got \"$seconds\"" >&2; exit 2 ;; esac

bash scripts/install-deps.sh
jobs=${FUZZ_BUILD_JOBS:-$(nproc)}
mkdir -p build
if [ ! -f build/fuzz/CMakeCache.txt ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON -DKORVANE_BUILD_FIRMWARE=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >build/fuzz.configure.log 2>&1 ||
    { cat build/fuzz.configure.log; exit 1; }
fi
cmake --build build/fuzz -j"$jobs" --target "${targets[@]/#/fuzz_}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
status=0
summary=()
for t in "${targets[@]}"; do
  work=build/fuzz-work/$t findings=build/fuzz-findings/$t log=build/fuzz-work/$t.log
  mkdir -p "$work" "$findings"
  dict=()
  [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="tests/fuzz/$t.dict")
  echo "== fuzz_$t: ${seconds} s"
  set +e
  build/fuzz/tests/fuzz/fuzz_$t "$work" "tests/fuzz/corpus/$t" "${dict[@]}" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs=$FUZZ_RUNS} \
    -max_len=8192 -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  found=0
  if [ $rc -ne 0 ]; then
    status=1 found=1
    echo "   FINDING (exit $rc); the run's log: $log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|korvane (sim|fuzz):|.*runtime error)' "$log" | head -5 | sed 's/^/   /'
  fi
  summary+=("$(printf '%-16s %12s %10s %8s %9s' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$found")")
done
echo
printf '%-16s %12s %10s %8s %9s\n' target executions exec/s edges findings
printf '%s\n' "${summary[@]}"
exit $status
