#!/usr/bin/env python3
"""Builds both firmware images once more, from a copy of the sources at
another path into a build tree at another path, with no compiler cache, and
checks that every shipped byte is the same as in the main build: the images,
the firmware files and the dependency expressions. The two builds share
neither the sources' path nor the tree's, so a byte that follows either path
(or the time, or the compiler cache) differs.

  reproducible_test.py --firmware-dir BUILD/firmware [--vendor-id N]
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# What the firmware sub-project reads.
SOURCES = ("cmake", "include", "platform", "silicon", "pei", "dxe", "firmware")
SHIPPED = {"pei": ("KorvanePeiDriver.efi", "KorvanePeiDriver.ffs", "KorvanePeiDriver.depex"),
           "dxe": ("KorvaneDxeDriver.efi", "KorvaneDxeDriver.ffs", "KorvaneDxeDriver.depex")}


def Build(source, tree, vendor_id):
    env = dict(os.environ, CCACHE_DISABLE="1")
    env.pop("CMAKE_CXX_COMPILER_LAUNCHER", None)
    for image in SHIPPED:
        toolchain = os.path.join(source, "firmware", "toolchain-%s.cmake" % ("ia32" if image == "pei" else "x64"))
        out = os.path.join(tree, image)
        steps = [["cmake", "-S", os.path.join(source, "firmware", "image"), "-B", out,
                  "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DKORVANE_IMAGE=" + image.upper(),
                  "-DKORVANE_BOARD_VENDOR_ID=" + vendor_id, "-DCMAKE_BUILD_TYPE=Release",
                  "-DKORVANE_PYTHON3=" + sys.executable],
                 ["cmake", "--build", out, "--target", "Korvane%sDriverFfs" % image.capitalize(), "-j2"]]
        for step in steps:
            result = subprocess.run(step, env=env, capture_output=True, text=True)
            if result.returncode:
                sys.exit("reproducible: %s failed:\n%s%s" % (" ".join(step), result.stdout[-3000:], result.stderr[-3000:]))


def Digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def Main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--firmware-dir", required=True, help="the main build's firmware directory")
    parser.add_argument("--vendor-id", default="0x4B56")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="korvane-repro-") as tmp:
        copy = os.path.join(tmp, "another", "checkout", "of", "the", "sources")
        for name in SOURCES:
            shutil.copytree(os.path.join(ROOT, name), os.path.join(copy, name),
                            ignore=shutil.ignore_patterns("__pycache__"))
        trees = {"main build": os.path.abspath(args.firmware_dir),
                 "clean build (other sources and tree paths)": os.path.join(tmp, "b", "deeper", "build-tree")}
        Build(copy, trees["clean build (other sources and tree paths)"], args.vendor_id)
        failed = False
        for image, names in SHIPPED.items():
            for name in names:
                digests = {label: Digest(os.path.join(tree, image, name)) for label, tree in trees.items()}
                same = len(set(digests.values())) == 1
                failed |= not same
                print("%-24s %s" % (name, "same in both builds: " + digests["main build"] if same else "DIFFERS"))
                if not same:
                    for label, digest in digests.items():
                        print("    %-36s %s" % (label, digest))
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(Main())
