"""PE32 / PE32+ images: the few header fields the volume tool needs, and
rebasing an image to a new load address through its base relocations."""
import struct

from ffs import FormatError

MAGIC_PE32 = 0x10B
MAGIC_PE32_PLUS = 0x20B
FILE_RELOCS_STRIPPED = 0x0001
DIRECTORY_BASERELOC = 5

RELOC_ABSOLUTE = 0    # padding entry of a block
RELOC_HIGHLOW = 3     # 32-bit address
RELOC_DIR64 = 10      # 64-bit address


class PeImage:
    """Header view of a PE image held in a bytearray (edited in place)."""

    def __init__(self, data, where="image"):
        self.data = data
        self.where = where
        if len(data) < 0x40 or data[0:2] != b"MZ":
            raise FormatError("%s: DOS header: expected 'MZ'" % where)
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if self.pe + 24 > len(data) or data[self.pe:self.pe + 4] != b"PE\0\0":
            raise FormatError("%s: PE signature at %#x: expected 'PE\\0\\0'" % (where, self.pe))
        self.machine, self.section_count = struct.unpack_from("<HH", data, self.pe + 4)
        self.optional_size, self.characteristics = struct.unpack_from("<HH", data, self.pe + 20)
        self.opt = self.pe + 24
        self.magic = struct.unpack_from("<H", data, self.opt)[0]
        if self.magic == MAGIC_PE32:
            self.base_offset, self.base_format = self.opt + 28, "<I"
            count_offset = self.opt + 92
        elif self.magic == MAGIC_PE32_PLUS:
            self.base_offset, self.base_format = self.opt + 24, "<Q"
            count_offset = self.opt + 108
        else:
            raise FormatError("%s: optional header magic %#x: expected 0x10b or 0x20b" % (where, self.magic))
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, self.opt + 32)
        self.directory_count = struct.unpack_from("<I", data, count_offset)[0]
        self.directories = count_offset + 4
        self.sections = []
        table = self.opt + self.optional_size
        for i in range(self.section_count):
            name, vsize, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("ascii", "replace"), vsize, rva, raw_size, raw_offset))

    @property
    def image_base(self):
        return struct.unpack_from(self.base_format, self.data, self.base_offset)[0]

    def Directory(self, index):
        if index >= self.directory_count:
            return 0, 0
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def FileOffset(self, rva, length):
        """Where `length` bytes at `rva` are stored in the file."""
        for name, vsize, start, raw_size, raw_offset in self.sections:
            if start <= rva and rva + length <= start + raw_size:
                return raw_offset + rva - start
        if self.sections and rva + length <= self.sections[0][2]:
            return rva  # inside the headers, stored at their RVA
        raise FormatError("%s: RVA %#x (+%d): expected inside a section's file data" % (self.where, rva, length))

    def Relocations(self):
        """(type, rva) of every base relocation entry, padding left out."""
        rva, size = self.Directory(DIRECTORY_BASERELOC)
        if size == 0:
            return []
        start = self.FileOffset(rva, size)
        end = start + size
        offset = start
        found = []
        while offset + 8 <= end:
            page, block_size = struct.unpack_from("<II", self.data, offset)
            if block_size < 8 or block_size % 2 or offset + block_size > end:
                raise FormatError("%s: relocation block at RVA %#x: size %#x: expected 8 to %#x, even" %
                                  (self.where, rva + offset - start, block_size, end - offset))
            for i in range(8, block_size, 2):
                entry = struct.unpack_from("<H", self.data, offset + i)[0]
                kind = entry >> 12
                if kind != RELOC_ABSOLUTE:
                    found.append((kind, page + (entry & 0xFFF)))
            offset += block_size
        return found

    def Rebase(self, new_base):
        """Moves the image to `new_base`: every relocated field and the image base."""
        limit = 0xFFFFFFFF if self.magic == MAGIC_PE32 else 0xFFFFFFFFFFFFFFFF
        if not 0 <= new_base <= limit:
            raise FormatError("%s: image base %#x: expected an address the image can hold" % (self.where, new_base))
        if new_base % self.section_alignment:
            raise FormatError("%s: image base %#x: expected a multiple of the section alignment %#x" %
                              (self.where, new_base, self.section_alignment))
        delta = new_base - self.image_base
        if delta == 0:
            return
        if self.characteristics & FILE_RELOCS_STRIPPED:
            raise FormatError("%s: characteristics: relocations stripped, cannot move from %#x to %#x" %
                              (self.where, self.image_base, new_base))
        for kind, rva in self.Relocations():
            if kind == RELOC_HIGHLOW:
                at = self.FileOffset(rva, 4)
                value = struct.unpack_from("<I", self.data, at)[0]
                struct.pack_into("<I", self.data, at, (value + delta) & 0xFFFFFFFF)
            elif kind == RELOC_DIR64:
                at = self.FileOffset(rva, 8)
                value = struct.unpack_from("<Q", self.data, at)[0]
                struct.pack_into("<Q", self.data, at, (value + delta) & 0xFFFFFFFFFFFFFFFF)
            else:
                raise FormatError("%s: relocation type %d at RVA %#x: expected 3 (32-bit) or 10 (64-bit)" %
                                  (self.where, kind, rva))
        struct.pack_into(self.base_format, self.data, self.base_offset, new_base)
