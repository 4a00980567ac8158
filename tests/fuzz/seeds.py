#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz targets into corpus/<target>/:
the example boards and the edge cases of each input, in the byte order the
harnesses read them (FuzzInput: little-endian, from the front). The corpora
also hold inputs the fuzzer found, kept small with -merge=1.

  python3 tests/fuzz/seeds.py
"""
import hashlib
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EXAMPLES = sorted(f for f in os.listdir(os.path.join(ROOT, "examples")) if f.endswith(".json"))


def u8(v): return bytes([v & 0xFF])
def u16(v): return struct.pack("<H", v & 0xFFFF)
def u32(v): return struct.pack("<I", v & 0xFFFFFFFF)
def u64(v): return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)
def blob(data, big=False):  # FuzzInput::Bytes: a length byte (word when Max > 255), then the bytes
    return (u16(len(data)) if big else u8(len(data))) + bytes(data)


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def example(name):
    return u8(EXAMPLES.index(name + ".json"))


# ---- Board targets: example index, then (area, edit) pairs ----------------
# Areas are numbered in bit order among those the target allows.
CARD = dict(straps=0, pads=1, chipset=2, block=3, tokens=4, smbus=5, bmc=6)
MAC = dict(straps=0, tokens=1, pci=2)
SLOTS = dict(straps=0, tokens=1, pci=2, smbios=3, services=4)
SETUP = dict(straps=0, tokens=1, pci=2, cmos=3, services=4, boots=5)

for target in ("card_config", "mac_hook", "slot_records", "setup_link", "differential"):
    for i, name in enumerate(EXAMPLES):
        write(target, "example-" + name[:-5], u8(i))


def smbus_device(address_index, form, payload, fail=()):
    # case 2 (add or replace), address 0x50 + index, form, payload, failing offsets
    out = u8(CARD["smbus"]) + u8(2) + u8(address_index) + u8(form) + payload
    return out + u8(len(fail)) + bytes(fail)


def text_card(name, index=1):
    return smbus_device(index, 0, blob(name.encode()))


def raw_card(image, index=7, fail=()):
    return smbus_device(index, 2, blob(image, big=True), fail)


d = example("default")
for label, name in (("4k4-r100", "VUN-TRD6-4K4 R1.00"), ("4k4", "VUN-TRD6-4K4"), ("8p6q", "VUN-TRD6-8P6Q"),
                    ("31-characters", "VUN-" + "X" * 27), ("40-characters", "VUN-" + "Y" * 36),
                    ("prefix-only", "VUN"), ("not-vun", "ABC-TRD6-8P6Q")):
    write("card_config", "card-" + label, d + text_card(name))
fru_header = [0x01, 0, 0, 0x01, 0, 0, 0, 0xFE]
write("card_config", "fru-product-length-past-image",
      d + raw_card(fru_header + [0x01, 0x02, 0, 0, 0, 0, 0xC5] + list(b"Maker") + [0xFF] + list(b"VUN")))
write("card_config", "fru-board-area-past-image", d + raw_card([0x01, 0, 0, 0xFF, 0, 0, 0, 0x00]))
write("card_config", "fru-no-end-marker",
      d + raw_card(fru_header + [0x01, 0x20, 0, 0, 0, 0, 0xC0, 0xE0] + [0x41] * 32))
write("card_config", "fru-empty-product", d + raw_card(fru_header + [0x01, 0x02, 0, 0, 0, 0, 0xC0, 0xC0, 0xC1]))
write("card_config", "eeprom-read-fails", d + raw_card(list(b"VUN-TRD6-4K4\x00"), index=1, fail=(0, 4)))
write("card_config", "bmc-reads-fail", d + u8(CARD["bmc"]) + u8(2) + u8(4))
write("card_config", "bmc-reports-fail", d + u8(CARD["bmc"]) + u8(3) + u8(4))
write("card_config", "no-ipmi", d + u8(CARD["bmc"]) + u8(0))
write("card_config", "no-smbus", d + u8(CARD["smbus"]) + u8(0))
write("card_config", "bmc-other-byte", d + u8(CARD["bmc"]) + u8(1) + u8(0) + u8(0x3A))
for rev in (0, 1, 5, 7, 8, 10, 12, 15):
    write("card_config", "straps-rev%d-p3-q3" % rev, d + u8(CARD["straps"]) + u8(rev) + u8(3) + u8(3))
write("card_config", "sideband-stuck-busy", d + u8(CARD["chipset"]) + u8(2) + u16(5) + u8(0))
write("card_config", "sideband-error-answer", d + u8(CARD["chipset"]) + u8(3) + u8(2))
write("card_config", "lpc-unknown-chipset", d + u8(CARD["chipset"]) + u8(0) + u8(1) + u16(0x1234))
write("card_config", "block-port-kinds-set", d + u8(CARD["block"]) + u16(0) + blob([0, 1, 2, 3] * 4))
write("card_config", "pads-locked-not-host-owned",
      d + u8(CARD["pads"]) + u8(10) + u8(0) + u8(0) + u8(3) + u8(1) + u8(1))

for label, token, form, value in (("loc104-absent", 104, 0, b""), ("loc104-literal", 104, 1, u16(0x1700)),
                                  ("loc104-bus-token-byte5", 104, 2, u8(0) + u8(5) + u16(0x0010)),
                                  ("layout-any", 42, 3, u32(0xFFFFFFFF))):
    # EditToken: a known token by index in the harness's list (not 1 in 8 arbitrary)
    known = [7, 29, 36, 39, 42, 45, 50, 51, 77, 90, 95, 96, 101, 104, 114, 115, 117, 121, 122, 127, 140, 141]
    edit = u8(1) + u8(known.index(token)) + u8(form) + value
    write("mac_hook", label, example("default") + u8(MAC["tokens"]) + edit)
# PCI edits pick a node (pre-order over the roots) and a change.
write("mac_hook", "bridge-secondary-zero", example("default") + u8(MAC["pci"]) + u8(1) + u8(0) + u8(3) + u8(0) + u8(1))
write("mac_hook", "bridge-odd-buses", example("default") + u8(MAC["pci"]) + u8(1) + u8(0) + u8(3) + u8(0xFF) + u8(0) + u8(0x10))
write("mac_hook", "bar-at-private-space", example("default") + u8(MAC["pci"]) + u8(1) + u8(1) + u8(7) + u8(1) + u8(2) + u8(1))
write("mac_hook", "vendor-15b3", example("default") + u8(MAC["pci"]) + u8(1) + u8(1) + u8(0) + u8(0) + u8(1))
write("mac_hook", "vpd-no-end", example("default") + u8(MAC["pci"]) + u8(1) + u8(1) + u8(6) +
      blob(b"\x82\x03\x00Kor\x90\x08\x00VA\x011V2\x00", big=True) + u8(0))
for rev in (1, 5, 10):
    write("mac_hook", "rev%d" % rev, example("default") + u8(MAC["straps"]) + u8(rev) + u8(0) + u8(0))

s = example("default")
write("slot_records", "hundreds-of-type40", s + u8(SLOTS["smbios"]) + u8(1) + u16(399) + u8(0) + b"\x04\x01" * 40)
write("slot_records", "type9-length-past-end", s + u8(SLOTS["smbios"]) + u8(5) + u8(0) + u16(0x0950) + blob(b"\x01" * 13) + u8(0) + u8(0xFF) + u8(0))
write("slot_records", "type40-length-zero", s + u8(SLOTS["smbios"]) + u8(2) + u16(0x2850) + u8(1) + u8(0) + u8(0) + u16(0x0903) + u8(0) + u8(0))
write("slot_records", "type40-entry-length-wrong", s + u8(SLOTS["smbios"]) + u8(2) + u16(0x2851) + u8(1) + u8(1) + u8(1) + u8(0) + u8(0) + u8(0xFF) + u8(0) + u8(1))
write("slot_records", "string-without-terminator", s + u8(SLOTS["smbios"]) + u8(5) + u8(0) + u16(0x0960) + blob(b"\x01\xB6") + u8(0) + u8(0x30) + u8(1) + blob(b"SLOT6"))
write("slot_records", "no-smbios-service", s + u8(SLOTS["services"]) + u8(3))
for rev in (0, 3, 4, 8, 11, 13, 14, 12):
    write("slot_records", "rev%d" % rev, s + u8(SLOTS["straps"]) + u8(rev) + u8(0) + u8(0))
write("slot_records", "sas-absent", s + u8(SLOTS["pci"]) + u8(1) + u8(6) + u8(0) + u8(1) + u8(5))

l = example("rev7-link-retries")
for e8, e9 in ((0, 0), (2, 0), (3, 3), (0xFF, 0xFF), (0x7F, 0x80)):
    write("setup_link", "cmos-%02x-%02x" % (e8, e9),
          l + u8(SETUP["cmos"]) + u8(1) + u8(0) + u8(e8) + u8(SETUP["cmos"]) + u8(1) + u8(1) + u8(e9) + u8(SETUP["boots"]) + u8(3))
for rev in (7, 12, 6):
    write("setup_link", "rev%d-link-untrained" % rev, l + u8(SETUP["straps"]) + u8(rev) + u8(0) + u8(0) +
          u8(SETUP["pci"]) + u8(1) + u8(0) + u8(4) + u8(0x00) + u8(SETUP["boots"]) + u8(3))
write("setup_link", "no-setup-service", example("default") + u8(SETUP["services"]) + u8(2))
write("setup_link", "loc45-and-96-absent", example("default") + u8(SETUP["tokens"]) + u8(1) + u8(5) + u8(0) +
      u8(SETUP["tokens"]) + u8(1) + u8(11) + u8(0))

# ---- VPD reader -------------------------------------------------------------
def vpd(image, bus=0x17, shape=0, slow=(), default_polls=0, pool_fails=False, extra=b""):
    out = u8(bus) + u8(shape) + u8(0x24)  # VPD capability at 0x40 + 4 * 0x24 = 0xD0
    out += extra
    out += u8(default_polls) + u8(len(slow))
    for address, pick in slow:
        out += u16(address) + u8(pick)
    out += u8(0 if pool_fails else 1)
    if bus == 0:
        out += u8(1)
    return out + bytes(image)


def field(k, v): return k + bytes([len(v)]) + v


def large(tag, data): return bytes([tag]) + struct.pack("<H", len(data)) + data


ident = large(0x82, b"Korvane LAN")
macs = [b"001B21A0B0C%d" % i for i in range(4)]
ro = field(b"PN", b"KV-1") + field(b"VA", b"4") + b"".join(field(b"V%d" % (2 + i), m) for i, m in enumerate(macs))
good = ident + large(0x90, ro) + b"\x78"
write("vpd_reader", "four-addresses", vpd(good))
write("vpd_reader", "no-identifier", vpd(large(0x90, ro) + b"\x78"))
write("vpd_reader", "unknown-tag", vpd(ident + large(0x85, b"xx") + b"\x78"))
write("vpd_reader", "length-past-address-space", vpd(large(0x82, b"K") [:1] + b"\xFF\xFF" + b"K"))
write("vpd_reader", "va-nine-two-fields", vpd(ident + large(0x90, field(b"VA", b"9") + field(b"V2", macs[0])) + b"\x78"))
write("vpd_reader", "va-not-a-digit", vpd(ident + large(0x90, field(b"VA", b"Z") + field(b"V2", macs[0])) + b"\x78"))
write("vpd_reader", "field-past-resource", vpd(ident + large(0x90, b"VA\x40" + b"4") + b"\x78"))
write("vpd_reader", "no-end-tag", vpd(ident + large(0x90, ro)))
write("vpd_reader", "read-write-resource", vpd(ident + large(0x90, ro) + large(0x91, field(b"YA", b"x" * 12)) + b"\x78"))
write("vpd_reader", "flag-never-at-0", vpd(good, slow=((0, 3),)))
write("vpd_reader", "flag-at-last-poll", vpd(good, slow=((4, 1), (8, 0))))
write("vpd_reader", "flag-one-late", vpd(good, slow=((12, 2),)))
write("vpd_reader", "no-capability", vpd(good, shape=2))
write("vpd_reader", "capability-loop", vpd(good, shape=1 | 2 | 4, extra=u8(0x10) + u8(0x05) + u8(0x10) + u8(0x80)))
write("vpd_reader", "pool-fails", vpd(good, pool_fails=True))
write("vpd_reader", "absent-function", u8(0) + u8(0) + u8(0x24) + u8(0) + u8(0) + u8(1) + u8(0))
write("vpd_reader", "full-address-space", vpd(ident + large(0x90, b"\x00" * 0x7FF0)))

# ---- Register access ----------------------------------------------------------
def host_data():
    low = [0x80000000, 0x90000000] + [0] * 6
    out = b"".join(u32(v) for v in low) + u32(0) * 8
    buses = [[b for b in range(6)], [0x80 + b for b in range(6)]] + [[0] * 6] * 6
    out += bytes(sum(buses, []))
    out += u8(0) + b"\x00" * 3 + u32(3) + u32(1) + u8(3) + u8(1) + b"\x00" * 2 + u32(0) * 3
    assert len(out) == 140
    return out


def ra(ops, table=b"\x00"):
    return u8(1) + table + host_data() + b"".join(ops)


def pcie(address, segment, count, type_, width, operation, buffer_bytes, mask_bytes=8):
    out = u8(1) + u32(address) + u8(segment) + u8(count) + u8(type_) + u8(width) + u8(1)
    out += u8(operation) + u8(1) + b"\x5A" * buffer_bytes + b"\xFF" * mask_bytes + b"\x00" * mask_bytes + u8(1) + u8(1)
    return out


def csr(box, block, width, offset, socket, instance, operation, attr_width=0, pseudo=False):
    out = u8(0) + u8(box) + u8(block) + u8(width) + u16(offset) + u8(1 if pseudo else 0)
    out += u8(socket) + u8(instance) + u8(0) + u8(attr_width) + u8(1) + u8(operation) + u8(1)
    return out + b"\x5A" * (1 << width) + b"\xFF" * 8 + b"\x00" * 8 + u8(0) + u8(0)


write("register_access", "block-read-width2-count3", ra([pcie(0x10, 0, 3, 1, 2, 1, 12, 4)]))
write("register_access", "block-read-width6-count3", ra([pcie(0x20, 0, 3, 1, 6, 1, 12, 8)]))
write("register_access", "block-write-width10-count3", ra([pcie(0x30, 0, 3, 1, 10, 2, 4, 8)]))
write("register_access", "block-misaligned", ra([pcie(0x02, 0, 3, 1, 2, 1, 12, 4)]))
write("register_access", "block-count0", ra([pcie(0x40, 0, 0, 1, 2, 1, 4, 4)]))
write("register_access", "block-width12", ra([pcie(0x40, 0, 1, 1, 12, 1, 8, 8)]))
write("register_access", "address-bits-28-31", ra([pcie(0xF0000000, 0, 0, 0, 2, 0, 4, 4)]))
write("register_access", "modify-width1", ra([pcie(0x50, 0, 0, 0, 1, 3, 2, 2)]))
write("register_access", "segment-beyond-table", ra([pcie(0x50, 9, 0, 0, 2, 1, 4, 4)]))
write("register_access", "csr-pcu", ra([csr(4, 2, 2, 0x90, 0, 0, 1)]))
write("register_access", "csr-cha-cached-twice", ra([csr(0, 0, 2, 0x10, 1, 13, 0), csr(0, 0, 2, 0x14, 1, 13, 1)]))
write("register_access", "csr-socket-absent", ra([csr(4, 0, 2, 0, 5, 0, 0)]))
write("register_access", "csr-box-type-21", ra([csr(21, 0, 2, 0, 0, 0, 0)]))
write("register_access", "csr-pseudo-offset", ra([csr(19, 0, 3, 0x804, 0, 0, 3, pseudo=True)]))

# ---- Board files ----------------------------------------------------------------
for name in EXAMPLES:
    with open(os.path.join(ROOT, "examples", name), "rb") as f:
        write("board_file", "example-" + name[:-5], f.read())
for label, text in (("empty", b""), ("empty-object", b"{}"), ("array", b"[]"), ("null", b"null"),
                    ("truncated", b'{"straps": {"revision": 1'), ("bad-hex", b'{"straps": {"revision": "0x1G"}}'),
                    ("nested", b"[" * 2000 + b"]" * 2000), ("huge-number", b'{"boots": 1e400}'),
                    ("negative", b'{"boots": -1}'), ("nul-in-string", b'{"name": "a\\u0000b"}'),
                    ("unknown-field", b'{"strap": {}}'), ("utf8-bad", b'{"name": "\xff\xfe"}'),
                    ("segment-table-length-past-block", b'{"tokens": {"90": {"block": "4D 43 46 47 00 01 00 00"}}}'),
                    ("startup-block-empty", b'{"tokens": {"36": {"block": ""}}}'),
                    ("pci-deep", b'{"pci": [{"bus": 0, "device": 1, "vendor": "0x8086", "deviceId": "0x2030", "secondary": 1, "behind": [{"device": 0, "vendor": "0x8086", "deviceId": "0x2030", "secondary": 2, "behind": []}]}]}'),
                    ("stopped-timer", b'{"timer": {"pmTimerRunning": false}}'),
                    ("sideband-stuck", b'{"chipset": {"sidebandStuckBusy": true}}'),
                    ("boots-64", b'{"boots": 64, "straps": {"revision": 7}, "cmos": {"0xE8": 0}}')):
    write("board_file", label, text)


# ---- card_identity: multiplexer, no-device status, eight EEPROMs, BMC -----
def eeprom_none(): return u8(0)
def eeprom_text(name, vun=False, fill=0xFF, fail=()):
    out = u8(1) + blob(name.encode()) + u8(1 if vun else 0) + (u8(1) if fill == 0xFF else u8(0) + u8(fill))
    return out + u8(len(fail)) + b"".join(u8(o) + u8(0) for o in fail)
def eeprom_fru(maker, product, bits=0, fail=()):
    out = u8(2) + blob(maker.encode()) + blob(product.encode()) + u8(bits)
    return out + u8(len(fail)) + b"".join(u8(o) + u8(0) for o in fail)
def card_identity(eeproms, transport=True, register=0x3B, scripts=b"\x00"):
    eeproms = list(eeproms) + [eeprom_none()] * (8 - len(eeproms))
    return u8(1) + u8(1) + u8(0) + b"".join(eeproms) + u8(1 if transport else 0) + u8(register) + scripts

write("card_identity", "text-at-0x52", card_identity([eeprom_none(), eeprom_none(), eeprom_text("VUN-TRD6-4K4 R1.00")]))
write("card_identity", "text-without-prefix-then-fru",
      card_identity([eeprom_text("XUN-TRD6-8P6Q")] + [eeprom_none()] * 6 + [eeprom_fru("Maker", "VUN-TRD6-8P6Q")]))
write("card_identity", "fru-last-failing-read", card_identity([eeprom_none()] * 7 + [eeprom_fru("Maker", "VUN-TRD6-4K4", fail=(40,))]))
write("card_identity", "no-card-no-bmc", card_identity([], transport=False))
write("card_identity", "bmc-reads-failing", card_identity([], scripts=u8(1) + u8(1) + u8(3) + (u8(0) + u8(0)) * 3))
