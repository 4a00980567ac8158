#!/usr/bin/env python3
"""Reads a flash image or a firmware file and checks it, on its own: shares
no code with the tool that writes them.

  fvcheck.py IMAGE.fd [--json]     every volume, file and section, recursing
                                   into compressed and nested volumes
  fvcheck.py --ffs FILE.ffs [--json]   one firmware file as built

Checked: volume signature, length, block map and header checksum; each
file's place (8-byte aligned, inside the volume), header checksum, file
checksum (the data sum with the checksum attribute, else 0xAA), state
(valid for the volume's erase polarity), data alignment, unique names;
each section's size and 4-byte alignment; LZMA sections' declared size;
erased free space. Every fault is printed (where, field, expected, read);
the exit status is 1 if there was any. --json prints the listing: per volume
its path and, per file, offset, name, type, size, SHA-256 and UI name.
"""
import hashlib
import json
import lzma
import struct
import sys
import uuid

LZMA_GUID = uuid.UUID("EE4E5898-3914-4259-9D6E-DC7BD79403CF")
CONTAINS_NO_SECTIONS = (0x01, 0xF0)  # raw files, pad files
ALIGN = [1, 16, 128, 512, 1024, 4096, 32768, 65536]
ALIGN2 = [1 << n for n in range(17, 25)]


class Reader:
    def __init__(self):
        self.faults = []
        self.volumes = []

    def Fault(self, where, text):
        self.faults.append("%s: %s" % (where, text))

    # --- volumes --------------------------------------------------------
    def Volume(self, blob, path):
        if len(blob) < 0x48 or blob[40:44] != b"_FVH":
            self.Fault(path, "signature at 0x28: expected '_FVH'")
            return
        length = struct.unpack("<Q", blob[32:40])[0]
        attributes, header_length, _checksum, ext = struct.unpack("<IHHH", blob[44:54])
        if length != len(blob):
            self.Fault(path, "volume length %#x: expected the holder's %#x" % (length, len(blob)))
            return
        if header_length < 0x48 or header_length % 2 or header_length > length:
            self.Fault(path, "header length %#x: expected an even size from 0x48 to %#x" % (header_length, length))
            return
        if ext and (ext < header_length or ext + 20 > length):
            self.Fault(path, "extended header offset %#x: expected %#x to %#x" % (ext, header_length, length - 20))
            return
        words = struct.unpack("<%dH" % (header_length // 2), blob[:header_length])
        if sum(words) & 0xFFFF:
            self.Fault(path, "header checksum: 16-bit sum %#06x, expected 0" % (sum(words) & 0xFFFF))
        mapped, at = 0, 56
        while at + 8 <= header_length:
            blocks, size = struct.unpack("<II", blob[at:at + 8])
            if blocks == 0 and size == 0:
                break
            mapped += blocks * size
            at += 8
        if mapped != length:
            self.Fault(path, "block map covers %#x bytes, expected the volume length %#x" % (mapped, length))
        polarity = 1 if attributes & 0x800 else 0
        first = header_length
        if ext:
            first = ext + struct.unpack("<I", blob[ext + 16:ext + 20])[0]
            if first > length:
                self.Fault(path, "extended header size: ends at %#x, expected inside the volume (%#x)" % (first, length))
                return
        first = (first + 7) & ~7
        listing = {"path": path, "length": length, "files": []}
        self.volumes.append(listing)
        erased = (b"\xff" if polarity else b"\0")
        names = set()
        at = first
        while at + 24 <= length:
            if blob[at:at + 24] == erased * 24:
                rest = blob[at:]
                if rest.count(erased) != len(rest):
                    self.Fault(path, "free space from %#x: a byte that is not erased at %#x" %
                               (at, at + len(rest) - len(rest.lstrip(erased))))
                break
            size = self.File(blob, at, length, polarity, path, listing, names)
            if size is None:
                break
            at = (at + size + 7) & ~7

    # --- files ----------------------------------------------------------
    def File(self, blob, at, limit, polarity, path, listing, names, placed=True):
        header = blob[at:at + 24]
        name = uuid.UUID(bytes_le=bytes(header[0:16]))
        ftype, attributes, state = header[18], header[19], header[23]
        size = header[20] | header[21] << 8 | header[22] << 16
        hsize = 24
        if attributes & 0x01:
            hsize = 32
            if at + 32 > limit:
                self.Fault("%s: file at %#x" % (path, at), "large-file header: expected 32 bytes inside the volume")
                return None
            size = struct.unpack("<Q", blob[at + 24:at + 32])[0]
        where = "%s: file %s at %#x" % (path, str(name).upper(), at)
        if at % 8:
            self.Fault(where, "offset: expected 8-byte aligned")
        if size < hsize or at + size > limit:
            self.Fault(where, "size %#x: expected %#x to %#x" % (size, hsize, limit - at))
            return None
        head = bytearray(blob[at:at + hsize])
        head[17] = 0
        head[23] = 0
        if sum(head) & 0xFF:
            self.Fault(where, "header checksum %#04x: header sums to %#04x, expected 0" % (header[16], sum(head) & 0xFF))
        data = blob[at + hsize:at + size]
        if attributes & 0x40:
            if (sum(data) + header[17]) & 0xFF:
                self.Fault(where, "file checksum %#04x: expected %#04x (data sum)" % (header[17], -sum(data) & 0xFF))
        elif header[17] != 0xAA:
            self.Fault(where, "file checksum %#04x: expected 0xaa without the checksum attribute" % header[17])
        valid = 0xF8 if polarity else 0x07
        if state != valid:
            self.Fault(where, "state %#04x: expected %#04x (valid, erase polarity %d)" % (state, valid, polarity))
        table = ALIGN2 if attributes & 0x02 else ALIGN
        alignment = table[(attributes >> 3) & 7]
        if placed and (at + hsize) % alignment:
            self.Fault(where, "data at %#x: expected %#x-byte aligned (attributes %#04x)" % (at + hsize, alignment, attributes))
        if ftype != 0xF0:
            if name in names:
                self.Fault(where, "name: appears twice in the volume")
            names.add(name)
        entry = {"offset": at, "guid": str(name).upper(), "type": ftype, "size": size,
                 "sha256": hashlib.sha256(blob[at:at + size]).hexdigest(), "name": None}
        if ftype != 0xF0:
            listing["files"].append(entry)
        if ftype not in CONTAINS_NO_SECTIONS:
            # Only images of the pre-memory phase can execute where they lie.
            in_place = ftype in (0x03, 0x04, 0x06, 0x08)
            self.Sections(data, where, entry, path, alignment if in_place else None)
        return size

    # --- sections -------------------------------------------------------
    def Sections(self, stream, where, entry, path, file_alignment=None):
        at = 0
        while at < len(stream):
            if len(stream) - at < 4:
                self.Fault(where, "section at %#x: %d bytes left, expected a 4-byte header" % (at, len(stream) - at))
                return
            size = stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16
            kind = stream[at + 3]
            hsize = 4
            if size == 0xFFFFFF:
                if len(stream) - at < 8:
                    self.Fault(where, "section at %#x: expected an 8-byte header" % at)
                    return
                size = struct.unpack("<I", stream[at + 4:at + 8])[0]
                hsize = 8
            if size < hsize or at + size > len(stream):
                self.Fault(where, "section at %#x: size %#x, expected %#x to %#x" % (at, size, hsize, len(stream) - at))
                return
            body = stream[at + hsize:at + size]
            if kind == 0x10 and file_alignment and len(body) >= 0x40 and body[0:2] == b"MZ":
                # An image executes where it lies only if the file's own
                # alignment carries its section alignment.
                pe = struct.unpack("<I", body[0x3C:0x40])[0]
                image_alignment = struct.unpack("<I", body[pe + 56:pe + 60])[0] if pe + 60 <= len(body) else 1
                if image_alignment == 0 or image_alignment & (image_alignment - 1):
                    self.Fault(where, "PE32 image: section alignment %#x, expected a power of two" % image_alignment)
                elif image_alignment > file_alignment or (at + hsize) % image_alignment:
                    self.Fault(where, "PE32 image at %#x of the file data: expected %#x-byte aligned within a file aligned to %#x"
                               % (at + hsize, image_alignment, file_alignment))
            if kind == 0x15 and entry is not None:
                entry["name"] = bytes(body).decode("utf-16-le", "replace").rstrip("\0")
            elif kind == 0x17:
                self.Volume(bytes(body), "%s > volume in section at %#x" % (where, at))
            elif kind == 0x02 and len(body) >= 20 and uuid.UUID(bytes_le=bytes(body[0:16])) == LZMA_GUID:
                offset = struct.unpack("<H", body[16:18])[0]
                packed = bytes(stream[at + offset:at + size])
                if offset < hsize + 20 or len(packed) < 13:
                    self.Fault(where, "LZMA section at %#x: data offset %#x, expected at least %#x and 13 bytes of header"
                               % (at, offset, hsize + 20))
                    return
                declared = struct.unpack("<Q", packed[5:13])[0]
                try:
                    plain = lzma.decompress(packed, format=lzma.FORMAT_ALONE)
                except lzma.LZMAError as error:
                    self.Fault(where, "LZMA section at %#x: %s" % (at, error))
                    return
                if len(plain) != declared:
                    self.Fault(where, "LZMA section at %#x: size in header %#x, expected %#x" % (at, declared, len(plain)))
                self.Sections(plain, "%s > LZMA section" % where, None, path)
            at = (at + size + 3) & ~3


def Main(argv):
    as_json = "--json" in argv
    argv = [a for a in argv if a != "--json"]
    reader = Reader()
    if len(argv) == 2 and argv[0] == "--ffs":
        blob = open(argv[1], "rb").read()
        listing = {"path": argv[1], "length": len(blob), "files": []}
        reader.volumes.append(listing)
        size = reader.File(blob, 0, len(blob), 0, argv[1], listing, set(), placed=False)
        if size is not None and size != len(blob):
            reader.Fault(argv[1], "size %#x: expected the file's length %#x" % (size, len(blob)))
    elif len(argv) == 1:
        blob = open(argv[0], "rb").read()
        if blob[40:44] != b"_FVH":
            reader.Fault(argv[0], "signature at 0x28: expected '_FVH' (the flash image starts with a volume)")
        else:
            reader.Volume(blob[:struct.unpack("<Q", blob[32:40])[0]], argv[0])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    if as_json:
        print(json.dumps(reader.volumes, indent=1))
    for fault in reader.faults:
        print("fvcheck: %s" % fault, file=sys.stderr)
    return 1 if reader.faults else 0


if __name__ == "__main__":
    sys.exit(Main(sys.argv[1:]))
