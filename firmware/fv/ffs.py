"""Firmware files and their sections: building, parsing and checksums.

A firmware file is a 24-byte header (name GUID, header checksum, file
checksum, type, attributes, 24-bit size, state) followed by a stream of
sections, each a 4-byte header (24-bit size, type) and its data, every
section starting 4-byte aligned from the start of the stream. Files larger
than 16 MiB carry an 8-byte extended size after a zero size field.
"""
import struct
import uuid

FILE_HEADER_SIZE = 24
FILE_HEADER2_SIZE = 32
SECTION_HEADER_SIZE = 4

# File types.
FILETYPE_RAW = 0x01
FILETYPE_FREEFORM = 0x02
FILETYPE_SECURITY_CORE = 0x03
FILETYPE_PEI_CORE = 0x04
FILETYPE_DXE_CORE = 0x05
FILETYPE_PEIM = 0x06
FILETYPE_DRIVER = 0x07
FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B
FILETYPE_PAD = 0xF0

# File attributes.
ATTRIB_LARGE_FILE = 0x01
ATTRIB_DATA_ALIGNMENT_2 = 0x02
ATTRIB_FIXED = 0x04
ATTRIB_DATA_ALIGNMENT = 0x38
ATTRIB_CHECKSUM = 0x40

# The file checksum of a file without the checksum attribute.
FIXED_FILE_CHECKSUM = 0xAA

# File state bits as written with erase polarity 0; a volume erased to ones
# stores their complement.
STATE_HEADER_CONSTRUCTION = 0x01
STATE_HEADER_VALID = 0x02
STATE_DATA_VALID = 0x04
STATE_VALID = STATE_HEADER_CONSTRUCTION | STATE_HEADER_VALID | STATE_DATA_VALID

# Section types.
SECTION_GUID_DEFINED = 0x02
SECTION_PE32 = 0x10
SECTION_TE = 0x12
SECTION_DXE_DEPEX = 0x13
SECTION_USER_INTERFACE = 0x15
SECTION_FIRMWARE_VOLUME_IMAGE = 0x17
SECTION_RAW = 0x19
SECTION_PEI_DEPEX = 0x1B

# Dependency expression opcodes.
DEPEX_PUSH = 0x02
DEPEX_AND = 0x03
DEPEX_TRUE = 0x06
DEPEX_END = 0x08

# Data alignment of a file: attribute field value -> bytes.
ALIGNMENTS = (1, 16, 128, 512, 1024, 4096, 32768, 65536)
ALIGNMENTS_2 = (131072, 262144, 524288, 1048576, 2097152, 4194304, 8388608, 16777216)


class FormatError(Exception):
    """A malformed firmware file, section or volume; says where and what."""


def GuidBytes(text):
    return uuid.UUID(text).bytes_le


def GuidText(raw):
    return str(uuid.UUID(bytes_le=bytes(raw))).upper()


def Sum8(data):
    return sum(data) & 0xFF


def Align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def StateByte(erase_polarity):
    return (~STATE_VALID & 0xFF) if erase_polarity else STATE_VALID


def AlignmentOf(attributes):
    field = (attributes & ATTRIB_DATA_ALIGNMENT) >> 3
    table = ALIGNMENTS_2 if attributes & ATTRIB_DATA_ALIGNMENT_2 else ALIGNMENTS
    return table[field]


def AlignmentAttribute(alignment):
    """The smallest data-alignment attribute that gives at least this alignment."""
    for field, value in enumerate(ALIGNMENTS):
        if value >= alignment:
            return field << 3
    for field, value in enumerate(ALIGNMENTS_2):
        if value >= alignment:
            return ATTRIB_DATA_ALIGNMENT_2 | field << 3
    raise FormatError("data alignment %#x: expected at most 16 MiB" % alignment)


class FileHeader:
    """The decoded header of one firmware file at the start of `data`."""

    def __init__(self, data, where="file"):
        if len(data) < FILE_HEADER_SIZE:
            raise FormatError("%s: header: expected %d bytes, have %d" % (where, FILE_HEADER_SIZE, len(data)))
        self.name = bytes(data[0:16])
        self.header_checksum = data[16]
        self.file_checksum = data[17]
        self.type = data[18]
        self.attributes = data[19]
        self.state = data[23]
        size = data[20] | data[21] << 8 | data[22] << 16
        self.header_size = FILE_HEADER_SIZE
        if self.attributes & ATTRIB_LARGE_FILE:
            if len(data) < FILE_HEADER2_SIZE:
                raise FormatError("%s: large-file header: expected %d bytes" % (where, FILE_HEADER2_SIZE))
            self.header_size = FILE_HEADER2_SIZE
            size = struct.unpack_from("<Q", data, 24)[0]
        self.size = size
        if size < self.header_size:
            raise FormatError("%s: size: expected at least %d, read %d" % (where, self.header_size, size))

    @property
    def guid(self):
        return GuidText(self.name)

    @property
    def alignment(self):
        return AlignmentOf(self.attributes)


def SealFile(buf, offset, erase_polarity):
    """Writes the header checksum, file checksum and state of the file at offset."""
    header = FileHeader(buf[offset:offset + FILE_HEADER2_SIZE])
    end = offset + header.size
    hs = header.header_size
    buf[offset + 16] = 0
    buf[offset + 17] = 0
    buf[offset + 23] = 0
    buf[offset + 16] = -Sum8(buf[offset:offset + hs]) & 0xFF
    if header.attributes & ATTRIB_CHECKSUM:
        buf[offset + 17] = -Sum8(buf[offset + hs:end]) & 0xFF
    else:
        buf[offset + 17] = FIXED_FILE_CHECKSUM
    buf[offset + 23] = StateByte(erase_polarity)


def BuildFile(name_guid, file_type, attributes, body, erase_polarity=0):
    """A whole firmware file around a section stream (or raw body)."""
    size = FILE_HEADER_SIZE + len(body)
    if size > 0xFFFFFF:
        attributes |= ATTRIB_LARGE_FILE
        size = FILE_HEADER2_SIZE + len(body)
        header = bytearray(name_guid + bytes([0, 0, file_type, attributes, 0, 0, 0, 0]) + struct.pack("<Q", size))
    else:
        header = bytearray(name_guid + bytes([0, 0, file_type, attributes]) +
                           struct.pack("<I", size)[:3] + b"\0")
    buf = header + bytes(body)
    SealFile(buf, 0, erase_polarity)
    return buf


def PadFile(size, erase_polarity):
    """A pad file of exactly `size` bytes (header included)."""
    if size < FILE_HEADER_SIZE:
        raise FormatError("pad file: size %#x: expected at least %d" % (size, FILE_HEADER_SIZE))
    fill = b"\xff" if erase_polarity else b"\0"
    return BuildFile(b"\xff" * 16, FILETYPE_PAD, 0, fill * (size - FILE_HEADER_SIZE), erase_polarity)


def Section(section_type, data):
    size = SECTION_HEADER_SIZE + len(data)
    if size >= 0xFFFFFF:
        return struct.pack("<I", 0xFFFFFF)[:3] + bytes([section_type]) + struct.pack("<I", size + 4) + bytes(data)
    return struct.pack("<I", size)[:3] + bytes([section_type]) + bytes(data)


def ParseSections(stream, where="section stream"):
    """Yields (offset, type, header size, total size) of each section."""
    offset = 0
    while offset < len(stream):
        if len(stream) - offset < SECTION_HEADER_SIZE:
            raise FormatError("%s at %#x: header: expected 4 bytes, have %d" % (where, offset, len(stream) - offset))
        size = stream[offset] | stream[offset + 1] << 8 | stream[offset + 2] << 16
        header_size = SECTION_HEADER_SIZE
        if size == 0xFFFFFF:
            size = struct.unpack_from("<I", stream, offset + 4)[0]
            header_size = 8
        if size < header_size or offset + size > len(stream):
            raise FormatError("%s at %#x: size %#x: expected %#x to %#x" %
                              (where, offset, size, header_size, len(stream) - offset))
        yield offset, stream[offset + 3], header_size, size
        offset = Align(offset + size, 4)


def Depex(guids):
    """A dependency expression requiring every GUID (TRUE when there is none)."""
    if not guids:
        return bytes([DEPEX_TRUE, DEPEX_END])
    out = bytearray()
    for i, guid in enumerate(guids):
        out += bytes([DEPEX_PUSH]) + GuidBytes(guid)
        if i:
            out.append(DEPEX_AND)
    out.append(DEPEX_END)
    return bytes(out)


def UserInterface(name):
    return (name + "\0").encode("utf-16-le")
