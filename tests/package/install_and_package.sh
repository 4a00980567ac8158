#!/bin/bash
# korvane-sim installed and packaged: `cmake --install` into a temporary
# prefix, the prefix then moved elsewhere, and the Debian package made by
# cpack unpacked with dpkg-deb -x (no system-wide install). Each copy runs
# `korvane-sim run` and `korvane-sim sweep --engine image` with the images
# it carries, found relative to itself.
# usage: install_and_package.sh BUILD_DIR
set -euo pipefail
Build=$(cd "$1" && pwd)
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
cd "$Work"  # nothing of the build tree is reachable from the working folder

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the copy under Root: a report of the default board, a boot of an
# example board with the shipped images, and the whole sweep with them.
check_copy() {
  local Root=$1 What=$2 Sim="$1/bin/korvane-sim"
  [ -x "$Sim" ] || fail "$What: no $Sim"
  for File in share/korvane-sim/firmware/KorvanePeiDriver.efi share/korvane-sim/firmware/KorvaneDxeDriver.efi \
              share/korvane-sim/examples/default.json share/doc/korvane-sim/README.md \
              share/doc/korvane-sim/board-file.md; do
    [ -f "$Root/$File" ] || fail "$What: $File missing"
  done
  "$Sim" run > run.txt || fail "$What: korvane-sim run exited $?"
  grep -q '^Korvane board "default"' run.txt || fail "$What: run printed no report"
  "$Sim" run "$Root/share/korvane-sim/examples/rev7-link-retries.json" --engine image > image.txt ||
    fail "$What: run --engine image exited $?"
  grep -q 'Stack used in the images' image.txt || fail "$What: run --engine image booted no image"
  "$Sim" sweep --engine image > sweep.txt 2> sweep.err || fail "$What: sweep --engine image exited $?: $(cat sweep.err)"
  grep -q 'distinct outcomes over 2048 boots' sweep.txt || fail "$What: sweep printed no outcome count"
  # The host build and the images agree from the installed copy too.
  "$Sim" run --engine both > /dev/null || fail "$What: run --engine both exited $?"
  echo "ok: $What"
}

# Installed into one prefix, then moved: nothing points back to either.
cmake --install "$Build" --prefix "$Work/prefix" > install.log
mv "$Work/prefix" "$Work/moved"
check_copy "$Work/moved" "cmake --install, prefix moved"
# Without the images it carries the copy uses no others (a build folder
# compiled into the program would be found): it names where it looked.
rm "$Work"/moved/share/korvane-sim/firmware/*.efi
if "$Work/moved/bin/korvane-sim" run --engine image > /dev/null 2> missing.err; then
  fail "run --engine image found images the copy does not carry"
fi
grep -q "KorvanePeiDriver.efi: not found beside korvane-sim ($Work/moved/bin/../share/korvane-sim/firmware/" missing.err ||
  fail "the message names no place: $(cat missing.err)"
# An image named on the command line is the one judged, even where the
# other one is not at hand.
echo text > "$Work/not-an-image.efi"
"$Work/moved/bin/korvane-sim" run --engine image --pei-image "$Work/not-an-image.efi" > /dev/null 2> named.err && fail "a text file taken as an image"
grep -q "^korvane-sim: $Work/not-an-image.efi: no MZ header" named.err || fail "the named image is not the one reported: $(cat named.err)"
echo "ok: a copy without images says where it looked"

# The Debian package, unpacked.
cpack --config "$Build/CPackConfig.cmake" -B "$Work/package" > cpack.log || { cat cpack.log; fail "cpack"; }
Deb=$(ls "$Work"/package/korvane-sim_*.deb)
dpkg-deb -f "$Deb" Package Depends | grep -q '^Depends: .*libunicorn2' || fail "package names no libunicorn2 dependency"
dpkg-deb -x "$Deb" "$Work/unpacked"
check_copy "$Work/unpacked/usr" "Debian package unpacked"
