#!/usr/bin/env python3
"""Tests of the footprint analyser: small IA-32 and x86-64 images built here
with the firmware toolchain, whose stack use is known, and the budget check's
message when a figure crosses its budget."""
import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import footprint  # noqa: E402

CLANG = shutil.which("clang++") or shutil.which("clang++-14")
LLD_LINK = shutil.which("lld-link") or shutil.which("lld-link-14")

# Fixed frames through volatile locals the optimiser must keep; the calls
# are kept out of line so each function has its own frame.
FIXTURE = r"""
#define NOINLINE __attribute__((noinline))
typedef unsigned long long u64;
extern "C" {
NOINLINE int Leaf(int A, int B, int C) {
  volatile char Buffer[40];
  Buffer[A & 31] = (char)B;
  return Buffer[C & 31];
}
NOINLINE int Middle(int A) { return Leaf(A, A + 1, A + 2) + 1; }
#ifdef RECURSION
NOINLINE int Down(int A) { return A == 0 ? 0 : Down(A - 1) + Leaf(A, A, A); }
#endif
#ifdef DYNAMIC
NOINLINE int Sized(int N) {
  volatile char *P = (volatile char *)__builtin_alloca(N);
  P[0] = 1;
  return P[N - 1];
}
#endif
int Entry(int A) {
  int R = Middle(A);
#ifdef RECURSION
  R += Down(A);
#endif
#ifdef DYNAMIC
  R += Sized(A);
#endif
  return R;
}
}
"""


def build(directory, triple, defines=()):
    source = os.path.join(directory, "fixture.cpp")
    with open(source, "w") as f:
        f.write(FIXTURE)
    obj = os.path.join(directory, "fixture.obj")
    subprocess.run([CLANG, f"--target={triple}", "-Oz", "-ffreestanding", "-nostdinc", "-fno-exceptions",
                    "-fno-stack-protector", "-mno-stack-arg-probe", "-mno-red-zone", "-c", source, "-o", obj]
                   + [f"-D{d}" for d in defines], check=True)
    efi = os.path.join(directory, "Fixture.efi")
    mapfile = os.path.join(directory, "Fixture.map")
    subprocess.run([LLD_LINK, "/nodefaultlib", "/subsystem:efi_boot_service_driver", "/entry:Entry",
                    f"/out:{efi}", f"/map:{mapfile}", obj], check=True, capture_output=True)
    return efi, mapfile


def analyse(efi, mapfile):
    image = footprint.PeImage(efi)
    symbols, _ = footprint.read_map(mapfile, image)
    analyzer = footprint.Analyzer(image, symbols, footprint.objdump_tool())
    analyzer.run()
    return {f.name: f for f in analyzer.functions.values()}, analyzer


@unittest.skipUnless(CLANG and LLD_LINK, "clang and lld-link are needed to build the fixture images")
class StackWalk(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="footprint-test-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_call_chain_adds_frames_return_addresses_and_pushed_arguments(self):
        for triple, word in (("i686-unknown-windows", 4), ("x86_64-unknown-windows", 8)):
            with self.subTest(triple=triple):
                functions, analyzer = analyse(*build(self.dir, triple))
                leaf, middle, entry = functions["Leaf"], functions["Middle"], functions["Entry"]
                self.assertGreaterEqual(leaf.frame, 40)
                # Middle's worst point is inside Leaf: its own depth at the
                # call (pushed arguments on IA-32), the return address, Leaf.
                offset = middle.calls[leaf.rva]
                if word == 4:
                    self.assertGreaterEqual(offset, 12, "three pushed arguments")
                self.assertEqual(middle.frame, offset + word + leaf.frame)
                # Entry ends in a jump to Middle: Middle runs on Entry's
                # frame, which is gone by then.
                self.assertEqual(entry.tail_calls, {middle.rva: 0})
                self.assertEqual(entry.frame, middle.frame)
                self.assertEqual(analyzer.path(entry), ["Entry", "Middle", "Leaf"])

    def test_recursion_is_an_error(self):
        with self.assertRaisesRegex(footprint.AnalysisError, r"recursion: Down -> Down"):
            analyse(*build(self.dir, "i686-unknown-windows", ["RECURSION"]))

    def test_dynamic_stack_is_an_error(self):
        with self.assertRaisesRegex(footprint.AnalysisError, r"Sized: dynamic stack"):
            analyse(*build(self.dir, "i686-unknown-windows", ["DYNAMIC"]))


class BudgetMessage(unittest.TestCase):
    def result(self, size, function_size, frame):
        return {"image": "Test.efi", "size": size,
                "sections": [{"name": ".text", "size": size - 512}, {"name": "headers", "size": 512}],
                "functions": {"Grows": function_size, "Stays": 100}, "objects": {"Table": 32},
                "frames": {"Root": 16, "Grows": frame},
                "roots": [{"kind": "hook slot 7", "function": "Root", "stack": 16 + 4 + frame,
                           "path": ["Root", "Grows"]}]}

    def check(self, now, before, budgets):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            passed = footprint.check({"pei": now}, footprint.compact({"pei": before}), {"pei": budgets})
        return passed, out.getvalue()

    def test_image_over_budget_names_what_grew(self):
        passed, text = self.check(self.result(1200, 300, 8), self.result(1000, 100, 8), (1024, 512))
        self.assertFalse(passed)
        self.assertIn("Test.efi is 1200 bytes, over its budget of 1024", text)
        self.assertIn("Grows +200 (100 -> 300)", text)
        self.assertIn(".text +200", text)
        self.assertNotIn("Stays", text)

    def test_stack_over_budget_names_the_path_and_the_frame_that_grew(self):
        passed, text = self.check(self.result(1000, 100, 600), self.result(1000, 100, 8), (1024, 512))
        self.assertFalse(passed)
        self.assertIn("hook slot 7 Root needs 620 bytes of stack, over the budget of 512", text)
        self.assertIn("path: Root -> Grows", text)
        self.assertIn("Grows +592 (8 -> 600)", text)

    def test_within_budget_passes(self):
        passed, _ = self.check(self.result(1000, 100, 8), self.result(1000, 100, 8), (1024, 512))
        self.assertTrue(passed)


if __name__ == "__main__":
    unittest.main()
