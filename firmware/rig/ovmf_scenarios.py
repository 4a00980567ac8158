#!/usr/bin/env python3
"""Runs the shipped driver image inside OVMF on QEMU's q35 machine.

Each boot gets a FAT directory drive with the test rig as
\\EFI\\BOOT\\BOOTX64.EFI, the driver image and the rig's script, a fresh copy
of the OVMF variables, SMBIOS structure files and a device topology. The rig
prints one JSON line per step on the serial console; the scenarios' expected
values come from the QEMU command line built here (MAC addresses, where the
root ports sit, injected SMBIOS handles). Boots run two at a time.

QEMU's e1000e answers an 8-bit read at any offset of a register with the
register's low byte, so every controller gets an address whose bytes 0 to 3
are equal and whose bytes 4 and 5 are equal (see Mac below): the driver's
byte reads of the address registers then return the true address.
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import uuid

OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
# A boot that hangs is told by QEMU's processor time, which does not grow
# with the host's load as wall time does: a boot uses 4 to 12 s of it, whose
# wall time was 7 s on an idle machine and up to 1,058 s beside compiles at a
# load average of 20 to 30. The wall-time bound only catches a QEMU that
# waits without running.
BOOT_CPU_LIMIT_S = 120
BOOT_WALL_LIMIT_S = 7200
# QEMU counts instructions instead of following host time: each instruction
# advances one virtual clock by 2^5 ns, and the time-stamp counter, the
# power-management timer and every other timer of the machine read that
# clock. The time-stamp counter then runs at a virtual 1 GHz whatever the
# host is doing, and the guest never sleeps ahead of it. The boots wait on
# that clock in busy loops (polls of the timers): at 32 ns an instruction a
# waited microsecond costs QEMU four times fewer instructions than at 8 ns,
# about 3 s of processor time less per boot (8.5 -> 5.6 s). The driver's
# calibration then reads in steps of one iteration of its loop (352 ns in
# its 100 us window): at most 0.28% below and about 0.42% above 1 GHz.
QEMU_CLOCK = ["-icount", "shift=5,sleep=off"]
VIRTUAL_TSC_HZ = 1000000000

EFI_SUCCESS = "0x0"
EFI_LOAD_ERROR = "0x8000000000000001"  # slot 4: e1000e has no VPD capability
EFI_NOT_FOUND = "0x800000000000000E"
ABSENT = "FF:FF:FF:FF:FF:FF"
DEVICE_LOC_ABSENT = 0x88888888

# Configuration tokens the rig's token service answers (numbers as the
# driver asks for them).
TOKEN_BUS_NUMBERS_1 = 121
TOKEN_BUS_NUMBERS_2 = 95
TOKEN_DEVICE_LOC_39 = 39
TOKEN_LAN_LAYOUT = 42
TOKEN_DEVICE_LOC_45 = 45
TOKEN_DEVICE_LOC_96 = 96
TOKEN_DEVICE_LOC_104 = 104
TOKEN_PCIE_BASE = 117
TOKEN_DEVICE_LOC_122 = 122
TOKEN_DEVICE_LOC_140 = 140
TOKEN_DEVICE_LOC_141 = 141


def Call(service, protocol, status):
    """A boot-service call made from the driver's code, as the rig prints it."""
    return "%s(%s)=%s" % (service, protocol, status)


# The boot-service calls of an entry that finds its services and a base.
FULL_ENTRY = [Call("LocateProtocol", "register-access", EFI_NOT_FOUND),
              Call("LocateProtocol", "token", EFI_SUCCESS),
              Call("InstallProtocolInterface", "board-hooks", EFI_SUCCESS),
              Call("CreateEventEx", "ready-to-boot", EFI_SUCCESS),
              Call("CreateEvent", "none", EFI_SUCCESS),
              Call("RegisterProtocolNotify", "setup-items", EFI_SUCCESS),
              Call("CreateEvent", "none", EFI_SUCCESS),
              Call("RegisterProtocolNotify", "slot-prune", EFI_SUCCESS)]


def Mac(index):
    """A distinct unicast address per controller: bytes 0-3 equal, 4-5 equal."""
    a = 0x02 + 4 * index  # locally administered, not multicast
    b = 0x5A + index
    return ":".join("%02X" % x for x in (a, a, a, a, b, b))


def Literal(bus, device, function=0):
    """A device location in its literal form."""
    return bus << 8 | device << 3 | function


class Topology:
    """The QEMU devices of one boot: root ports and e1000e functions."""

    def __init__(self):
        self.args = []
        self.next_mac = 0
        self.chassis = 0

    def RootPort(self, name, device=None, bus="pcie.0"):
        self.chassis += 1
        addr = ",addr=0x%x" % device if device is not None else ",addr=0"
        self.args += ["-device", "pcie-root-port,id=%s,bus=%s,chassis=%d%s" % (name, bus, self.chassis, addr)]

    def Expander(self, name, bus_nr, device):
        self.args += ["-device", "pxb-pcie,id=%s,bus_nr=0x%x,bus=pcie.0,addr=0x%x" % (name, bus_nr, device)]

    def Controller(self, port, functions=1):
        """e1000e functions 0..n-1 at device 0 behind the root port; their addresses."""
        macs = []
        for f in range(functions):
            mac = Mac(self.next_mac)
            self.next_mac += 1
            multi = ",multifunction=on" if functions > 1 and f == 0 else ""
            self.args += ["-device", "e1000e,bus=%s,addr=0.%d%s,mac=%s,romfile=" % (port, f, multi, mac.lower())]
            macs.append(mac)
        return macs


def SlotStructure(handle, number):
    """SMBIOS type 9 (system slot), PCI Express x1, available."""
    formatted = struct.pack("<BBHBBBBBHBBHBB", 9, 0x11, handle, 1, 0xA5, 0x08, 0x03, 0x04, number, 0x04, 0x00,
                            0x0000, 0x00, 0x00)
    return formatted + b"SLOT %d\0\0" % number


def InfoStructure(handle, referenced):
    """SMBIOS type 40 (additional information); one entry per referenced handle."""
    entries = b"".join(struct.pack("<BHBBB", 6, h, 0x04, 1, 0x5A) for h in referenced)
    formatted = struct.pack("<BBHB", 40, 5 + len(entries), handle, len(referenced)) + entries
    return formatted + b"INFO\0\0"


class Boot:
    def __init__(self, name):
        self.name = name
        self.topology = Topology()
        self.smbios = []  # (type, handle, bytes)
        self.script = []
        self.expect = {}  # scenario -> step -> {field: expected or predicate}

    def Token(self, number, value):
        self.script.append("token %x %s" % (number, value if isinstance(value, str) else "%x" % value))

    def Expect(self, scenario, step, **expected):
        """Fields of a line the rig prints by itself."""
        self.expect.setdefault(scenario, {})[step] = expected

    def Step(self, op, scenario, *args, **expected):
        self.script.append(" ".join([op, scenario] + list(args)))
        step = "load" if op == "load" else op
        self.expect.setdefault(scenario, {})[step] = expected


class Check:
    """An expectation that is not a plain value: a test of the value read
    (and of the other fields of its line) with a printable description."""

    def __init__(self, text, test):
        self.text, self.test = text, test

    def Describe(self, line):
        try:
            return self.text.format(**line)
        except (KeyError, IndexError):
            return self.text


def Below(limit):
    return Check("< %d" % limit, lambda value, line: isinstance(value, int) and value < limit)


def NearVirtualTsc(fraction):
    """Within a fraction of the time-stamp counter's virtual rate."""
    def test(value, line):
        return isinstance(value, int) and abs(value - VIRTUAL_TSC_HZ) <= fraction * VIRTUAL_TSC_HZ
    return Check("%d Hz +- %g%%" % (VIRTUAL_TSC_HZ, fraction * 100), test)


def RigStart(b):
    """The rig's own measurement of the time-stamp counter over a fifth of a
    second of the power-management timer: both run from the virtual clock,
    so it reads the virtual rate to within a few timer ticks."""
    b.Expect("rig", "start", tsc_rig=NearVirtualTsc(0.001))


def BoardBoot():
    """Layout 1 (four single-port controllers, one behind a root port at
    device 0 of the expander bus 0x20), a root port with nothing behind it,
    setup items, slot pruning; first two driver instances without a usable
    configuration base."""
    b = Boot("layout1")
    RigStart(b)
    t = b.topology
    t.RootPort("rp3", 3)
    t.RootPort("rp4", 4)
    t.RootPort("rp5", 5)
    t.Expander("pxb", 0x20, 6)
    t.RootPort("rp20", bus="pxb")
    t.RootPort("rp7", 7)
    port1 = t.Controller("rp3")[0]
    port2 = t.Controller("rp4")[0]
    port3 = t.Controller("rp5")[0]
    port0 = t.Controller("rp20")[0]

    # Slots 1 to 6; pruning takes the sixth (no SAS controller, revision 0)
    # and the additional information whose first entry refers to it.
    slots = {n: 0x9A00 + n for n in range(1, 7)}
    for n, h in slots.items():
        b.smbios.append((9, h, SlotStructure(h, n)))
    infos = [(0x9B01, [slots[6]]), (0x9B02, [slots[4]]), (0x9B03, [slots[1], slots[6]]), (0x9B04, [slots[6]])]
    for h, refs in infos:
        b.smbios.append((40, h, InfoStructure(h, refs)))
    deleted = [h for h, refs in infos if refs[0] == slots[6]] + [slots[6]]
    before = ["0x%X/0x%04X" % (ty, h) for ty, h, _ in b.smbios]
    after = ["0x%X/0x%04X" % (ty, h) for ty, h, _ in b.smbios if h not in deleted]

    # Without a configuration base the entry ends after looking up the two
    # services and reading token 117: no configuration access (none reaches
    # low memory through a base of 0, none the disk controller's registers),
    # nothing installed, no event.
    untouched = dict(hooks=False, low_memory_writable=True, low_memory_unchanged=True, disk_unchanged=True)
    b.Step("load", "no-token-service", "notoken", entry=EFI_NOT_FOUND,
           services=[Call("LocateProtocol", "register-access", EFI_NOT_FOUND),
                     Call("LocateProtocol", "token", EFI_NOT_FOUND)], **untouched)
    b.Token(TOKEN_PCIE_BASE, 0)
    b.Step("load", "configuration-base-0", "timer", entry=EFI_NOT_FOUND, token_reads=1,
           services=[Call("LocateProtocol", "register-access", EFI_NOT_FOUND),
                     Call("LocateProtocol", "token", EFI_SUCCESS)], **untouched)
    b.Token(TOKEN_PCIE_BASE, "ecam")

    b.Token(TOKEN_BUS_NUMBERS_1, 0x20 << 24)  # byte 3: the expander's bus
    b.Token(TOKEN_DEVICE_LOC_104, 0x00130000)  # token 121, byte 3: 20:00.0
    b.Token(TOKEN_DEVICE_LOC_39, Literal(0, 3))
    b.Token(TOKEN_BUS_NUMBERS_2, 0)
    b.Token(TOKEN_DEVICE_LOC_141, 0x00200000 | Literal(0, 4))  # token 95, byte 0: bus 0
    b.Token(TOKEN_DEVICE_LOC_140, Literal(0, 5))
    b.Token(TOKEN_LAN_LAYOUT, 1)
    b.Token(TOKEN_DEVICE_LOC_122, Literal(0, 3))  # no SAS controller behind it
    b.Token(TOKEN_DEVICE_LOC_45, DEVICE_LOC_ABSENT)
    b.Token(TOKEN_DEVICE_LOC_96, 0)
    # With the base the entry makes the ACPI I/O base decode through it (the
    # disk controller's registers 0x40/0x44 on q35), then publishes the hooks
    # and arranges its three notifications.
    b.Step("load", "layout1", "timer", entry=EFI_SUCCESS, hooks=True, startup_block=True,
           unexpected_token_calls=0, tsc_cal=NearVirtualTsc(0.01), entry_us=Below(1000000),
           disk_40="0x500", disk_44="0x80", low_memory_writable=True, low_memory_unchanged=True,
           services=FULL_ENTRY)
    macs = [port0, port1, port2, port3]
    b.Step("slot4", "layout1", status=EFI_LOAD_ERROR, **{"class": "0x1"}, mac=macs, first_area_head_untouched=True)
    b.Token(TOKEN_DEVICE_LOC_104, Literal(0, 7))
    b.Step("slot4", "empty-port", status=EFI_LOAD_ERROR, **{"class": "0x1"}, mac=[ABSENT] + macs[1:])
    b.Token(TOKEN_DEVICE_LOC_104, 0x00130000)
    # e1000e is device 0x10D3: neither 0x1521 nor 0x1533.
    items = [0x5E1, 0x5E3, 0x5E5, 0x5E7, 0x5E9, 0x5EB, 0x5ED, 0x5EF, 0x5B3, 0x5B5, 0x5B7, 0x5B9, 0x5C4,
             0x5C3, 0x5C6, 0x5C8, 0x5CA, 0x5DD, 0x5DE]
    b.Step("items", "layout1", install=EFI_SUCCESS, name_setup=True, items=["0x%X" % i for i in items])
    b.Step("prune", "layout1", smbios=EFI_SUCCESS, before=before, deleted=["0x%04X" % h for h in deleted],
           delete_status=[EFI_SUCCESS] * len(deleted), after=after, ready_to_boot_armed=True,
           ready_to_boot_closed=True)
    return b


def MultiBoot():
    """Layouts 2 and 4 (multifunction controllers), with the entry run while
    no power-management timer answers at the board's port."""
    b = Boot("layouts2-4")
    RigStart(b)
    t = b.topology
    t.RootPort("rp3", 3)
    t.RootPort("rp4", 4)
    t.RootPort("rp5", 5)
    dual_a = t.Controller("rp3", 2)
    dual_b = t.Controller("rp4", 2)
    quad = t.Controller("rp5", 4)
    b.Token(TOKEN_DEVICE_LOC_104, Literal(0, 3))
    b.Token(TOKEN_DEVICE_LOC_141, Literal(0, 4))
    b.Token(TOKEN_LAN_LAYOUT, 2)
    b.Step("load", "no-pm-timer", "notimer", entry=EFI_SUCCESS, hooks=True, tsc_cal=0,
           entry_us=Below(500000), disk_40="0x500", disk_44="0x80", services=FULL_ENTRY)
    b.Step("slot4", "layout2", status=EFI_LOAD_ERROR, **{"class": "0x1"}, mac=dual_a + dual_b)
    b.Token(TOKEN_DEVICE_LOC_104, Literal(0, 5))
    b.Token(TOKEN_LAN_LAYOUT, 4)
    b.Step("slot4", "layout4", status=EFI_LOAD_ERROR, **{"class": "0x1"}, mac=quad)
    # The driver's firmware file, in a volume handed to the DXE core: the core
    # evaluates its dependency expression, loads the image from the file and
    # runs the entry, which publishes a second instance of the hooks.
    b.Step("dispatch", "firmware-file", swap="0x0", process="0x0", dispatch="0x0", hooks_added=1,
           from_volume=True, file=DRIVER_FILE_GUID, unexpected_token_calls=0, disk_40="0x500", disk_44="0x80",
           startup_block=True, tsc_cal=NearVirtualTsc(0.01))
    return b


def StateRva(driver_map, driver_image):
    """Where the driver's module state lies in its image (from the link map)."""
    with open(driver_image, "rb") as f:
        pe = f.read(4096)
    pe_at = struct.unpack_from("<I", pe, 0x3C)[0]
    image_base = struct.unpack_from("<Q", pe, pe_at + 24 + 24)[0]
    with open(driver_map) as f:
        for line in f:
            words = line.split()
            for i, w in enumerate(words[:-1]):
                if w.startswith("?gDxe@"):
                    return int(words[i + 1], 16) - image_base
    return 0


def DriverVolume(ffs_path, work):
    """A volume of its own holding the driver's firmware file, as the rig
    hands it to the DXE core; and the file's name GUID."""
    path = os.path.join(work, "KorvaneDxe.fv")
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fv", "fvtool.py")
    subprocess.run([sys.executable, tool, "mkfv", "-o", path, ffs_path], check=True)
    with open(ffs_path, "rb") as f:
        name = f.read(16)
    return path, str(uuid.UUID(bytes_le=name)).upper()


DRIVER_FILE_GUID = None  # from the built firmware file


def ProcessorSeconds(pid):
    """User and system time a running process has used so far."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def RunBoot(boot, rig, driver, state_rva, work, qemu, volume):
    root = os.path.join(work, boot.name)
    fat = os.path.join(root, "fat")
    os.makedirs(os.path.join(fat, "EFI", "BOOT"))
    os.makedirs(os.path.join(fat, "korvane"))
    shutil.copy(rig, os.path.join(fat, "EFI", "BOOT", "BOOTX64.EFI"))
    shutil.copy(driver, os.path.join(fat, "korvane", "KorvaneDxeDriver.efi"))
    shutil.copy(volume, os.path.join(fat, "korvane", "KorvaneDxe.fv"))
    with open(os.path.join(fat, "korvane", "scenario.txt"), "w") as f:
        f.write("state %x\n" % state_rva + "\n".join(boot.script) + "\nexit\n")
    vars_copy = os.path.join(root, "vars.fd")
    shutil.copy(OVMF_VARS, vars_copy)
    cmd = [qemu, "-machine", "q35,accel=tcg"] + QEMU_CLOCK + [
           "-m", "256", "-nodefaults", "-display", "none", "-serial", "stdio",
           "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + OVMF_CODE,
           "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
           "-drive", "format=raw,file=fat:rw:" + fat,
           "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
    for i, (_, handle, data) in enumerate(boot.smbios):
        path = os.path.join(root, "smbios-%d-%04X.bin" % (i, handle))
        with open(path, "wb") as f:
            f.write(data)
        cmd += ["-smbios", "file=" + path]
    cmd += boot.topology.args
    log_path = os.path.join(root, "serial.log")
    start = time.monotonic()
    timed_out = False
    with open(log_path, "wb") as log_file:
        qemu_process = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log_file, stderr=subprocess.STDOUT)
        # wait4 gives the boot's own processor time, a figure that does not
        # depend on what else the machine is running.
        while True:
            pid, status, usage = os.wait4(qemu_process.pid, os.WNOHANG)
            if pid != 0:
                break
            if (ProcessorSeconds(qemu_process.pid) > BOOT_CPU_LIMIT_S
                    or time.monotonic() - start > BOOT_WALL_LIMIT_S):
                timed_out = True
                qemu_process.kill()
                pid, status, usage = os.wait4(qemu_process.pid, 0)
                break
            time.sleep(0.05)
    qemu_process.returncode = os.waitstatus_to_exitcode(status)
    with open(log_path, "rb") as f:
        log = f.read().decode("latin-1")
    return dict(log=log, code=None if timed_out else qemu_process.returncode, timed_out=timed_out,
                seconds=time.monotonic() - start, cpu=usage.ru_utime + usage.ru_stime, cmd=cmd)


def Lines(log):
    out = []
    for line in log.splitlines():
        at = line.find("korvane-rig: {")
        if at >= 0:
            try:
                out.append(json.loads(line[at + len("korvane-rig: "):].strip()))
            except ValueError:
                out.append({"scenario": "?", "step": "unparsable", "text": line})
    return out


def Compare(want, got, line):
    return want.test(got, line) if isinstance(want, Check) else want == got


def Judge(boot, result):
    """Expected against read for each scenario of the boot: (checks, failed
    checks, scenarios passed, report lines, whether the rig got to its end)."""
    records = {}
    for line in Lines(result["log"]):
        records.setdefault(line.get("scenario"), {})[line.get("step")] = line
    checks = failures = passed = 0
    lines = []
    for scenario, steps in boot.expect.items():
        bad = 0
        lines.append("  scenario %s" % scenario)
        for step, fields in steps.items():
            got = records.get(scenario, {}).get(step)
            if got is None:
                lines.append("    %-6s MISSING (no line from the rig)" % step)
                checks += 1
                bad += 1
                continue
            for field, want in fields.items():
                read = got.get(field, "<absent>")
                ok = Compare(want, read, got)
                checks += 1
                bad += 0 if ok else 1
                expected = want.Describe(got) if isinstance(want, Check) else json.dumps(want)
                lines.append("    %-6s %-26s %s expected %s, read %s" % (
                    step, field, "ok  " if ok else "FAIL", expected, json.dumps(read)))
        failures += bad
        passed += bad == 0
        lines.append("    -> %s" % ("pass" if bad == 0 else "FAIL"))
    # The rig ends QEMU through isa-debug-exit with 0: exit status 1.
    done = "korvane-rig: done" in result["log"] and result["code"] == 1
    return checks, failures, passed, lines, done


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default="build/host", help="the host build with the firmware images")
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--keep", action="store_true", help="keep the boot directories")
    args = parser.parse_args()
    started = time.monotonic()
    firmware = os.path.join(args.build_dir, "firmware")
    rig = os.path.join(firmware, "rig", "KorvaneOvmfRig.efi")
    driver = os.path.join(firmware, "dxe", "KorvaneDxeDriver.efi")
    driver_map = os.path.join(firmware, "dxe", "KorvaneDxeDriver.map")
    driver_ffs = os.path.join(firmware, "dxe", "KorvaneDxeDriver.ffs")
    for path in (rig, driver, driver_map, driver_ffs, OVMF_CODE, OVMF_VARS):
        if not os.path.exists(path):
            print("ovmf: %s is missing (build the host tree; install qemu-system-x86 and ovmf)" % path)
            return 1
    if shutil.which(args.qemu) is None:
        print("ovmf: %s not found (install qemu-system-x86)" % args.qemu)
        return 1
    state_rva = StateRva(driver_map, driver)
    if state_rva == 0:
        print("ovmf: the driver's module state (gDxe) is not in %s" % driver_map)
        return 1

    global DRIVER_FILE_GUID
    work = tempfile.mkdtemp(prefix="korvane-ovmf-")
    volume, DRIVER_FILE_GUID = DriverVolume(driver_ffs, work)
    boots = [BoardBoot(), MultiBoot()]
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        futures = [pool.submit(RunBoot, b, rig, driver, state_rva, work, args.qemu, volume) for b in boots]
        results = [f.result() for f in futures]

    total_checks = total_failures = 0
    scenarios = passed = 0
    status = 0
    for boot, result in zip(boots, results):
        checks, failures, boot_passed, lines, done = Judge(boot, result)
        print("boot %s: %.1f s wall, %.1f s of processor time%s" % (
            boot.name, result["seconds"], result["cpu"], "  HUNG (stopped after %d s of processor time or %d s of wall time)" % (
                BOOT_CPU_LIMIT_S, BOOT_WALL_LIMIT_S) if result["timed_out"] else ""))
        print("\n".join(lines))
        scenarios += len(boot.expect)
        passed += boot_passed
        total_checks += checks
        total_failures += failures
        if failures or result["timed_out"] or not done:
            status = 1
            if not done:
                print("  the rig did not reach its end (QEMU exit status %s)" % result["code"])
            print("  serial log of boot %s:" % boot.name)
            print("    " + " ".join(result["cmd"]))
            for line in result["log"].splitlines()[-80:]:
                print("    | " + line)
    wall = time.monotonic() - started
    print("ovmf: %d/%d scenarios passed, %d checks, %d failed; stage wall time %.1f s" % (
        passed, scenarios, total_checks, total_failures, wall))
    if args.keep:
        print("ovmf: boot directories kept in %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
