"""The flash image of a firmware whose main volume is compressed: the image
starts with a volume holding one firmware-volume-image file, whose
GUID-defined section carries LZMA data ("alone" format: 5 property bytes,
the 64-bit uncompressed size, then the stream). Decompressed, that is a
section stream whose firmware-volume-image sections are the volumes the
boot copies to memory (the pre-memory volume and the driver volume). Each
of them keeps its size; the compressed file is rebuilt around new data.
"""
import lzma
import struct

import ffs
from ffs import FormatError
from volume import Volume

LZMA_SECTION_GUID = "EE4E5898-3914-4259-9D6E-DC7BD79403CF"
LZMA_ALONE_HEADER = 13
GUIDED_HEADER = ffs.SECTION_HEADER_SIZE + 16 + 4  # GUID, data offset, attributes


def Compress(data, preset):
    """LZMA "alone" data with the uncompressed size written in its header."""
    packed = bytearray(lzma.compress(bytes(data), format=lzma.FORMAT_ALONE,
                                     filters=[{"id": lzma.FILTER_LZMA1, "preset": preset, "dict_size": 1 << 24}]))
    struct.pack_into("<Q", packed, 5, len(data))
    return bytes(packed)


class Flash:
    def __init__(self, data, where):
        self.where = where
        self.image = bytearray(data)
        self.main = Volume(self.image[:struct.unpack_from("<Q", self.image, 0x20)[0]]
                           if self.image[0x28:0x2C] == b"_FVH" else self.image, "%s: main volume" % where)
        self.holder = None
        for f in self.main.files:
            if f.header.type != ffs.FILETYPE_FIRMWARE_VOLUME_IMAGE:
                continue
            for off, kind, hsize, size in f.Sections():
                if kind == ffs.SECTION_GUID_DEFINED and \
                        ffs.GuidText(self.main.data[off + hsize:off + hsize + 16]) == LZMA_SECTION_GUID:
                    self.holder = f
                    self.section = (off, hsize, size)
        if self.holder is None:
            raise FormatError("%s: main volume: expected a volume-image file with an LZMA GUID-defined section" % where)
        off, hsize, size = self.section
        data_offset, self.guided_attributes = struct.unpack_from("<HH", self.main.data, off + hsize + 16)
        packed = bytes(self.main.data[off + data_offset:off + size])
        if len(packed) < LZMA_ALONE_HEADER:
            raise FormatError("%s: LZMA section: expected at least the 13-byte header" % where)
        expected = struct.unpack_from("<Q", packed, 5)[0]
        try:
            self.stream = bytearray(lzma.decompress(packed, format=lzma.FORMAT_ALONE))
        except lzma.LZMAError as error:
            raise FormatError("%s: LZMA section: %s" % (where, error))
        if len(self.stream) != expected:
            raise FormatError("%s: LZMA section: uncompressed size %#x: header says %#x" % (where, len(self.stream), expected))
        self.volumes = []
        for off, kind, hsize, size in ffs.ParseSections(self.stream, "%s: decompressed main volume" % where):
            if kind == ffs.SECTION_FIRMWARE_VOLUME_IMAGE:
                start = off + hsize
                name = "%s: volume at %#x of the decompressed main volume" % (where, start)
                self.volumes.append((start, Volume(self.stream[start:off + size], name)))

    def _Pick(self, file_type, what):
        for start, v in self.volumes:
            if v.HasType(file_type):
                return v
        raise FormatError("%s: decompressed main volume: expected a %s volume" % (self.where, what))

    @property
    def pei(self):
        return self._Pick(ffs.FILETYPE_PEI_CORE, "pre-memory (PEI core)")

    @property
    def dxe(self):
        return self._Pick(ffs.FILETYPE_DXE_CORE, "driver (DXE core)")

    def Write(self, preset=0):
        """The whole flash image with the volumes' current bytes, recompressed."""
        for start, v in self.volumes:
            self.stream[start:start + v.length] = v.data
        packed = Compress(self.stream, preset)
        off, hsize, size = self.section
        data_offset = struct.unpack_from("<H", self.main.data, off + hsize + 16)[0]
        guided = bytearray(self.main.data[off:off + data_offset])
        guided[0:3] = struct.pack("<I", data_offset + len(packed))[:3]
        holder = self.holder
        before = bytes(self.main.data[holder.data_offset:off])
        after_start = ffs.Align(off + size, 4)
        after = bytes(self.main.data[after_start:holder.end])
        body = before + bytes(guided) + packed
        if after:
            body = body + b"\0" * (ffs.Align(len(body), 4) - len(body)) + after
        if len(body) + ffs.FILE_HEADER_SIZE > 0xFFFFFF:
            raise FormatError("%s: compressed file: %#x bytes: expected under 16 MiB" % (self.where, len(body)))
        new = bytearray(self.main.data[holder.offset:holder.offset + ffs.FILE_HEADER_SIZE])
        new[20:23] = struct.pack("<I", ffs.FILE_HEADER_SIZE + len(body))[:3]
        new += body
        following = [f for f in self.main.files if f.offset > holder.offset]
        limit = following[0].offset if following else self.main.length
        if holder.offset + len(new) > limit:
            raise FormatError("%s: recompressed main volume: %#x bytes: expected at most %#x" %
                              (self.where, len(new), limit - holder.offset))
        old_end = following[0].offset if following else self.main.free_start
        self.main.data[holder.offset:old_end] = bytes([self.main.erase_byte]) * (old_end - holder.offset)
        self.main.data[holder.offset:holder.offset + len(new)] = new
        ffs.SealFile(self.main.data, holder.offset, self.main.erase_polarity)
        if following:
            # A later file must still be reached from this one: a pad file
            # spans the gap.
            gap = limit - ffs.Align(holder.offset + len(new), 8)
            if 0 < gap < ffs.FILE_HEADER_SIZE:
                raise FormatError("%s: recompressed main volume: gap of %d bytes before the next file: "
                                  "expected 0 or at least %d" % (self.where, gap, ffs.FILE_HEADER_SIZE))
            if gap:
                self.main.data[limit - gap:limit] = ffs.PadFile(gap, self.main.erase_polarity)
        out = bytearray(self.image)
        out[0:self.main.length] = self.main.data
        return bytes(out)
