#!/usr/bin/env bash
# Builds the two firmware images and writes their footprint report:
# docs/footprint.md (sizes, largest functions, worst stack paths) and
# docs/footprint.json (the figures the budget test names growth against).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build
cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/host.configure.log 2>&1 ||
  { cat build/host.configure.log; exit 1; }
cmake --build build/host --target firmware -j"$(nproc)"
python3 firmware/footprint.py report --pei-dir build/host/firmware/pei --dxe-dir build/host/firmware/dxe \
  --markdown docs/footprint.md --json docs/footprint.json
echo "wrote docs/footprint.md and docs/footprint.json"
