#!/usr/bin/env python3
"""Builds firmware files and edits the volumes of a flash image.

  fvtool.py mkffs (--inf MODULE.inf | --type peim|driver --guid GUID --name NAME)
                  --pe32 IMAGE.efi [--depends GUID ...] -o FILE.ffs [--depex-out FILE.depex]
  fvtool.py flash --in BASE.fd --out NEW.fd [--pei-xip FILE.ffs ...] [--pei FILE.ffs ...]
                  [--dxe FILE.ffs ...] [--remove NAME|GUID ...] [--pei-base ADDR] [--preset N]
  fvtool.py mkfv -o NEW.fv FILE.ffs...
  fvtool.py rebase --base ADDR IN.efi OUT.efi
  fvtool.py list IMAGE.fd [--json]

`--pei-xip` files run in place before memory: each is placed in the
pre-memory volume, its PE32 image rebased to the address it sits at (the
volume's address comes from the in-place images already there, or
--pei-base), and its name appended to the volume's a priori list in the
order given. `--pei` and `--dxe` files are placed without either.
`--remove` turns a file into a pad file of the same size. `mkfv` makes a
volume of its own from firmware files (e.g. one the DXE core is handed at run
time). Every output is
written whole or not at all; an error names the file, the field and what was
expected, and exits 1.
"""
import argparse
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ffs  # noqa: E402
import pe  # noqa: E402
from ffs import FormatError  # noqa: E402
from flash import Flash  # noqa: E402
from volume import PEI_APRIORI_GUID, NewVolume  # noqa: E402

TYPES = {"peim": (ffs.FILETYPE_PEIM, ffs.SECTION_PEI_DEPEX),
         "driver": (ffs.FILETYPE_DRIVER, ffs.SECTION_DXE_DEPEX)}
# Module types of a binary-module description and the file each becomes.
INF_MODULE_TYPES = {"PEIM": "peim", "DXE_DRIVER": "driver"}


def ReadInf(path):
    """FILE_GUID, MODULE_TYPE and BASE_NAME of a module description's [Defines]."""
    defines, section = {}, None
    for number, line in enumerate(ReadFile(path).decode("utf-8").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if line.startswith("["):
            section = line.strip("[]").strip().lower()
        elif section == "defines" and "=" in line:
            key, value = (part.strip() for part in line.split("=", 1))
            defines[key] = value
    for key in ("FILE_GUID", "MODULE_TYPE", "BASE_NAME"):
        if key not in defines:
            raise FormatError("%s: [Defines] %s: expected a value" % (path, key))
    if defines["MODULE_TYPE"] not in INF_MODULE_TYPES:
        raise FormatError("%s: [Defines] MODULE_TYPE %s: expected one of %s" %
                          (path, defines["MODULE_TYPE"], ", ".join(sorted(INF_MODULE_TYPES))))
    try:
        ffs.GuidBytes(defines["FILE_GUID"])
    except ValueError:
        raise FormatError("%s: [Defines] FILE_GUID %s: expected a GUID" % (path, defines["FILE_GUID"]))
    return INF_MODULE_TYPES[defines["MODULE_TYPE"]], defines["FILE_GUID"], defines["BASE_NAME"]


def MakeFfs(file_type, guid, image_bytes, name, depends, where):
    """A PEIM or DRIVER file: depex section, PE32 section with the image at its
    section alignment (a raw pad section in between where needed), UI name."""
    kind, depex_type = TYPES[file_type]
    image = pe.PeImage(bytearray(image_bytes), where)
    alignment = max(image.section_alignment, 4)
    stream = bytearray(ffs.Section(depex_type, ffs.Depex(depends)))
    stream += b"\0" * (ffs.Align(len(stream), 4) - len(stream))
    pe32_at = ffs.Align(len(stream) + ffs.SECTION_HEADER_SIZE, alignment) - ffs.SECTION_HEADER_SIZE
    if 0 < pe32_at - len(stream) < ffs.SECTION_HEADER_SIZE:
        pe32_at += alignment
    if pe32_at > len(stream):
        stream += ffs.Section(ffs.SECTION_RAW, b"\0" * (pe32_at - len(stream) - ffs.SECTION_HEADER_SIZE))
    stream += ffs.Section(ffs.SECTION_PE32, image_bytes)
    stream += b"\0" * (ffs.Align(len(stream), 4) - len(stream))
    stream += ffs.Section(ffs.SECTION_USER_INTERFACE, ffs.UserInterface(name))
    attributes = ffs.AlignmentAttribute(alignment) | ffs.ATTRIB_CHECKSUM
    return ffs.BuildFile(ffs.GuidBytes(guid), kind, attributes, stream)


def WriteWhole(path, data):
    directory = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=directory, prefix=".fvtool-")
    umask = os.umask(0)
    os.umask(umask)
    try:
        os.fchmod(fd, 0o666 & ~umask)
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def ReadFile(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as error:
        raise FormatError("%s: %s" % (path, error.strerror))


def RebaseInPlace(volume, offset, base, where):
    """Rebases the PE32 image of the file at `offset` to where it sits."""
    f = next(x for x in volume.files if x.offset == offset)
    for off, kind, hsize, size in f.Sections():
        if kind == ffs.SECTION_PE32:
            image = pe.PeImage(volume.data[off + hsize:off + size], where)
            if image.section_alignment != image.file_alignment:
                raise FormatError("%s: section alignment %#x, file alignment %#x: expected equal to run in place" %
                                  (where, image.section_alignment, image.file_alignment))
            image.Rebase(base + off + hsize)
            volume.data[off + hsize:off + size] = image.data
            ffs.SealFile(volume.data, offset, volume.erase_polarity)
            return base + off + hsize
    raise FormatError("%s: expected a PE32 section to run in place" % where)


def BuildFlash(args):
    flash = Flash(ReadFile(args.input), args.input)
    pei = flash.pei
    for key in args.remove:
        for v in (pei, flash.dxe):
            if v.Find(key):
                v.Remove(key)
                break
        else:
            raise FormatError("%s: remove %s: no file with that name GUID or user-interface name" % (args.input, key))
    placed = []
    if args.pei_xip:
        base = args.pei_base if args.pei_base is not None else pei.BaseFromXipImages()
        if base is None:
            raise FormatError("%s: pre-memory volume: no in-place image tells its address: give --pei-base" % args.input)
        for path in args.pei_xip:
            data = ReadFile(path)
            at = pei.Place(data)
            address = RebaseInPlace(pei, at, base, path)
            placed.append((path, "pre-memory, in place", base + at, address))
        pei.AppendApriori(PEI_APRIORI_GUID, [ffs.FileHeader(ReadFile(p), p).guid for p in args.pei_xip])
    for path in args.pei:
        at = pei.Place(ReadFile(path))
        placed.append((path, "pre-memory", at, None))
    for path in args.dxe:
        at = flash.dxe.Place(ReadFile(path))
        placed.append((path, "driver", at, None))
    WriteWhole(args.output, flash.Write(args.preset))
    for path, where, at, image in placed:
        print("%s: %s volume, file at %#x%s" % (path, where, at, ", image at %#x" % image if image else ""))


def ListFlash(args):
    """Volumes and files; for each PE32 image the address it runs at (in-place
    volumes) or its offset, and the SHA-256 of the image bytes."""
    import hashlib
    import json
    flash = Flash(ReadFile(args.image), args.image)
    listing = []
    for start, v in flash.volumes:
        base = v.BaseFromXipImages()
        files = []
        for f in v.files:
            if f.header.type == ffs.FILETYPE_PAD:
                continue
            entry = {"guid": f.header.guid, "type": f.header.type, "offset": f.offset,
                     "size": f.header.size, "name": f.UiName()}
            for off, kind, hsize, size in f.Sections():
                if kind == ffs.SECTION_PE32:
                    image = bytes(v.data[off + hsize:off + size])
                    entry["pe32"] = {"offset": off + hsize, "size": len(image),
                                     "address": base + off + hsize if base is not None else None,
                                     "sha256": hashlib.sha256(image).hexdigest()}
            files.append(entry)
        listing.append({"offset": start, "length": v.length, "free": v.free_start, "runs_at": base, "files": files})
    if args.json:
        print(json.dumps(listing, indent=1))
        return
    for volume in listing:
        print("volume at %#x of the decompressed main volume, %#x bytes, free from %#x%s" %
              (volume["offset"], volume["length"], volume["free"],
               ", runs at %#x" % volume["runs_at"] if volume["runs_at"] is not None else ""))
        for f in volume["files"]:
            image = f.get("pe32")
            where = ""
            if image:
                where = " image at %#x" % image["address"] if image["address"] is not None else \
                    " image at offset %#x" % image["offset"]
            print("  %#08x %s type %#04x size %#07x %-28s%s" % (f["offset"], f["guid"], f["type"], f["size"],
                                                               f["name"] or "", where))


def Main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    number = lambda text: int(text, 0)  # noqa: E731
    mk = sub.add_parser("mkffs", help="build a PEIM or DRIVER firmware file")
    mk.add_argument("--inf", help="take type, name GUID and UI name from a module description")
    mk.add_argument("--type", choices=sorted(TYPES))
    mk.add_argument("--guid")
    mk.add_argument("--name")
    mk.add_argument("--pe32", required=True)
    mk.add_argument("--depends", action="append", default=[], help="a PPI or protocol GUID the entry needs")
    mk.add_argument("-o", "--output", required=True)
    mk.add_argument("--depex-out", help="also write the dependency expression alone")
    fl = sub.add_parser("flash", help="insert or remove files in a flash image")
    fl.add_argument("--in", dest="input", required=True)
    fl.add_argument("--out", dest="output", required=True)
    fl.add_argument("--pei-xip", action="append", default=[])
    fl.add_argument("--pei", action="append", default=[])
    fl.add_argument("--dxe", action="append", default=[])
    fl.add_argument("--remove", action="append", default=[])
    fl.add_argument("--pei-base", type=number)
    fl.add_argument("--preset", type=int, default=0, help="LZMA preset of the recompressed volume (0-9)")
    fv = sub.add_parser("mkfv", help="make a volume of its own from firmware files")
    fv.add_argument("-o", "--output", required=True)
    fv.add_argument("files", nargs="+")
    rb = sub.add_parser("rebase", help="rebase a PE image through its relocations")
    rb.add_argument("--base", type=number, required=True)
    rb.add_argument("input")
    rb.add_argument("output")
    ls = sub.add_parser("list", help="list the volumes and files of a flash image")
    ls.add_argument("image")
    ls.add_argument("--json", action="store_true")
    args = parser.parse_args(argv)
    try:
        if args.command == "mkffs":
            if args.inf:
                args.type, args.guid, args.name = ReadInf(args.inf)
            elif not (args.type and args.guid and args.name):
                parser.error("mkffs: give --inf, or --type, --guid and --name")
            for guid in [args.guid] + args.depends:
                try:
                    ffs.GuidBytes(guid)
                except ValueError:
                    raise FormatError("mkffs: %s: expected a GUID" % guid)
            built = MakeFfs(args.type, args.guid, ReadFile(args.pe32), args.name, args.depends, args.pe32)
            if args.depex_out:
                WriteWhole(args.depex_out, ffs.Depex(args.depends))
            WriteWhole(args.output, built)
        elif args.command == "flash":
            BuildFlash(args)
        elif args.command == "mkfv":
            WriteWhole(args.output, bytes(NewVolume([ReadFile(p) for p in args.files]).data))
        elif args.command == "rebase":
            image = pe.PeImage(bytearray(ReadFile(args.input)), args.input)
            image.Rebase(args.base)
            WriteWhole(args.output, bytes(image.data))
        else:
            ListFlash(args)
    except (FormatError, ValueError) as error:
        print("fvtool: %s" % error, file=sys.stderr)
        return 1
    except (struct.error, IndexError) as error:
        # A field pointing past the end of its structure.
        print("fvtool: %s: a structure runs past the end of its data (%s)" %
              (getattr(args, "input", None) or getattr(args, "image", None) or getattr(args, "pe32", None) or
               " ".join(getattr(args, "files", [])), error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(Main(sys.argv[1:]))
