"""A firmware volume held in a bytearray, edited in place.

Files never move: every file keeps its offset and bytes (pre-memory modules
run in place at the address they were rebased to), so new files go into the
free space at the end, a removed file becomes a pad file of the same size,
and only the a priori file may be rewritten or moved.
"""
import struct

import ffs
import pe
from ffs import FormatError

SIGNATURE = b"_FVH"
ATTRIB_ERASE_POLARITY = 0x800
HEADER_FIXED_SIZE = 0x38
FFS2_GUID = "8C8CE578-8A3D-4F1C-9935-896185C32DD3"
FFS3_GUID = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"

PEI_APRIORI_GUID = "1B45CC0A-156A-428A-AF62-49864DA0E6E6"
DXE_APRIORI_GUID = "FC510EE7-FFDC-11D4-BD41-0080C73C8881"


# The attributes of a new volume: readable, writable and lockable capabilities
# and states, memory-mapped, erased to ones, 16-byte alignment.
NEW_VOLUME_ATTRIBUTES = 0x0004FEFF
NEW_VOLUME_BLOCK = 0x1000


def NewVolume(files):
    """A volume of its own holding the given firmware files, sized to them in
    whole 4 KiB blocks (FFS2, erased to ones, no extended header)."""
    need = HEADER_FIXED_SIZE + 16
    for data in files:
        need = ffs.Align(need, 8) + ffs.FILE_HEADER_SIZE + ffs.FileHeader(data).alignment + len(data)
    length = ffs.Align(need, NEW_VOLUME_BLOCK)
    buf = bytearray(b"\xff" * length)
    header = bytearray(b"\0" * 16) + ffs.GuidBytes(FFS2_GUID) + struct.pack("<Q", length) + SIGNATURE + \
        struct.pack("<IHHHBB", NEW_VOLUME_ATTRIBUTES, HEADER_FIXED_SIZE + 16, 0, 0, 0, 2) + \
        struct.pack("<IIII", length // NEW_VOLUME_BLOCK, NEW_VOLUME_BLOCK, 0, 0)
        # zero vector, file system, length, signature, attributes, header
        # length, checksum, no extended header, reserved, revision 2, one
        # block-map run and its terminator
    struct.pack_into("<H", header, 0x32, -sum(struct.unpack("<%dH" % (len(header) // 2), header)) & 0xFFFF)
    buf[0:len(header)] = header
    volume = Volume(buf, "new volume")
    for data in files:
        volume.Place(data)
    return volume


class File:
    def __init__(self, volume, offset, header):
        self.volume = volume
        self.offset = offset
        self.header = header

    @property
    def end(self):
        return self.offset + self.header.size

    @property
    def data_offset(self):
        return self.offset + self.header.header_size

    def Bytes(self):
        return bytes(self.volume.data[self.offset:self.end])

    def Sections(self):
        stream = self.volume.data[self.data_offset:self.end]
        where = "%s: file %s" % (self.volume.where, self.header.guid)
        return [(self.data_offset + off, kind, hsize, size) for off, kind, hsize, size in ffs.ParseSections(stream, where)]

    def UiName(self):
        if self.header.type == ffs.FILETYPE_PAD:
            return None
        for off, kind, hsize, size in self.Sections():
            if kind == ffs.SECTION_USER_INTERFACE:
                return bytes(self.volume.data[off + hsize:off + size]).decode("utf-16-le").rstrip("\0")
        return None


class Volume:
    def __init__(self, data, where="volume"):
        self.data = data
        self.where = where
        if len(data) < HEADER_FIXED_SIZE + 16 or data[0x28:0x2C] != SIGNATURE:
            raise FormatError("%s: signature at 0x28: expected '_FVH'" % where)
        self.length = struct.unpack_from("<Q", data, 0x20)[0]
        if self.length != len(data):
            raise FormatError("%s: volume length: header says %#x, holder has %#x" % (where, self.length, len(data)))
        self.attributes, self.header_length, _, self.ext_offset = struct.unpack_from("<IHHH", data, 0x2C)
        fs = ffs.GuidText(data[0x10:0x20])
        if fs not in (FFS2_GUID, FFS3_GUID):
            raise FormatError("%s: file system GUID %s: expected FFS2 or FFS3" % (where, fs))
        if sum(struct.unpack_from("<%dH" % (self.header_length // 2), data, 0)) & 0xFFFF:
            raise FormatError("%s: header checksum: expected the 16-bit sum of the header to be 0" % where)
        self.erase_polarity = 1 if self.attributes & ATTRIB_ERASE_POLARITY else 0
        self.erase_byte = 0xFF if self.erase_polarity else 0x00
        start = self.header_length
        if self.ext_offset:
            start = self.ext_offset + struct.unpack_from("<I", data, self.ext_offset + 16)[0]
        self.files_start = ffs.Align(start, 8)
        self.Scan()

    def Scan(self):
        self.files = []
        offset = self.files_start
        erased = bytes([self.erase_byte]) * ffs.FILE_HEADER_SIZE
        while offset + ffs.FILE_HEADER_SIZE <= self.length:
            if bytes(self.data[offset:offset + ffs.FILE_HEADER_SIZE]) == erased:
                break
            header = ffs.FileHeader(self.data[offset:offset + ffs.FILE_HEADER2_SIZE], "%s: file at %#x" % (self.where, offset))
            if offset + header.size > self.length:
                raise FormatError("%s: file %s at %#x: size %#x: expected at most %#x" %
                                  (self.where, header.guid, offset, header.size, self.length - offset))
            self.files.append(File(self, offset, header))
            offset = ffs.Align(offset + header.size, 8)
        self.free_start = min(offset, self.length)
        tail = self.data[self.free_start:]
        if tail.count(self.erase_byte) != len(tail):
            raise FormatError("%s: free space from %#x: expected only erased bytes (%#x)" %
                              (self.where, self.free_start, self.erase_byte))

    def Find(self, key):
        """A file by name GUID or by its user-interface name."""
        for f in self.files:
            if f.header.type != ffs.FILETYPE_PAD and (f.header.guid == key.upper() or f.UiName() == key):
                return f
        return None

    def HasType(self, file_type):
        return any(f.header.type == file_type for f in self.files)

    def Place(self, ffs_bytes, at_or_after=None):
        """Writes a firmware file into the free space (its data aligned as its
        attributes ask, a pad file before it where needed); returns its offset."""
        header = ffs.FileHeader(ffs_bytes, "%s: new file" % self.where)
        if header.size != len(ffs_bytes):
            raise FormatError("%s: new file %s: size field %#x: expected the file's length %#x" %
                              (self.where, header.guid, header.size, len(ffs_bytes)))
        if self.Find(header.guid):
            raise FormatError("%s: new file %s: name GUID already present in the volume" % (self.where, header.guid))
        alignment = max(header.alignment, 8)
        hs = header.header_size
        data_at = ffs.Align(self.free_start + hs, alignment)
        while 0 < data_at - hs - self.free_start < ffs.FILE_HEADER_SIZE:
            data_at += alignment
        gap = data_at - hs - self.free_start
        if data_at - hs + len(ffs_bytes) > self.length:
            raise FormatError("%s: new file %s (%#x bytes, data aligned to %#x): expected room, free space %#x bytes from %#x" %
                              (self.where, header.guid, len(ffs_bytes), alignment, self.length - self.free_start, self.free_start))
        if gap:
            self.data[self.free_start:self.free_start + gap] = ffs.PadFile(gap, self.erase_polarity)
        at = self.free_start + gap
        self.data[at:at + len(ffs_bytes)] = ffs_bytes
        ffs.SealFile(self.data, at, self.erase_polarity)
        self.Scan()
        return at

    def Remove(self, key):
        """Turns a file into a pad file of the same size; returns its GUID."""
        f = self.Find(key)
        if f is None:
            raise FormatError("%s: remove %s: no file with that name GUID or user-interface name" % (self.where, key))
        guid = f.header.guid
        self.data[f.offset:f.end] = ffs.PadFile(f.header.size, self.erase_polarity)
        self.Scan()
        return guid

    def AprioriList(self, apriori_guid):
        f = self.Find(apriori_guid)
        if f is None:
            return None, []
        for off, kind, hsize, size in f.Sections():
            if kind == ffs.SECTION_RAW:
                body = bytes(self.data[off + hsize:off + size])
                if len(body) % 16:
                    raise FormatError("%s: a priori file: list of %d bytes: expected whole GUIDs" % (self.where, len(body)))
                return f, [ffs.GuidText(body[i:i + 16]) for i in range(0, len(body), 16)]
        raise FormatError("%s: a priori file %s: expected a raw section" % (self.where, apriori_guid))

    def AppendApriori(self, apriori_guid, guids):
        """Adds GUIDs to the end of the a priori list: rewritten in place when
        it fits before the next file, else moved into the free space."""
        f, listed = self.AprioriList(apriori_guid)
        wanted = listed + [g for g in guids if g.upper() not in listed]
        body = ffs.Section(ffs.SECTION_RAW, b"".join(ffs.GuidBytes(g) for g in wanted))
        attributes = f.header.attributes & ffs.ATTRIB_CHECKSUM if f else 0
        new = ffs.BuildFile(ffs.GuidBytes(apriori_guid), ffs.FILETYPE_FREEFORM, attributes, body, self.erase_polarity)
        if f is None:
            return self.Place(new)
        # The room in place: up to the next file that is not a pad file.
        index = self.files.index(f)
        following = [g for g in self.files[index + 1:] if g.header.type != ffs.FILETYPE_PAD]
        room_end = following[0].offset if following else self.length
        rest = room_end - ffs.Align(f.offset + len(new), 8)
        if (rest == 0 or rest >= ffs.FILE_HEADER_SIZE) if following else f.offset + len(new) <= self.length:
            self.data[f.offset:max(room_end if following else self.free_start, f.end)] = \
                bytes([self.erase_byte]) * (max(room_end if following else self.free_start, f.end) - f.offset)
            self.data[f.offset:f.offset + len(new)] = new
            if following and rest:
                self.data[room_end - rest:room_end] = ffs.PadFile(rest, self.erase_polarity)
            self.Scan()
            return f.offset
        if following:
            self.data[f.offset:room_end] = ffs.PadFile(room_end - f.offset, self.erase_polarity)
        self.Scan()
        return self.Place(new)

    def BaseFromXipImages(self):
        """The address the volume runs at, from the images built to run in
        place in it (each one's image base less its offset); None if none."""
        bases = set()
        for f in self.files:
            if f.header.type not in (ffs.FILETYPE_PEI_CORE, ffs.FILETYPE_PEIM, ffs.FILETYPE_SECURITY_CORE):
                continue
            for off, kind, hsize, size in f.Sections():
                if kind == ffs.SECTION_PE32:
                    image = pe.PeImage(self.data[off + hsize:off + size], "%s: %s" % (self.where, f.header.guid))
                    if image.image_base:
                        bases.add(image.image_base - (off + hsize))
        if len(bases) > 1:
            raise FormatError("%s: in-place images disagree on the volume's address: %s" %
                              (self.where, ", ".join("%#x" % b for b in sorted(bases))))
        return bases.pop() if bases else None
