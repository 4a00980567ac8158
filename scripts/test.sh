#!/usr/bin/env bash
# Builds and runs every test: the x86-64 host build with the firmware images
# and their checks, then the host tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer as a 64-bit and as a 32-bit process.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

configure() {  # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
}

mkdir -p build
configure build/host
cmake --build build/host -j"$jobs"
configure build/host-san -DKORVANE_BUILD_FIRMWARE=OFF -DKORVANE_SANITIZE=ON
cmake --build build/host-san -j"$jobs"
# Some kernels run no 32-bit process natively; there the 32-bit tests run
# under user-mode emulation of IA-32, still as 32-bit processes.
emulator=()
probe=build/ia32-probe
printf 'int main(void){return 0;}\n' > "$probe.c"
gcc -m32 "$probe.c" -o "$probe"
if ! "$probe" 2>/dev/null; then
  echo "32-bit programs do not run natively here: using qemu-i386"
  emulator=(-DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v qemu-i386)")
fi
configure build/ia32-san -DKORVANE_BUILD_FIRMWARE=OFF -DKORVANE_SANITIZE=ON \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 "${emulator[@]}"
cmake --build build/ia32-san -j"$jobs"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for dir in build/ia32-san build/host-san build/host; do
  echo "== tests in $dir"
  # The leak checker cannot stop the world under user-mode emulation; leaks
  # are checked by the 64-bit sanitizer run.
  leaks=1
  [ "$dir" = build/ia32-san ] && [ ${#emulator[@]} -gt 0 ] && leaks=0
  (cd "$dir" && ASAN_OPTIONS=detect_leaks=$leaks ctest --output-on-failure -j"$jobs") || status=1
done
# The shipped driver image inside OVMF on QEMU's q35 machine, two boots at a
# time; prints each scenario's expected and read values and the stage's time.
echo "== driver image in OVMF (QEMU q35)"
python3 firmware/rig/ovmf_scenarios.py --build-dir build/host || status=1
# The shipped pre-memory image in place inside OVMF's own PEI core.
echo "== pre-memory image in OVMF's PEI core (QEMU q35)"
python3 firmware/rig-pei/pei_scenarios.py --build-dir build/host || status=1
# The fuzz targets (their own clang build): every seed and regression input,
# then a short run of each target.
echo "== fuzz targets"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-8}" || status=1
exit $status
