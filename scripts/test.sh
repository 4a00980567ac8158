#!/usr/bin/env bash
# Builds and runs every test, as a list of named stages (at the bottom), and
# ends with a table of the stages: wall time and result. Exit status 1 when
# a stage failed; the table and the last line name it.
#
# A stage is one line:
#
#   stage NAME cores|beside NEEDS COMMAND...
#
#   cores    the stage uses the machine's cores (a compile, a test run): it
#            runs alone, in list order
#   beside   the stage uses little of them (QEMU boots in virtual time, short
#            fuzz runs): it starts in the background at its place in the list
#            and runs beside the stages after it; its log is shown when it ends
#   NEEDS    stages (comma-separated) that must have passed, "-" for none;
#            a stage whose needs failed is skipped
#
# Each stage's output is kept in build/test-logs/NAME.log. Trees and their
# options: scripts/trees.sh. FUZZ_RUNS sets the executions of each fuzz
# target in the fuzz stage (FUZZ_DIFFERENTIAL_RUNS those of the differential
# target), FUZZ_SEED the fuzzer's random seed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/trees.sh
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

names=()
declare -A result seconds mode pid started
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# Collects a background stage that has ended (or waits for it).
finish() {  # name
  local name=$1
  [ -n "${pid[$name]:-}" ] || return 0
  wait "${pid[$name]}"
  pid[$name]=""
  result[$name]=$([ "$(cat "$logs/$name.rc")" = 0 ] && echo pass || echo FAIL)
  seconds[$name]=$(elapsed "${started[$name]}" "$(cat "$logs/$name.end")")
  echo "== $name (ran beside the others): ${result[$name]}, ${seconds[$name]} s"
  cat "$logs/$name.log"
}

# Shows the background stages that have ended since the last look.
collect() {
  local name
  for name in "${names[@]}"; do
    [ -n "${pid[$name]:-}" ] && [ -f "$logs/$name.end" ] && finish "$name"
  done
  return 0
}

stage() {  # name cores|beside needs command...
  local name=$1 how=$2 needs=$3
  shift 3
  names+=("$name")
  mode[$name]=$how
  collect
  local need
  for need in ${needs//,/ }; do
    [ "$need" = - ] && continue
    finish "$need"
    if [ "${result[$need]:-}" != pass ]; then
      result[$name]="skipped ($need did not pass)"
      seconds[$name]=0.0
      echo "== $name: skipped, $need did not pass"
      return 0
    fi
  done
  started[$name]=$(now)
  if [ "$how" = beside ]; then
    echo "== $name: started beside the next stages (log: $logs/$name.log)"
    (
      "$@" >"$logs/$name.log" 2>&1
      echo $? >"$logs/$name.rc"
      times >"$logs/$name.times"
      now >"$logs/$name.end"
    ) &
    pid[$name]=$!
  else
    echo "== $name"
    { "$@"; status=$?; times >"$logs/$name.times"; exit $status; } 2>&1 | tee "$logs/$name.log"
    local rc=${PIPESTATUS[0]}
    seconds[$name]=$(elapsed "${started[$name]}" "$(now)")
    result[$name]=$([ "$rc" = 0 ] && echo pass || echo FAIL)
  fi
}

# Processor time of a stage's commands (user + system, children included).
cpu() {  # name
  [ -f "$logs/$1.times" ] || { echo -; return; }
  tail -1 "$logs/$1.times" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
                                    printf "%.1f", t }'
}

# The tests of one or more trees through ctest, all cores: one ctest run
# over the trees (build/ctest-TREE-TREE, whose CTestTestfile.cmake names
# them), so the longest tests of every tree start first and no core waits
# for one tree's last test while the other tree's tests could run. The
# times of each run are kept there for the next one's order. The tests get a
# temporary folder of their own that must be empty when they end: tests
# leave nothing behind.
tests_in() {  # tree...
  local leaks=1 tmp rc left tree dir
  dir=build/ctest-$(IFS=-; echo "$*")
  mkdir -p "$dir"
  for tree in "$@"; do
    # The leak checker cannot stop the world under user-mode emulation;
    # leaks are checked by the 64-bit sanitizer run.
    [ "$tree" = ia32-san ] && ! korvane_runs_32bit && leaks=0
    echo "subdirs(\"$PWD/build/$tree\")"
  done >"$dir/CTestTestfile.cmake"
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvane-ctest-$(IFS=-; echo "$*").XXXXXX")
  (cd "$dir" && TMPDIR=$tmp ASAN_OPTIONS=detect_leaks=$leaks ctest --output-on-failure -j"$(nproc)")
  rc=$?
  left=$(cd "$tmp" && find . -mindepth 1 -maxdepth 2 | head -20)
  if [ -n "$left" ]; then
    echo "tests in build/$* left these behind in their temporary folder (expected nothing):"
    echo "$left" | sed 's/^/  /'
    rc=1
  fi
  rm -rf "$tmp"
  return $rc
}

# Every fuzz target replays all its seeds, then runs a fixed number of
# executions (FUZZ_RUNS, the seeds' included) from a fixed random seed
# (FUZZ_SEED) with no time limit: the same inputs on every run and under any
# load, so the stage's result does not depend on the machine. New inputs go
# to a folder emptied first (an earlier run's finds would change the start).
# The differential target boots every input twice, in the host build and in
# the images on emulated processors, from over 450 seeds (its own and four
# board targets' corpora): it runs to FUZZ_DIFFERENTIAL_RUNS executions.
fuzz_runs() {
  rm -rf build/fuzz-test-work
  local t targets=() rc=0
  while read -r t; do [ "$t" = differential ] || targets+=("$t"); done <build/san/tests/fuzz/targets.txt
  FUZZ_RUNS=${FUZZ_RUNS:-2000} FUZZ_SEED=${FUZZ_SEED:-1} FUZZ_WORK=build/fuzz-test-work \
    bash scripts/fuzz.sh 0 "${targets[@]}" || rc=1
  FUZZ_RUNS=${FUZZ_DIFFERENTIAL_RUNS:-600} FUZZ_SEED=${FUZZ_SEED:-1} FUZZ_WORK=build/fuzz-test-work \
    bash scripts/fuzz.sh 0 differential || rc=1
  return $rc
}

# Python as build/host found it (cmake/KorvanePython.cmake): the interpreter
# itself, not a launcher script on PATH that costs more than its start.
python_of_host() {
  local interpreter
  interpreter=$(sed -n 's/^KORVANE_PYTHON3:FILEPATH=//p' build/host/CMakeCache.txt 2>/dev/null)
  "${interpreter:-python3}" "$@"
}

# ---- The stages -------------------------------------------------------------
stage deps        cores  -          bash scripts/install-deps.sh
stage build-host  cores  deps       korvane_build host
# The shipped driver image inside OVMF on QEMU's q35 machine, two boots at a
# time; prints each scenario's expected and read values and the stage's time.
stage ovmf-dxe    beside build-host python_of_host firmware/rig/ovmf_scenarios.py --build-dir build/host
# The shipped pre-memory image in place inside OVMF's own PEI core.
stage ovmf-pei    beside build-host python_of_host firmware/rig-pei/pei_scenarios.py --build-dir build/host
stage build-san   cores  deps       korvane_build san
# Every fuzz target from its seeds, then a short run of each (one core); the
# differential target boots build/host's images.
stage fuzz        beside build-host,build-san fuzz_runs
stage build-ia32  cores  deps       korvane_build ia32-san pei_tests fuzz_register_access_ia32 fuzz_card_identity_ia32
# build/host's and build/san's tests in one ctest run (build/san's image
# engine tests boot build/host's images).
stage test        cores  build-host,build-san tests_in host san
stage test-ia32   cores  build-ia32 tests_in ia32-san
# -----------------------------------------------------------------------------

for name in "${names[@]}"; do finish "$name"; done
echo
printf '%-14s %9s %9s  %s\n' stage "wall (s)" "cpu (s)" result
failed=()
for name in "${names[@]}"; do
  printf '%-14s %9s %9s  %s\n' "$name" "${seconds[$name]}" "$(cpu "$name")" "${result[$name]}"
  [ "${result[$name]}" = pass ] || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "test.sh: stages that did not pass: ${failed[*]}"
  exit 1
fi
echo "test.sh: every stage passed"
