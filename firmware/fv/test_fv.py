#!/usr/bin/env python3
"""Tests of the volume tool against Debian's OVMF flash image and the built
firmware files; every written image is read back by the independent reader
(fvcheck.py).

  test_fv.py --firmware-dir BUILD/firmware [unittest arguments]
"""
import argparse
import contextlib
import hashlib
import io
import json
import lzma
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fvcheck  # noqa: E402  the independent reader
import flash  # noqa: E402  the writer's volumes, for the a priori placement
import fvtool  # noqa: E402

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
TOOL = os.path.join(HERE, "fvtool.py")
READER = os.path.join(HERE, "fvcheck.py")
PEI_APRIORI = "1B45CC0A-156A-428A-AF62-49864DA0E6E6"
PCD_PEIM = "9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50"
TCG2_CONFIG_PEI = "8AD3148F-945F-46B4-8ACD-71469EA73945"
TOKEN_PPI = "06E81C58-4AD7-44BC-8390-F10265F72480"
TOKEN_PROTOCOL = "11B34006-D85B-4D0A-A290-D5A571310EF7"
FIRMWARE = None  # set from the command line


def Bytes(path):
    with open(path, "rb") as f:
        return f.read()


def Run(*args):
    """A program on its own command line, in a process of its own."""
    return subprocess.run([sys.executable] + [str(a) for a in args], capture_output=True, text=True)


def InProcess(main, *args):
    """A program's main function on an argument list, in this process:
    (exit status, standard output, standard error). The command lines
    themselves run in processes of their own in the cases that use Run,
    in the build (mkffs) and in both OVMF rigs (mkfv, mkffs, flash, list,
    rebase)."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = main([str(a) for a in args])
    return status, out.getvalue(), err.getvalue()


def Tool(*args):
    status, out, err = InProcess(fvtool.Main, *args)
    if status:
        raise AssertionError("fvtool %s failed: %s" % (" ".join(map(str, args)), err))
    return out


class Decompressions:
    """The lzma module as one of the two programs sees it, but each distinct
    compressed input decompressed once per test run: the tests open OVMF's
    image and the images they write dozens of times, about 0.25 s of
    processor time each. The writer and the reader keep one of their own,
    so neither reads the other's output; an input that fails to decompress
    is tried again each time."""

    KEPT = 4  # inputs remembered, the least recently used dropped first

    def __init__(self):
        self.done = {}

    def __getattr__(self, name):
        return getattr(lzma, name)

    def decompress(self, data, *args, **options):
        key = (bytes(data), args, tuple(sorted(options.items())))
        plain = self.done.pop(key, None)
        if plain is None:
            plain = lzma.decompress(data, *args, **options)
            if len(self.done) == self.KEPT:
                del self.done[next(iter(self.done))]
        self.done[key] = plain  # the most recently used last
        return plain


flash.lzma = Decompressions()  # the writer, through fvtool
fvcheck.lzma = Decompressions()  # the independent reader


def Read(path, *options):
    """The reader's listing of a flash image or firmware file: (volumes, faults)."""
    reader = fvcheck.Reader()
    blob = Bytes(path)
    if "--ffs" in options:
        listing = {"path": path, "length": len(blob), "files": []}
        reader.volumes.append(listing)
        reader.File(blob, 0, len(blob), 0, path, listing, set(), placed=False)
    else:
        reader.Volume(blob[:struct.unpack_from("<Q", blob, 0x20)[0]], path)
    return reader.volumes, reader.faults


def Built(name):
    return os.path.join(FIRMWARE, "pei" if "Pei" in name else "dxe", name)


def Sections(ffs_bytes):
    """(type, data) of each section of a firmware file, and the data offsets."""
    out, at, data = [], 0, ffs_bytes[24:]
    while at < len(data):
        size = int.from_bytes(data[at:at + 3], "little")
        out.append((data[at + 3], data[at + 4:at + size], at + 4))
        at = (at + size + 3) & ~3
    return out


def Guid(text):
    return uuid.UUID(text).bytes_le


def ImageBase(pe_bytes):
    pe = struct.unpack_from("<I", pe_bytes, 0x3C)[0]
    magic = struct.unpack_from("<H", pe_bytes, pe + 24)[0]
    return struct.unpack_from("<I", pe_bytes, pe + 52)[0] if magic == 0x10B else \
        struct.unpack_from("<Q", pe_bytes, pe + 48)[0]


class FirmwareFiles(unittest.TestCase):
    """The two .ffs files the build writes, read section by section."""

    CASES = [
        # name, file type, depex section type, depex expression
        ("KorvanePeiDriver", 0x06, 0x1B, b"\x02" + Guid(TOKEN_PPI) + b"\x08"),
        ("KorvaneDxeDriver", 0x07, 0x13, b"\x02" + Guid(TOKEN_PROTOCOL) + b"\x08"),
    ]

    def test_sections_depex_alignment_and_name(self):
        for name, file_type, depex_type, depex in self.CASES:
            with self.subTest(name):
                data = Bytes(Built(name + ".ffs"))
                self.assertEqual(data[18], file_type)
                self.assertEqual(int.from_bytes(data[20:23], "little"), len(data))
                sections = Sections(data)
                kinds = [kind for kind, _, _ in sections]
                self.assertEqual(kinds[0], depex_type)
                self.assertEqual(sections[0][1], depex)
                self.assertEqual(kinds[-2:], [0x10, 0x15])
                self.assertTrue(set(kinds[1:-2]) <= {0x19}, kinds)  # only raw pad sections between
                self.assertEqual(sections[-1][1], (name + "\0").encode("utf-16-le"))
                # The image inside equals the built image, at its section
                # alignment within a file aligned at least as much.
                image, image_at = sections[-2][1], sections[-2][2]
                self.assertEqual(image, Bytes(Built(name + ".efi")))
                self.assertEqual(image_at % 32, 0)
                self.assertGreaterEqual(fvcheck.ALIGN[(data[19] >> 3) & 7], 32)
                self.assertEqual(Bytes(Built(name + ".depex")), depex)
                volumes, faults = Read(Built(name + ".ffs"), "--ffs")
                self.assertEqual(faults, [])
                self.assertEqual(volumes[0]["files"][0]["name"], name)

    def test_module_description_lists_what_the_build_wrote(self):
        for name, _, _, _ in self.CASES:
            with self.subTest(name):
                text = Bytes(Built(name + ".inf")).decode()
                guid = [line.split("=")[1].strip() for line in text.splitlines() if "FILE_GUID" in line][0]
                ffs = Bytes(Built(name + ".ffs"))
                self.assertEqual(ffs[0:16], Guid(guid))
                for entry in ("PE32|%s.efi|*" % name, "_DEPEX|%s.depex|*" % name):
                    self.assertIn(entry, text)


class Rebase(unittest.TestCase):
    """The tool's rebase against the linker's output for the same base."""

    def test_rebase_equals_the_linker_at_that_base(self):
        for name in ("KorvanePeiDriver", "KorvaneDxeDriver"):
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                linked = Bytes(Built(name + "LinkedAtBase.efi"))
                original = Bytes(Built(name + ".efi"))
                self.assertNotEqual(linked, original)
                out = os.path.join(tmp, "rebased.efi")
                Tool("rebase", "--base", hex(ImageBase(linked)), Built(name + ".efi"), out)
                self.assertEqual(Bytes(out), linked)
                back = os.path.join(tmp, "back.efi")
                Tool("rebase", "--base", hex(ImageBase(original)), out, back)
                self.assertEqual(Bytes(back), original)

    def test_refused_bases(self):
        for base, field in (("0x845210", "section alignment"), ("0x100000000", "image base")):
            with self.subTest(base), tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "out.efi")
                result = Run(TOOL, "rebase", "--base", base, Built("KorvanePeiDriver.efi"), out)
                self.assertEqual(result.returncode, 1)
                self.assertIn("KorvanePeiDriver.efi", result.stderr)
                self.assertIn(field, result.stderr)
                self.assertFalse(os.path.exists(out))


class FlashImage(unittest.TestCase):
    """OVMF's flash image with both firmware files inserted and a file removed."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.plain = os.path.join(cls.tmp.name, "plain.fd")
        cls.edited = os.path.join(cls.tmp.name, "edited.fd")
        Tool("flash", "--in", OVMF_CODE, "--out", cls.plain)
        Tool("flash", "--in", OVMF_CODE, "--out", cls.edited, "--pei-xip", Built("KorvanePeiDriver.ffs"),
             "--dxe", Built("KorvaneDxeDriver.ffs"), "--remove", "Tcg2ConfigPei")
        cls.original, faults = Read(OVMF_CODE)
        assert not faults, faults

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @staticmethod
    def Files(volumes):
        return {(v["path"].split(" > ")[-1] if " > " in v["path"] else "flash", f["guid"]): f
                for v in volumes for f in v["files"]}

    def test_round_trip_without_changes_keeps_every_file(self):
        volumes, faults = Read(self.plain)
        self.assertEqual(faults, [])
        before, after = self.Files(self.original), self.Files(volumes)
        self.assertEqual(sorted(before), sorted(after))
        for key, f in before.items():
            if f["type"] != 0x0B:  # the compressed holder is rebuilt
                self.assertEqual((after[key]["offset"], after[key]["sha256"]), (f["offset"], f["sha256"]), key)
        self.assertEqual(Bytes(self.plain)[0x348000:], Bytes(OVMF_CODE)[0x348000:])

    def test_insertion_leaves_every_other_file_byte_identical(self):
        volumes, faults = Read(self.edited)
        self.assertEqual(faults, [])
        before, after = self.Files(self.original), self.Files(volumes)
        pei_guid = Bytes(Built("KorvanePeiDriver.ffs"))[:16]
        dxe_guid = Bytes(Built("KorvaneDxeDriver.ffs"))[:16]
        new = {str(uuid.UUID(bytes_le=pei_guid)).upper(), str(uuid.UUID(bytes_le=dxe_guid)).upper()}
        changed = {PEI_APRIORI, TCG2_CONFIG_PEI}
        self.assertEqual({g for _, g in after} - {g for _, g in before}, new)
        self.assertEqual({g for _, g in before} - {g for _, g in after}, {TCG2_CONFIG_PEI})
        for key, f in before.items():
            if key[1] in changed or f["type"] == 0x0B:
                continue
            self.assertEqual((after[key]["offset"], after[key]["sha256"]), (f["offset"], f["sha256"]), key)

    def test_inserted_files_read_back(self):
        listing = {f["guid"]: f for v in json.loads(Tool("list", "--json", self.edited)) for f in v["files"]}
        for name, in_place in (("KorvanePeiDriver", True), ("KorvaneDxeDriver", False)):
            with self.subTest(name):
                ffs = Bytes(Built(name + ".ffs"))
                entry = listing[str(uuid.UUID(bytes_le=ffs[:16])).upper()]
                self.assertEqual(entry["name"], name)
                self.assertEqual(entry["size"], len(ffs))
                image = entry["pe32"]
                if in_place:
                    # The image runs where it lies: rebased to that address,
                    # every other byte as built.
                    self.assertEqual(image["address"] % 32, 0)
                    with tempfile.TemporaryDirectory() as tmp:
                        out = os.path.join(tmp, "at.efi")
                        Tool("rebase", "--base", hex(image["address"]), Built(name + ".efi"), out)
                        expected = Bytes(out)
                else:
                    expected = Bytes(Built(name + ".efi"))
                self.assertEqual(image["sha256"], hashlib.sha256(expected).hexdigest())

    def test_apriori_lists_the_pre_memory_module_after_the_token_database(self):
        listing = json.loads(Tool("list", "--json", self.edited))
        pei = [v for v in listing if any(f["guid"] == PEI_APRIORI for f in v["files"])][0]
        self.assertIsNotNone(pei["runs_at"])
        volume = flash.Flash(Bytes(self.edited), "edited").pei
        _, guids = volume.AprioriList(PEI_APRIORI)
        pei_guid = str(uuid.UUID(bytes_le=Bytes(Built("KorvanePeiDriver.ffs"))[:16])).upper()
        self.assertEqual(guids, [PCD_PEIM, pei_guid])


class AprioriPlacement(unittest.TestCase):
    """The a priori list grows in place while the gap before the next file
    allows it (exactly, or with room for a pad file), else moves to free space."""

    def test_in_place_or_moved(self):
        base = flash.Flash(Bytes(OVMF_CODE), "ovmf")
        original = bytes(base.pei.data)
        # OVMF's list (one GUID, 0x2c bytes at 0x78) is followed by a pad file
        # up to the next file at 0xe8.
        for added, in_place in ((1, True), (2, True), (3, False), (4, True), (5, False)):
            with self.subTest(added=added):
                base.pei.data[:] = original
                base.pei.Scan()
                guids = [str(uuid.UUID(int=n + 1)).upper() for n in range(added)]
                at = base.pei.AppendApriori(PEI_APRIORI, guids)
                self.assertEqual(at == 0x78, in_place, hex(at))
                _, listed = base.pei.AprioriList(PEI_APRIORI)
                self.assertEqual(listed, [PCD_PEIM] + guids)
                reader = fvcheck.Reader()
                reader.Volume(bytes(base.pei.data), "pei")
                self.assertEqual(reader.faults, [])
                core = [f for f in reader.volumes[0]["files"] if f["type"] == 0x04][0]
                self.assertEqual(core["offset"], 0xE8)


class NewVolume(unittest.TestCase):
    """A volume of its own made from firmware files, as the driver rig hands
    one to the DXE core."""

    def test_files_read_back_from_a_new_volume(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "new.fv")
            names = [Built("KorvanePeiDriver.ffs"), Built("KorvaneDxeDriver.ffs")]
            Tool("mkfv", "-o", out, *names)
            volumes, faults = Read(out)
            self.assertEqual(faults, [])
            self.assertEqual(os.path.getsize(out) % 0x1000, 0)
            listed = volumes[0]["files"]
            self.assertEqual(len(listed), 2)
            data = Bytes(out)
            for entry, name in zip(listed, names):
                ffs = bytearray(Bytes(name))
                ffs[23] = 0xF8  # valid, in a volume erased to ones
                self.assertEqual(data[entry["offset"]:entry["offset"] + entry["size"]], bytes(ffs))
                self.assertEqual((entry["offset"] + 24) % 128, 0)


class Refusals(unittest.TestCase):
    """Inputs the tool refuses: exit 1, a message naming file and field, no output."""

    def test_refused_edits(self):
        with tempfile.TemporaryDirectory() as tmp:
            big = os.path.join(tmp, "big.ffs")
            body = b"\x19" * 4 + b"\0" * 0x100000
            header = Guid("9E0A7B6D-3C11-4F0E-8E44-0D6C2F1A5B30") + bytes([0, 0xAA, 0x02, 0]) + \
                (24 + len(body)).to_bytes(3, "little") + b"\x07"
            header = header[:16] + bytes([-sum(header) & 0xFF]) + header[17:]
            with open(big, "wb") as f:
                f.write(header + body)
            cases = [
                ("file too big for the volume", ["--pei", big], "expected room"),
                ("unknown file to remove", ["--remove", "NoSuchPeim"], "NoSuchPeim"),
                ("name already in the volume", ["--pei", Built("KorvanePeiDriver.ffs"),
                                                "--pei", Built("KorvanePeiDriver.ffs")], "already present"),
                ("not a flash image", ["--in", Built("KorvanePeiDriver.efi")], "KorvanePeiDriver.efi"),
            ]
            for label, args, message in cases:
                with self.subTest(label):
                    out = os.path.join(tmp, "out.fd")
                    base = [] if "--in" in args else ["--in", OVMF_CODE]
                    status, _, stderr = InProcess(fvtool.Main, "flash", *base, "--out", out, *args)
                    self.assertEqual(status, 1, stderr)
                    self.assertIn(message, stderr)
                    self.assertFalse(os.path.exists(out))


class ReaderFindsFaults(unittest.TestCase):
    """The reader itself: each corruption of a good file or image is named."""

    def Corrupt(self, source, offset, value, options=()):
        with tempfile.TemporaryDirectory() as tmp:
            data = bytearray(Bytes(source))
            data[offset] = value(data[offset])
            path = os.path.join(tmp, "bad")
            with open(path, "wb") as f:
                f.write(data)
            status, _, stderr = InProcess(fvcheck.Main, *options, path)
            return status, stderr

    def test_corrupted_input_is_reported_never_crashes(self):
        # Seeded random byte changes in the headers of a small volume and of a
        # firmware file for the reader; of OVMF's image and of an image to
        # rebase for the tool (exit 0 or 1, never an exception).
        rng = random.Random(22)
        with tempfile.TemporaryDirectory() as tmp:
            small = os.path.join(tmp, "small.fv")
            Tool("mkfv", "-o", small, Built("KorvaneDxeDriver.ffs"))
            path = os.path.join(tmp, "bad")
            cases = [(small, 0x300, 300, lambda: Read(path) and 0),
                     (Built("KorvanePeiDriver.ffs"), 0x300, 300, lambda: Read(path, "--ffs") and 0),
                     (OVMF_CODE, 0x100, 12, lambda: fvtool.Main(["list", path])),
                     (Built("KorvanePeiDriver.efi"), 0x200, 300,
                      lambda: fvtool.Main(["rebase", "--base", "0x845220", path, os.path.join(tmp, "out")]))]
            for source, span, rounds, run in cases:
                original = Bytes(source)
                for _ in range(rounds):
                    data = bytearray(original)
                    for _ in range(rng.randint(1, 4)):
                        data[rng.randrange(span)] = rng.randrange(256)
                    with open(path, "wb") as f:
                        f.write(data)
                    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
                        self.assertIn(run() or 0, (0, 1))

    def test_each_fault_is_reported(self):
        ffs = Built("KorvanePeiDriver.ffs")
        size = os.path.getsize(ffs)
        flip = lambda b: b ^ 0x01  # noqa: E731
        cases = [
            ("data byte", ffs, size - 3, flip, ["--ffs"], "file checksum"),
            ("type byte", ffs, 18, flip, ["--ffs"], "header checksum"),
            ("state byte", ffs, 23, lambda b: 0x03, ["--ffs"], "state 0x03"),
            ("size byte", ffs, 20, lambda b: b + 8, ["--ffs"], "size"),
            ("volume header", OVMF_CODE, 0x2C, flip, [], "header checksum"),
            ("volume free space", OVMF_CODE, 0x347FF0, lambda b: 0x00, [], "free space"),
            ("compressed size", OVMF_CODE, 0xA8 + 5, flip, [], "LZMA"),
            ("compressed stream", OVMF_CODE, 0xA8 + 0x1000, flip, [], "fvcheck"),
        ]
        for label, source, offset, value, options, message in cases:
            with self.subTest(label):
                status, stderr = self.Corrupt(source, offset, value, options)
                self.assertEqual(status, 1, stderr)
                self.assertIn(message, stderr)
        self.assertEqual(Run(READER, "--ffs", ffs).returncode, 0)
        self.assertEqual(Run(READER, OVMF_CODE).returncode, 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--firmware-dir", required=True)
    args, rest = parser.parse_known_args()
    FIRMWARE = os.path.abspath(args.firmware_dir)
    unittest.main(argv=[sys.argv[0]] + rest)
