#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine.
set -euo pipefail
packages=(cmake make ccache g++ g++-multilib clang lld llvm libgtest-dev libgmock-dev googletest
          libbenchmark-dev nlohmann-json3-dev python3 qemu-user
          # both images inside OVMF on QEMU q35 (firmware/rig, firmware/rig-pei;
          # the pre-memory stage also uses its simulated BMC on KCS)
          qemu-system-x86 ovmf
          # the image engine of korvane-sim (sim/engine)
          libunicorn-dev pkg-config

          # libFuzzer for the fuzz targets (tests/fuzz)
          libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
