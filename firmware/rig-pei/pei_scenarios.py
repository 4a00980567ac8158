#!/usr/bin/env python3
"""Runs the shipped pre-memory image inside OVMF's own PEI core on QEMU's q35.

One flash image is built from Debian's OVMF_CODE_4M.fd with the volume tool:
the rig (KorvanePeiRig.efi) and the shipped KorvanePeiDriver.ffs placed in the
pre-memory volume to run in place, named in that order after the token PEIM
in the a priori file, and Tcg2ConfigPei (seconds of TPM probing) removed.
Every scenario boots that image with its own script in the fw_cfg file
opt/korvane/scenario; the rig prints one JSON line per step on the serial
console and ends QEMU through the isa-debug-exit port.

Each scenario's expected values come from two places that must agree:
  - its definition: the EEPROM bytes and BMC answers put through the card and
    branch rules of the configuration hook (Expect* below), and
  - korvane-sim booting an equivalent board file (chipset 0x2918 as on q35,
    the same EEPROM images at 0x50-0x57, the same BMC answers and block).
A row "definition = korvane-sim" fails when the two disagree; the rows
against "read" compare the rig's report with them.

q35 facts the scenarios rest on:
  - the chipset is not one the module knows, so the straps read 0 (board
    revision 0, P = Q = 0) and no pad is programmed; korvane-sim's board with
    the same LPC device identifier does the same;
  - all eight EEPROMs at 0x50-0x57 answer (256 bytes, zero until the rig
    writes a scenario's image), so the card scan reads 100 bytes from each
    address up to the card;
  - nothing answers at the multiplexer's address 0x71: both writes end with
    a device error, which the hook does not look at; the EEPROMs sit on the
    bus itself, so the card channel is always the one read. The scenarios
    expect the two bytes 0x00 and 0x04 with that error status.
  - QEMU's simulated BMC (ipmi-bmc-sim on isa-ipmi-kcs) answers both of the
    module's commands with completion code 0xC1; the rig's transport reports
    that as a device error.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
# QEMU counts instructions for time (2^3 ns each): the rig's stop timer and
# every wait of the boot are the same in every run, whatever the host does.
QEMU_CLOCK = ["-icount", "shift=3,sleep=off"]
# A boot that hangs is told by QEMU's processor time, which does not grow
# with the host's load as wall time does: a boot uses 1 to 10 s of it (the one
# that goes on into the driver phase the most), while its wall time went from
# seconds on an idle machine to 785 s beside compiles at a load average of 20
# to 30. The wall-time bound only catches a QEMU that waits without running.
BOOT_CPU_LIMIT_S = 120
BOOT_WALL_LIMIT_S = 7200
RIG_FILE_GUID = "5E1B7A2C-8D4F-4C6B-9A31-7F2E0C5D9B14"
TOKEN_PPI_GUID = "06E81C58-4AD7-44BC-8390-F10265F72480"
ECAM = 0xB0000000

# isa-debug-exit: QEMU exits with 2 * code + 1.
EXIT_DONE = 2 * 0x10 + 1
EXIT_DEAD_LOOP = 2 * 0x11 + 1

EFI_SUCCESS = "0x0"
EFI_DEVICE_ERROR = "0x80000007"

CARD_8P6Q = b"VUN-TRD6-8P6Q"
CARD_4K4 = b"VUN-TRD6-4K4"
CARD_4K4_R1 = b"VUN-TRD6-4K4 R1.00"
DEVICE_LOC_ABSENT = 0x88888888

# Configuration block offsets the branch rules name.
PORT_MAP_ENABLE = 0x000
PORT_MAP_PORT = 0x048
PORT_GROUP_CODE_0_0 = 0x4A4
REVISION_ONE_FLAG = 0x826
KIND_SELECT = {3: 0x11FD, 4: 0x11FE, 26: 0x120B, 27: 0x120C, 28: 0x120D, 29: 0x120E}
FIXED_ENABLE_FLAG = 0x12CD
BLOCK_SIZE = 0x1300


# ---- Scenarios ------------------------------------------------------------------

def TextCard(name):
    """A card EEPROM holding its name as plain text, 0xFF after it."""
    return name + b"\xff" * 8


def FruCard(manufacturer, product):
    """An IPMI FRU image: common header with a board area at offset 8, the
    manufacturer and product fields as type/length byte and bytes."""
    image = bytearray(8)
    image[0] = 1
    image[3] = 1
    image += bytes([1, 0, 0, 0, 0, 0])  # board area: version, length, language, date
    image += bytes([len(manufacturer)]) + manufacturer
    image += bytes([len(product)]) + product
    image += b"\xc1"
    return bytes(image)


class Scenario:
    def __init__(self, name, eeproms=None, ipmi="script", answers=(), presets=None, slots=(0, 4, 6, 3, 7),
                 notoken=None, qemu=(), then_driver=False):
        self.name = name
        self.eeproms = eeproms or {}
        self.ipmi = ipmi
        self.answers = list(answers)  # (status, data bytes) for each request in turn
        self.presets = presets or {}
        self.slots = list(slots)
        self.notoken = notoken
        self.qemu = list(qemu)
        # The boot goes on into OVMF's driver phase, where the driver stage's
        # rig loads and starts KorvaneDxeDriver.efi and calls slot 4.
        self.then_driver = then_driver


OK = 0
FAIL = 7  # device error
BMC_CARD_BYTE_A = 0x3B


def Answers(card_byte, read_failures=0, report_failures=0):
    """Scripted BMC: the OEM request before, the register reads, the OEM
    request after, then the report writes."""
    answers = [(OK, b"")]
    answers += [(FAIL, b"")] * read_failures + [(OK, bytes([card_byte]))]
    answers += [(OK, b"")]
    answers += [(FAIL, b"")] * report_failures + [(OK, b"")]
    return answers


KIND_PRESETS = {KIND_SELECT[26]: 0, KIND_SELECT[27]: 1, KIND_SELECT[28]: 0, KIND_SELECT[29]: 2,
                KIND_SELECT[4]: 1, KIND_SELECT[3]: 0}

SCENARIOS = [
    Scenario("text-card-0x51", eeproms={0x51: TextCard(CARD_4K4_R1)}, answers=Answers(0x00)),
    Scenario("fru-card-0x57", eeproms={0x57: FruCard(b"VUNDO", CARD_8P6Q)}, answers=Answers(BMC_CARD_BYTE_A),
             presets=KIND_PRESETS),
    Scenario("no-card", answers=Answers(BMC_CARD_BYTE_A)),
    Scenario("bmc-byte-0x3B", eeproms={0x53: TextCard(CARD_8P6Q)}, answers=Answers(BMC_CARD_BYTE_A),
             presets=KIND_PRESETS),
    Scenario("bmc-other-byte", eeproms={0x50: TextCard(CARD_8P6Q)},
             answers=Answers(0x5A, read_failures=1, report_failures=2), presets=KIND_PRESETS),
    Scenario("kcs-bmc-0xC1", eeproms={0x52: TextCard(CARD_8P6Q)}, ipmi="kcs",
             qemu=["-device", "ipmi-bmc-sim,id=bmc0", "-device", "isa-ipmi-kcs,bmc=bmc0"]),
    Scenario("no-token-service", slots=(0, 3), notoken=3),
    Scenario("identity-hook", slots=(3,)),
    Scenario("then-driver", eeproms={0x51: TextCard(CARD_4K4)}, answers=Answers(0x00), then_driver=True),
]


def ScriptText(s, image_guid, dead_loop):
    lines = ["name %s" % s.name, "image %s" % image_guid.hex(), "deadloop %x %x" % dead_loop,
             "token 75 %x" % ECAM, "slots %s" % " ".join("%x" % n for n in s.slots),
             "smbus 1", "ipmi %s" % s.ipmi, "block %x" % BLOCK_SIZE]
    if s.notoken is not None:
        lines.append("notoken %x" % s.notoken)
    if s.then_driver:
        lines.append("continue")
    for status, data in s.answers:
        lines.append("answer %x %s" % (status, data.hex() if data else "-"))
    for address, data in sorted(s.eeproms.items()):
        lines.append("eeprom %x %s" % (address, data.hex()))
    for offset, value in sorted(s.presets.items()):
        lines.append("set %x %x" % (offset, value))
    return "\n".join(lines) + "\n"


# ---- What a scenario's definition implies -------------------------------------------------

def EepromImage(s, address):
    """What q35's EEPROM at `address` holds: the scenario's bytes, zero after."""
    data = s.eeproms.get(address, b"")
    return bytearray((data + bytes(256))[:256])


def ExpectCard(s):
    """The card scan: addresses read (100 bytes each, every q35 EEPROM
    answers) and the name found, by the text and FRU forms."""
    image = bytearray(100)
    reads = []
    for address in range(0x50, 0x58):
        image[:] = EepromImage(s, address)[:100]
        reads.append([address, 100, -1])
        if image[:3] == b"VUN":
            break
    if 0xFF in image:
        image[image.index(0xFF)] = 0
    if image[:3] == b"VUN":
        name = bytes(image[:image.index(0)])
    elif image[3] == 0:
        name = b""
    else:
        p = (15 + image[14]) % 256
        n = image[p]
        name = b"" if n > 32 else bytes(image[p + 1:p + 1 + n]).split(b"\0")[0]
    return reads, name


def Kind(s, port):
    """3 when the platform's kind-select byte of the port is non-zero (0xFF
    when the platform left it), else 4."""
    return 3 if s.presets.get(KIND_SELECT[port], 0xFF) != 0 else 4


def ExpectBmc(s, report_byte_fn):
    """The BMC requests in order with the status each got, and the card byte."""
    if s.ipmi == "none":
        return [], None
    answers = list(s.answers)

    def Answer():
        if s.ipmi == "kcs":
            return FAIL, b"", 0xC1
        status, data = answers.pop(0) if answers else (OK, b"")
        return status, data, 0

    requests = []

    def Send(netfn, command, data):
        status, reply, completion = Answer()
        requests.append([netfn, command, " ".join("%02X" % b for b in data),
                         EFI_SUCCESS if status == OK else "0x%X" % (0x80000000 | status), completion])
        return status, reply

    card_byte = None
    Send(0x30, 0x70, b"\xdf\x00")
    for _ in range(3):
        status, reply = Send(0x06, 0x52, b"\x0d\x66\x01\x07")
        if status == OK:
            card_byte = reply[0] if reply else 0
            break
    Send(0x30, 0x70, b"\xdf\x01")
    report = report_byte_fn(card_byte)
    for _ in range(3):
        status, _ = Send(0x06, 0x52, b"\x0d\x66\x00\x08" + bytes([report]))
        if status == OK:
            break
    return requests, card_byte


def Branch(name, card_byte):
    if name == CARD_8P6Q:
        return "A" if card_byte == BMC_CARD_BYTE_A else "B"
    if name in (CARD_4K4, CARD_4K4_R1):
        return "D"
    return "none"


def Expect(s):
    """Everything the configuration hook must do on q35 (revision 0, P = Q =
    0) for this scenario, by the card and branch rules."""
    reads, name = ExpectCard(s)

    def ReportByte(card_byte):
        bits = sum((Kind(s, port) == 3) << bit for bit, port in enumerate((26, 27, 28, 29)))
        branch = Branch(name, card_byte)
        if branch == "A":
            bits |= (Kind(s, 4) == 3) << 4 | (Kind(s, 3) == 3) << 5
        elif branch == "B":
            bits = (bits & ~3) | (Kind(s, 4) == 3) | (Kind(s, 3) == 3) << 1
        return bits

    requests, card_byte = ExpectBmc(s, ReportByte)
    branch = Branch(name, card_byte)
    tokens = {
        "A": [[114, 32, 0x110018], [77, 32, 0x110010]],
        "B": [[127, 64, 0x55], [51, 32, 0x110018], [115, 32, 0x110010], [45, 32, DEVICE_LOC_ABSENT],
              [96, 32, DEVICE_LOC_ABSENT], [114, 32, DEVICE_LOC_ABSENT], [77, 32, DEVICE_LOC_ABSENT]],
    }.get(branch, [])
    fields = {PORT_GROUP_CODE_0_0: 0 if branch != "none" else 4, REVISION_ONE_FLAG: 0, FIXED_ENABLE_FLAG: 1}
    if branch in ("A", "B"):
        fields.update({PORT_MAP_PORT + 2 * 16: 4, PORT_MAP_ENABLE + 16: 1, PORT_MAP_PORT + 2 * 15: 3,
                       PORT_MAP_ENABLE + 15: 1})
    if branch == "D":
        fields.update({PORT_MAP_PORT + 2 * 20: 4, PORT_MAP_ENABLE + 20: 1, PORT_MAP_PORT + 2 * 19: 3,
                       PORT_MAP_ENABLE + 19: 1})
    return {"name": name.decode(), "eeprom_reads": reads, "branch": branch, "card_byte": card_byte,
            "tokens": tokens, "report": ReportByte(card_byte), "bmc_requests": requests, "fields": fields,
            "mux": [[0x71, 0x00, EFI_DEVICE_ERROR], [0x71, 0x04, EFI_DEVICE_ERROR]]}


# ---- What korvane-sim says of an equivalent board ---------------------------------------------

def SimBoard(s):
    """The board file that stands for q35 with this scenario."""
    board = {
        "name": s.name,
        "chipset": {"lpcDeviceId": "0x2918"},
        "tokens": {"117": "0x%X" % ECAM},
        "configBlock": {"size": "0x%X" % BLOCK_SIZE, "fill": 255,
                        "bytes": {"0x%X" % o: v for o, v in s.presets.items()}},
        "smbus": {"devices": [{"address": "0x%X" % a, "bytes": EepromImage(s, a).hex()} for a in range(0x50, 0x58)]},
    }
    if s.ipmi == "none":
        board["bmc"] = {"present": False}
    elif s.ipmi == "kcs":
        board["bmc"] = {"readFailures": 100, "reportFailures": 100}
    else:
        # The scripted answers as the board file's counts: failed reads before
        # the good one, failed reports before the delivered one.
        answers = s.answers[1:] or [(OK, b"\0")]
        reads = 0
        while answers and answers[0][0] != OK:
            reads += 1
            answers.pop(0)
        card_byte = (answers.pop(0)[1] or b"\0")[0]
        answers = answers[1:]
        reports = 0
        while answers and answers[0][0] != OK:
            reports += 1
            answers.pop(0)
        board["bmc"] = {"register7": card_byte, "readFailures": reads, "reportFailures": reports}
    return board


def BlockBytes(changes):
    """korvane-sim's field changes as byte changes [offset, old, new]."""
    out = []
    for c in changes:
        offset = int(c["offset"], 16)
        width = (len(c["new"]) - 2) // 2
        old, new = int(c["old"], 16), int(c["new"], 16)
        for i in range(width):
            o, n = (old >> 8 * i) & 0xFF, (new >> 8 * i) & 0xFF
            if o != n:
                out.append([offset + i, o, n])
    return sorted(out)


def BlockFields(changes, fields, s):
    """The bytes at the definition's field offsets after the hook, from a
    list of byte changes and the block the platform handed in."""
    after = {o: s.presets.get(o, 0xFF) for o in fields}
    for offset, old, new in changes:
        if offset in after:
            after[offset] = new
    return after


def RunSim(sim, s, work):
    path = os.path.join(work, "%s.board.json" % s.name)
    with open(path, "w") as f:
        json.dump(SimBoard(s), f)
    out = subprocess.run([sim, "run", path, "--json"], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit("korvane-sim failed on %s: %s" % (path, out.stderr))
    boot = json.loads(out.stdout)["boots"][0]["preMemory"]
    c = boot["configure"]
    card = c["card"]
    return {
        "identity": boot["identity"]["record"],
        "tokens": [[t["token"], t["width"], int(str(t["value"]), 0)] for t in c["tokensWritten"]],
        "block": BlockBytes(c["configBlockChanges"]),
        "eeprom_reads": [[int(e["address"], 16), e["bytesRead"], -1] for e in card["eepromsRead"]],
        "branch": card["branch"],
        "mux": [int(b, 16) for b in c["smbusMultiplexerWrites"]],
        "report": int(c["bmcReport"]["byte"], 16) if c["bmcReport"].get("byte") else None,
        "report_attempts": c["bmcReport"]["attempts"],
        "pads": c["pads"]["programmed"],
    }


# ---- Flash image and boots ---------------------------------------------------------------------

def MapRange(map_path, symbol):
    """Image offsets of SYMBOL and of the symbol after it, from lld-link's map."""
    rvas = []
    with open(map_path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[0].startswith("0001:"):
                try:
                    rvas.append((int(parts[2], 16), parts[1]))
                except ValueError:
                    pass
    rvas.sort()
    base = None
    with open(map_path) as f:
        for line in f:
            if "Preferred load address is" in line:
                base = int(line.split()[-1], 16)
    for i, (address, name) in enumerate(rvas):
        if name == symbol and i + 1 < len(rvas):
            return address - base, rvas[i + 1][0] - base
    raise SystemExit("%s: no symbol %s followed by another" % (map_path, symbol))


def BuildFlash(fvtool, rig_efi, pei_ffs, work):
    """The rig's flash image, and what the volume tool's reader and the
    independent checker say of it: where the module's image runs, its size,
    the checker's exit status and output."""
    rig_ffs = os.path.join(work, "KorvanePeiRig.ffs")
    flash = os.path.join(work, "rig.fd")
    subprocess.run([sys.executable, fvtool, "mkffs", "--type", "peim", "--guid", RIG_FILE_GUID, "--pe32", rig_efi,
                    "--name", "KorvanePeiRig", "--depends", TOKEN_PPI_GUID, "-o", rig_ffs], check=True)
    subprocess.run([sys.executable, fvtool, "flash", "--in", OVMF_CODE, "--out", flash, "--pei-xip", rig_ffs,
                    "--pei-xip", pei_ffs, "--remove", "Tcg2ConfigPei"], check=True, capture_output=True)
    with open(pei_ffs, "rb") as f:
        name = str(uuid.UUID(bytes_le=f.read(16))).upper()
    listing = json.loads(subprocess.run([sys.executable, fvtool, "list", "--json", flash], check=True,
                                        capture_output=True, text=True).stdout)
    module = [f for v in listing for f in v["files"] if f["guid"] == name]
    checker = subprocess.run([sys.executable, os.path.join(os.path.dirname(fvtool), "fvcheck.py"), flash],
                             capture_output=True, text=True)
    return flash, {
        "files named like the module": len(module),
        "address": module[0]["pe32"]["address"] if module else None,
        "size": module[0]["pe32"]["size"] if module else None,
        "checker": [checker.returncode, (checker.stdout + checker.stderr).strip()],
        "tcg2config": sum(1 for v in listing for f in v["files"] if f.get("name") == "Tcg2ConfigPei"),
    }


def Lines(log, prefix="korvane-pei-rig: "):
    steps = []
    for line in log.splitlines():
        if line.startswith(prefix + "{"):
            try:
                steps.append(json.loads(line[len(prefix):]))
            except ValueError:
                steps.append({"step": "unreadable", "text": line})
    return steps


# The driver stage's rig hands the driver's firmware file, in a volume of its
# own, to OVMF's DXE core, which evaluates its dependency expression, loads
# the image from the file and runs the entry.
DRIVER_SCRIPT = "dispatch then-driver\nexit\n"


def DriverDrive(folder, driver_rig, driver, driver_volume):
    """The FAT drive OVMF's boot manager starts the driver stage's rig from."""
    fat = os.path.join(folder, "fat")
    os.makedirs(os.path.join(fat, "EFI", "BOOT"))
    os.makedirs(os.path.join(fat, "korvane"))
    shutil.copy(driver_rig, os.path.join(fat, "EFI", "BOOT", "BOOTX64.EFI"))
    shutil.copy(driver, os.path.join(fat, "korvane", "KorvaneDxeDriver.efi"))
    shutil.copy(driver_volume, os.path.join(fat, "korvane", "KorvaneDxe.fv"))
    with open(os.path.join(fat, "korvane", "scenario.txt"), "w") as f:
        f.write(DRIVER_SCRIPT)
    return ["-drive", "format=raw,file=fat:rw:" + fat]


def RunBoot(s, flash, image_guid, dead_loop, work, driver_rig, driver, driver_volume):
    folder = os.path.join(work, s.name)
    os.makedirs(folder)
    script = os.path.join(folder, "scenario.txt")
    with open(script, "w") as f:
        f.write(ScriptText(s, image_guid, dead_loop))
    variables = os.path.join(folder, "vars.fd")
    shutil.copyfile(OVMF_VARS, variables)
    command = ["nice", "-n", "5", "qemu-system-x86_64", "-machine", "q35,accel=tcg", "-m", "256", "-nodefaults",
               "-display", "none", "-serial", "stdio", *QEMU_CLOCK,
               "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=%s" % flash,
               "-drive", "if=pflash,format=raw,unit=1,file=%s" % variables,
               "-fw_cfg", "name=opt/korvane/scenario,file=%s" % script,
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04", *s.qemu]
    if s.then_driver:
        command += DriverDrive(folder, driver_rig, driver, driver_volume)
    start = time.monotonic()
    hung = False
    out_path = os.path.join(folder, "serial.log")
    err_path = os.path.join(folder, "qemu-stderr.log")
    with open(out_path, "wb") as out_file, open(err_path, "wb") as err_file:
        qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out_file, stderr=err_file)
        # wait4 gives the boot's own processor time, a figure that does not
        # depend on what else the machine is running.
        while True:
            pid, status, usage = os.wait4(qemu.pid, os.WNOHANG)
            if pid != 0:
                break
            if ProcessorSeconds(qemu.pid) > BOOT_CPU_LIMIT_S or time.monotonic() - start > BOOT_WALL_LIMIT_S:
                hung = True
                qemu.kill()
                pid, status, usage = os.wait4(qemu.pid, 0)
                break
            time.sleep(0.05)
    qemu.returncode = os.waitstatus_to_exitcode(status)
    times = dict(seconds=time.monotonic() - start, cpu=usage.ru_utime + usage.ru_stime)
    with open(out_path, "rb") as f:
        log = f.read().decode("latin-1")
    with open(err_path, "rb") as f:
        err = f.read().decode("latin-1")
    if hung:
        return None, log, "hung: stopped after %.0f s of processor time, %.0f s of wall time (bounds %d s, %d s)" % (
            times["cpu"], times["seconds"], BOOT_CPU_LIMIT_S, BOOT_WALL_LIMIT_S), times
    return qemu.returncode, log, err, times


def ProcessorSeconds(pid):
    """User and system time a running process has used so far."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


# ---- Checks -------------------------------------------------------------------------------------

def Missing(value):
    if value is None:
        return True
    if isinstance(value, (list, tuple)):
        return any(Missing(v) for v in value)
    return False


def Fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def RebasedHash(fvtool, efi, base, work):
    """The rig's hash of the module's image as the linker wrote it, rebased
    to the address it runs at: what the in-place image must hold."""
    out = os.path.join(work, "KorvanePeiDriver.rebased.efi")
    subprocess.run([sys.executable, fvtool, "rebase", "--base", "0x%X" % base, efi, out], check=True)
    with open(out, "rb") as f:
        return "0x%X" % Fnv1a(f.read())


class Table:
    def __init__(self):
        self.rows = []

    def Check(self, scenario, check, expected, read):
        # A value the rig never printed reads as None: never a pass.
        self.rows.append((scenario, check, expected, read, expected == read and not Missing(read)))

    def Print(self):
        def Cell(v):
            if isinstance(v, dict):  # block offsets read best in hex
                v = {"0x%X" % k if isinstance(k, int) else k: x for k, x in v.items()}
            text = json.dumps(v) if not isinstance(v, str) else v
            return text if len(text) <= 70 else text[:67] + "..."
        for scenario, check, expected, read, ok in self.rows:
            print("%-4s %-17s %-26s expected %-40s read %s" % ("ok" if ok else "FAIL", scenario, check,
                                                                 Cell(expected), Cell(read)))
            if not ok and (len(json.dumps(expected)) > 70 or len(json.dumps(read)) > 70):
                print("       expected: %s\n       read:     %s" % (json.dumps(expected), json.dumps(read)))

    def Failed(self):
        return [r for r in self.rows if not r[4]]


def Judge(t, s, result, placed, image_hash, sim, definition, driver_file):
    code, log, err = result
    steps = Lines(log)
    by = {}
    for step in steps:
        by.setdefault(step.get("step"), []).append(step)
    n = s.name
    placed_at = placed["address"] or 0
    one = lambda name: (by.get(name) or [{}])[0]  # noqa: E731
    for bad in ("fault", "rig-error", "unreadable"):
        t.Check(n, "no %s" % bad, [], by.get(bad, []))
    t.Check(n, "card EEPROMs written", [[a, len(d), EFI_SUCCESS] for a, d in sorted(s.eeproms.items())],
            [[w.get("address"), w.get("bytes"), w.get("status")] for w in by.get("eeprom-write", [])])
    setup = one("setup")
    t.Check(n, "configuration window", "0xB0000001", setup.get("ecam_register"))
    t.Check(n, "token service swapped", EFI_SUCCESS, setup.get("token_swap"))
    t.Check(n, "module runs where placed", "0x%X" % placed_at, setup.get("image"))
    t.Check(n, "module rebased there", "0x%X" % placed_at, setup.get("image_linked_base"))
    t.Check(n, "module image size", placed["size"], setup.get("image_size"))
    t.Check(n, "in place = linked, rebased", image_hash, setup.get("hash_before"))
    entry = one("entry")
    t.Check(n, "entry: hooks in image", True, entry.get("hooks_in_module"))
    t.Check(n, "entry: token reads", [117, 117, 117], entry.get("token_reads"))
    t.Check(n, "entry: 00:1f.2 0x40/0x44", ["0x500", "0x80"], [entry.get("disk_40"), entry.get("disk_44")])
    restore = one("restore-disk")
    t.Check(n, "00:1f.2 given back", [restore.get("disk_40_before"), restore.get("disk_44_before")],
            [restore.get("disk_40"), restore.get("disk_44")])
    t.Check(n, "filled slots", [0, 3, 4, 6, 7], one("slots").get("filled"))
    slots = {step["slot"]: step for step in by.get("slot", [])}
    for slot in s.slots:
        if s.notoken is not None and slot == s.notoken:
            continue
        got = slots.get(slot, {})
        if slot == 0:
            t.Check(n, "slot 0 answer", 0, got.get("answer"))
        elif slot == 4:
            t.Check(n, "slot 4 answer", 1, got.get("answer"))
        elif slot == 6:
            t.Check(n, "slot 6 flags (+1 byte)", "01 01 01 01 01 EE", got.get("flags"))
        elif slot == 3:
            t.Check(n, "identity: def = sim", "77 09 01 01", sim["identity"])
            t.Check(n, "identity record", sim["identity"], got.get("record"))
            t.Check(n, "identity done, next byte", ["01", "EE", EFI_SUCCESS],
                    [got.get("done"), got.get("after_record"), got.get("status")])
            t.Check(n, "identity: no writes", [[], [], [], []],
                    [got.get("token_writes"), got.get("eeprom_reads"), got.get("smbus_writes"), got.get("bmc_requests")])
        elif slot == 7:
            d = definition
            t.Check(n, "branch: def = sim", d["branch"], sim["branch"])
            t.Check(n, "tokens: def = sim", d["tokens"], sim["tokens"])
            t.Check(n, "eeprom: def = sim", d["eeprom_reads"], sim["eeprom_reads"])
            t.Check(n, "report: def = sim", d["report"], sim["report"])
            t.Check(n, "mux bytes: def = sim", [m[1] for m in d["mux"]], sim["mux"])
            t.Check(n, "block fields: def = sim", d["fields"], BlockFields(sim["block"], d["fields"], s))
            read_tokens = [[w[0], w[1], int(w[2], 16)] for w in got.get("token_writes", [])]
            t.Check(n, "slot 7 status", EFI_SUCCESS, got.get("status"))
            t.Check(n, "token writes", d["tokens"], read_tokens)
            t.Check(n, "block bytes changed", sim["block"], sorted(got.get("block_changes", [])))
            t.Check(n, "block fields", d["fields"], BlockFields(got.get("block_changes", []), d["fields"], s))
            t.Check(n, "eeprom reads", d["eeprom_reads"], got.get("eeprom_reads"))
            t.Check(n, "multiplexer writes", d["mux"], got.get("smbus_writes"))
            t.Check(n, "bmc requests", d["bmc_requests"], got.get("bmc_requests"))
            t.Check(n, "pads written (sim)", [], sim["pads"])
    if s.notoken is not None:
        hide = one("hide-tokens")
        t.Check(n, "token service gone", "0x8000000E", hide.get("locate"))
        stop = one("stop")
        t.Check(n, "deliberate stop", ["CpuDeadLoop", s.notoken], [stop.get("where"), stop.get("slot")])
        t.Check(n, "exit status", EXIT_DEAD_LOOP, code)
        return
    image = one("image")
    t.Check(n, "image unwritten", image_hash, image.get("hash_after"))
    back = one("give-back-tokens")
    t.Check(n, "firmware tokens back", [EFI_SUCCESS, True], [back.get("reinstall"), back.get("firmware_service")])
    t.Check(n, "window given back", setup.get("ecam_register_before"), one("done").get("ecam_register"))
    if not s.then_driver:
        t.Check(n, "exit status", EXIT_DONE, code)
        return
    # OVMF's own boot went on to its driver phase and boot manager, which
    # started the driver stage's rig: the firmware's token services work.
    driver = {(step.get("scenario"), step.get("step")): step for step in Lines(log, "korvane-rig: ")}
    start = driver.get(("rig", "start"), {})
    dispatch = driver.get((n, "dispatch"), {})
    t.Check(n, "boot went on", True, one("done").get("continue"))
    t.Check(n, "driver phase: tokens", True, start.get("firmware_tokens"))
    t.Check(n, "DXE core: .ffs dispatched", ["0x0", "0x0", "0x0", 1, True, driver_file],
            [dispatch.get(k) for k in ("swap", "process", "dispatch", "hooks_added", "from_volume", "file")])
    t.Check(n, "driver entry: 00:1f.2", ["0x500", "0x80", 0],
            [dispatch.get("disk_40"), dispatch.get("disk_44"), dispatch.get("unexpected_token_calls")])
    t.Check(n, "exit status (driver rig)", 1, code)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build/host")
    parser.add_argument("--pei-ffs", help="KorvanePeiDriver.ffs (default: the build's)")
    parser.add_argument("--rig", help="KorvanePeiRig.efi (default: the build's)")
    parser.add_argument("--fvtool", default=os.path.join(ROOT, "firmware", "fv", "fvtool.py"))
    parser.add_argument("--keep", action="store_true", help="keep the work folder and print its path")
    parser.add_argument("--only", action="append", default=[], help="run the named scenario only")
    args = parser.parse_args()
    start = time.monotonic()
    firmware = os.path.join(args.build_dir, "firmware")
    pei_ffs = args.pei_ffs or os.path.join(firmware, "pei", "KorvanePeiDriver.ffs")
    pei_map = os.path.join(firmware, "pei", "KorvanePeiDriver.map")
    pei_efi = os.path.join(firmware, "pei", "KorvanePeiDriver.efi")
    rig = args.rig or os.path.join(firmware, "rig-pei", "KorvanePeiRig.efi")
    driver_rig = os.path.join(firmware, "rig", "KorvaneOvmfRig.efi")
    driver = os.path.join(firmware, "dxe", "KorvaneDxeDriver.efi")
    driver_ffs = os.path.join(firmware, "dxe", "KorvaneDxeDriver.ffs")
    sim = os.path.join(args.build_dir, "tools", "korvane-sim")
    for path in (pei_ffs, pei_map, pei_efi, rig, driver_rig, driver, driver_ffs, sim, args.fvtool):
        if not os.path.exists(path):
            raise SystemExit("pei_scenarios: %s: missing; build the firmware and korvane-sim first" % path)
    scenarios = [s for s in SCENARIOS if not args.only or s.name in args.only]
    work = tempfile.mkdtemp(prefix="korvane-pei-rig-")
    try:
        flash, placed = BuildFlash(args.fvtool, rig, pei_ffs, work)
        with open(pei_ffs, "rb") as f:
            image_guid = f.read(16)
        dead_loop = MapRange(pei_map, "_CpuDeadLoop")
        driver_volume = os.path.join(work, "KorvaneDxe.fv")
        subprocess.run([sys.executable, args.fvtool, "mkfv", "-o", driver_volume, driver_ffs], check=True)
        with open(driver_ffs, "rb") as f:
            driver_file = str(uuid.UUID(bytes_le=f.read(16))).upper()
        placed_at = placed["address"]
        table = Table()
        table.Check("flash", "module file once", 1, placed["files named like the module"])
        table.Check("flash", "independent checker", [0, ""], placed["checker"])
        table.Check("flash", "Tcg2ConfigPei removed", 0, placed["tcg2config"])
        image_hash = RebasedHash(args.fvtool, pei_efi, placed_at, work) if placed_at is not None else None
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            # The boot that goes on into the driver phase takes longest: it starts first.
            boots = {s.name: pool.submit(RunBoot, s, flash, image_guid, dead_loop, work, driver_rig, driver,
                                         driver_volume)
                     for s in sorted(scenarios, key=lambda s: not s.then_driver)}
            sims = {s.name: RunSim(sim, s, work) for s in scenarios}
            results = {name: boot.result() for name, boot in boots.items()}
        for s in scenarios:
            Judge(table, s, results[s.name][:3], placed, image_hash, sims[s.name], Expect(s), driver_file)
        table.Print()
        # Wall and processor time of each boot: reported, never compared.
        for s in scenarios:
            times = results[s.name][3]
            print("boot %s: %.1f s wall, %.1f s of processor time" % (s.name, times["seconds"], times["cpu"]))
        failed = table.Failed()
        for s in scenarios:
            if any(r[0] == s.name for r in failed):
                code, log, err = results[s.name][:3]
                print("---- %s: exit %s %s\n%s" % (s.name, code, err.strip(), log.strip()))
        print("pre-memory OVMF stage: %d scenarios, %d checks, %d failed, wall time %.1f s" %
              (len(scenarios), len(table.rows), len(failed), time.monotonic() - start))
        return 1 if failed else 0
    finally:
        if args.keep:
            print("work folder: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
