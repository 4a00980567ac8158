#!/usr/bin/env bash
# The main job: builds both firmware images and the simulator, shows the
# images, then boots the embedded default board in korvane-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# build/host with the test command's options (scripts/trees.sh): the test
# command then finds the tree built, and this job compiles no test program.
source scripts/trees.sh
korvane_configure host
cmake --build build/host -j"$(nproc)" >build/host.build.log 2>&1 || { tail -50 build/host.build.log; exit 1; }
build/host/firmware/korvane-pecheck --machine i386 --entry KorvanePeiEntry \
  --map build/host/firmware/pei/KorvanePeiDriver.map --no-writable build/host/firmware/pei/KorvanePeiDriver.efi
build/host/firmware/korvane-pecheck --machine x64 --entry KorvaneDxeEntry \
  --map build/host/firmware/dxe/KorvaneDxeDriver.map build/host/firmware/dxe/KorvaneDxeDriver.efi
# The shipped bytes: the same from every clean build of the same sources.
echo
echo "SHA-256 of the shipped images and firmware files:"
(cd build/host/firmware && sha256sum pei/KorvanePeiDriver.efi pei/KorvanePeiDriver.ffs \
  dxe/KorvaneDxeDriver.efi dxe/KorvaneDxeDriver.ffs)
if [ -x build/host/tools/korvane-sim ]; then
  echo
  build/host/tools/korvane-sim run "$@"
fi
