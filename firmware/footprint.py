#!/usr/bin/env python3
"""Footprint of the two firmware images: size by section, the largest
functions and data objects, and the deepest stack path from every place the
platform calls into a module (entry point, hook slots, notifications).

The stack figures come from the shipped bytes: each function of the final
image (bounds from the linker map) is disassembled with llvm-objdump and
walked along its control flow, adding every push, every stack reservation and
the return address of every call; a direct call or tail jump adds the callee's
own worst case. The images are optimised across files at link time, so the
compiler's per-object stack figures and the objects' call graph describe code
that no longer exists; the final image is the only honest source.

  footprint.py report --pei-dir D --dxe-dir D [--markdown F] [--json F]
  footprint.py check  --pei-dir D --dxe-dir D [--recorded F] [budget options]

`check` fails (exit 1) when an image or a path exceeds its budget, naming what
grew against the recorded figures; recursion, a stack pointer the walk cannot
follow or an unresolved jump are errors in both modes.
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys

BUDGETS = {
    "pei": {"image": 6144, "stack": 512},
    "dxe": {"image": 10240, "stack": 1024},
}
GOALS = {"pei": 5120, "dxe": 8192}

# How the images came to their size: each step and the file sizes it gave
# (pre-memory / driver-phase), for the report.
HISTORY = [
    ("-O2 (in effect -O3 from the Release flags), whole objects linked", 15072, 15872),
    ("-Oz, function and data sections (unreferenced ones dropped), link-time optimisation, "
     "32-byte alignment; the chipset's configuration address no longer through the register-access table",
     5856, 8224),
    ("no jump tables; constants merged into the read-only code section", 5792, 8096),
    ("GPIO group table with 8- and 16-bit fields; card-name table of pointers to the model names; "
     "one copy per image of shared GUIDs, strap pads and card names", 5408, 7904),
    ("behaviour added since: the driver entry refuses a missing configuration base, the pre-memory "
     "token accessor stops when the token service is missing", 5408, 7936),
]

IMAGES = {
    "pei": {"file": "KorvanePeiDriver", "title": "Pre-memory module (IA-32)", "hooks": "BoardHooksPei"},
    "dxe": {"file": "KorvaneDxeDriver", "title": "Driver-phase module (x86-64)", "hooks": "BoardHooksDxe"},
}
HOOK_SLOTS = 11


class AnalysisError(Exception):
    pass


def objdump_tool():
    for name in ("llvm-objdump", "llvm-objdump-14"):
        path = shutil.which(name)
        if path:
            return path
    raise AnalysisError("llvm-objdump not found (Debian package llvm)")


# ---- PE image ---------------------------------------------------------------

class PeImage:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise AnalysisError(f"{path}: no DOS header")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise AnalysisError(f"{path}: no PE signature")
        self.machine, nsections, _, _, _, opt_size, _ = struct.unpack_from("<HHIIIHH", d, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", d, opt)[0]
        self.is64 = magic == 0x20B
        self.pointer_size = 8 if self.is64 else 4
        if self.is64:
            self.image_base = struct.unpack_from("<Q", d, opt + 24)[0]
            dirs = opt + 112
        else:
            self.image_base = struct.unpack_from("<I", d, opt + 28)[0]
            dirs = opt + 96
        self.headers_size = struct.unpack_from("<I", d, opt + 60)[0]
        reloc_rva, reloc_size = struct.unpack_from("<II", d, dirs + 5 * 8)
        self.sections = []
        table = opt + opt_size
        for i in range(nsections):
            name, vsize, rva, rsize, rptr = struct.unpack_from("<8sIIII", d, table + 40 * i)
            flags = struct.unpack_from("<I", d, table + 40 * i + 36)[0]
            self.sections.append({"name": name.rstrip(b"\0").decode(), "vsize": vsize, "rva": rva,
                                  "rsize": rsize, "rptr": rptr, "flags": flags})
        self.relocations = self._relocations(reloc_rva, reloc_size)

    def read(self, rva, size):
        for s in self.sections:
            if s["rva"] <= rva and rva + size <= s["rva"] + max(s["vsize"], s["rsize"]):
                off = rva - s["rva"]
                chunk = self.data[s["rptr"] + off:s["rptr"] + off + size] if off < s["rsize"] else b""
                return chunk + b"\0" * (size - len(chunk))
        raise AnalysisError(f"{self.path}: RVA 0x{rva:X} is in no section")

    def pointer(self, rva):
        fmt = "<Q" if self.is64 else "<I"
        return struct.unpack(fmt, self.read(rva, self.pointer_size))[0]

    def _relocations(self, rva, size):
        sites = []
        if size == 0:
            return sites
        blob = self.read(rva, size)
        pos = 0
        while pos + 8 <= len(blob):
            page, block = struct.unpack_from("<II", blob, pos)
            if block < 8:
                break
            for i in range((block - 8) // 2):
                entry = struct.unpack_from("<H", blob, pos + 8 + 2 * i)[0]
                kind, offset = entry >> 12, entry & 0xFFF
                if kind in (3, 10):  # HIGHLOW, DIR64
                    sites.append(page + offset)
            pos += block
        return sites


# ---- Linker map ---------------------------------------------------------------

SYMBOL_LINE = re.compile(r"^\s*([0-9a-fA-F]{4}):([0-9a-fA-F]{8})\s+(\S+)\s+([0-9a-fA-F]{8,16})\s+(\S+)\s*$")
SECTION_LINE = re.compile(r"^\s*([0-9a-fA-F]{4}):([0-9a-fA-F]{8})\s+([0-9a-fA-F]+)H\s+(\S+)\s+(CODE|DATA)\s*$")


def read_map(path, image):
    symbols = []   # (rva, mangled name, section name)
    entry = None
    index_names = {}
    with open(path) as f:
        for line in f:
            m = SECTION_LINE.match(line)
            if m:
                index_names.setdefault(int(m.group(1), 16), m.group(4))
                continue
            m = SYMBOL_LINE.match(line)
            if m:
                rva = int(m.group(4), 16) - image.image_base
                symbols.append((rva, m.group(3), index_names.get(int(m.group(1), 16), "?")))
                continue
            m = re.match(r"^\s*entry point at\s+([0-9a-fA-F]{4}):([0-9a-fA-F]{8})", line)
            if m:
                entry = (int(m.group(1), 16), int(m.group(2), 16))
    text = next(s for s in image.sections if s["name"] == ".text")
    entry_rva = text["rva"] + entry[1] if entry else None
    return symbols, entry_rva


def undname_tool():
    for name in ("llvm-undname", "llvm-undname-14"):
        path = shutil.which(name)
        if path:
            return path
    raise AnalysisError("llvm-undname not found (Debian package llvm)")


def code_symbols(names):
    """The names among these that are functions. Constants share the code
    section, so the map alone does not tell them apart; the decorated names
    do: a function carries its calling convention, a variable its type."""
    plain = {n: re.sub(r"\.\d+$", "", n) for n in names}
    decorated = sorted({p for p in plain.values() if p.startswith("?")})
    meaning = {}
    if decorated:
        out = subprocess.run([undname_tool()] + decorated, capture_output=True, text=True, check=True).stdout
        for block in out.strip().split("\n\n"):
            lines = block.strip().split("\n")
            if len(lines) == 2:
                meaning[lines[0]] = lines[1]
    functions = set()
    for name, p in plain.items():
        if not p.startswith("?"):
            # The compiler's own constants: switch tables, and the
            # initialisers of local arrays (__const.FUNCTION.VARIABLE).
            if not re.match(r"^_?(switch\.table|__const)\.", p):
                functions.add(name)  # C linkage: the entry points, the hardware seam, the runtime routines
            continue
        text = meaning.get(p)
        if text is None:
            raise AnalysisError(f"cannot read the decorated name {p}")
        local_static = re.search(r"'::`\d+'::", text)
        if not local_static and re.search(r"__(cdecl|stdcall|fastcall|thiscall|vectorcall) [^*]", text):
            functions.add(name)
    return functions


def short_name(mangled):
    """Readable name: the function or object name with its enclosing function
    for local statics, without namespace, signature or decoration."""
    if mangled.startswith("?"):
        parts = mangled[1:].split("@")
        name = parts[0]
        if name.startswith("?"):
            name = name[1:]
        # A local static is named ?NAME@?n??FUNCTION@...
        m = re.match(r"\?[^@]*@\?\d\?\?([^@]+)@", mangled)
        if m:
            name = f"{m.group(1)}::{name}"
        return name
    m = re.match(r"^_?switch\.table\.(.*)$", mangled)
    if m:
        return "switch table of " + short_name(m.group(1))
    m = re.match(r"^_?__const\.(.*)\.([^.]+)$", mangled)
    if m:
        return f"{short_name(m.group(1))}::{m.group(2)} (initialiser)"
    if mangled.startswith("_") and not mangled.startswith("__"):
        return mangled[1:]
    return mangled


# ---- Disassembly and stack walk -----------------------------------------------

INSN_LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*?)\s*$")
JUMPS = {"jmp", "jmpl", "jmpq"}
RETURNS = {"ret", "retl", "retq"}
STOPS = {"ud2", "int3", "hlt"}


class Function:
    def __init__(self, rva, end, names):
        self.rva, self.end, self.names = rva, end, names
        self.name = " = ".join(names)
        self.frame = None        # worst bytes below the entry stack pointer, own part
        self.calls = {}          # callee rva -> stack offset before the call (return address not included)
        self.tail_calls = {}     # callee rva -> stack offset at the jump
        self.service_peak = 0    # deepest offset (return address included) at such a call


def disassemble(objdump, image, start, stop):
    """Instructions between two RVAs: list of (rva, mnemonic, operands)."""
    base = image.image_base
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", f"--start-address=0x{base + start:x}", f"--stop-address=0x{base + stop:x}", image.path],
                         capture_output=True, text=True, check=True).stdout
    insns = []
    for line in out.splitlines():
        m = INSN_LINE.match(line)
        if not m or line.rstrip().endswith(">:"):
            continue
        insns.append((int(m.group(1), 16) - base, m.group(2), m.group(3)))
    return insns


def mnemonic_base(mnemonic):
    """`subl` -> `sub`, `callq` -> `call`: the operation without its size suffix."""
    for base in ("call", "jmp", "sub", "add", "lea", "push", "pop"):
        if mnemonic == base or (mnemonic[:-1] == base and mnemonic[-1] in "lqw"):
            return base
    return mnemonic


def operand_target(operands, base):
    m = re.match(r"^0x([0-9a-f]+)", operands)
    return int(m.group(1), 16) - base if m else None


def immediate(text):
    m = re.match(r"^\$(-?(?:0x[0-9a-f]+|\d+)),", text)
    return int(m.group(1), 0) if m else None


class Analyzer:
    def __init__(self, image, symbols, objdump):
        self.image = image
        self.objdump = objdump
        self.word = image.pointer_size
        self.sp = "%rsp" if image.is64 else "%esp"
        text = next(s for s in image.sections if s["name"] == ".text")
        self.text = (text["rva"], text["rva"] + text["vsize"])
        in_text = [(rva, name) for rva, name, section in symbols if section == ".text"]
        code = code_symbols([name for _, name in in_text])
        starts = {}
        boundaries = set()
        for rva, name in in_text:
            boundaries.add(rva)
            if name in code:
                starts.setdefault(rva, []).append(short_name(name))
        ordered = sorted(boundaries)
        self.functions = {}
        for i, rva in enumerate(ordered):
            if rva in starts:
                end = ordered[i + 1] if i + 1 < len(ordered) else self.text[1]
                self.functions[rva] = Function(rva, end, starts[rva])
        self.code_symbols = code

    def listing(self, f):
        """The function's instructions, from one disassembly of the whole
        code section, or from the function's own start where inline data
        (a jump table) threw the section's decoding off."""
        if not hasattr(self, "_listing"):
            self._listing = disassemble(self.objdump, self.image, self.text[0], self.text[1])
        insns = [i for i in self._listing if f.rva <= i[0] < f.end]
        if not insns or insns[0][0] != f.rva:
            insns = disassemble(self.objdump, self.image, f.rva, f.end)
        return insns

    def in_text(self, rva):
        return self.text[0] <= rva < self.text[1]

    def function_at(self, rva):
        f = self.functions.get(rva)
        if f is None:
            raise AnalysisError(f"call or jump to RVA 0x{rva:X}, which is no function start in the map")
        return f

    def walk(self, f):
        """Follows every path through one function, tracking the stack
        pointer's distance below its value at entry."""
        insns = {}
        order = []

        def decode_from(rva):
            for insn in disassemble(self.objdump, self.image, rva, f.end):
                if insn[0] not in insns:
                    insns[insn[0]] = insn
            order[:] = sorted(insns)

        for insn in self.listing(f):
            insns[insn[0]] = insn
        order[:] = sorted(insns)
        seen = {}
        work = [(f.rva, 0)]
        peak = 0
        while work:
            rva, offset = work.pop()
            if rva in seen:
                if seen[rva] != offset:
                    raise AnalysisError(f"{f.name}: stack depth differs where paths meet at RVA 0x{rva:X} "
                                        f"({seen[rva]} and {offset} bytes)")
                continue
            if not (f.rva <= rva < f.end):
                raise AnalysisError(f"{f.name}: control leaves the function at RVA 0x{rva:X}")
            if rva not in insns:
                decode_from(rva)
                if rva not in insns:
                    raise AnalysisError(f"{f.name}: no instruction at RVA 0x{rva:X}")
            seen[rva] = offset
            _, mnemonic, operands = insns[rva]
            index = order.index(rva)
            following = order[index + 1] if index + 1 < len(order) else None
            operands = re.sub(r",\s+", ",", operands.split("#")[0].strip())
            base = mnemonic_base(mnemonic)
            size = {"l": 4, "q": 8, "w": 2}.get(mnemonic[-1], self.word)
            next_offset = offset
            successors = [following]

            if mnemonic.startswith("push"):
                next_offset = offset + size
            elif mnemonic.startswith("pop"):
                if operands == self.sp:
                    raise AnalysisError(f"{f.name}: stack pointer popped at RVA 0x{rva:X}")
                next_offset = offset - size
            elif mnemonic in RETURNS:
                if offset != 0:
                    raise AnalysisError(f"{f.name}: returns with {offset} bytes still on the stack at RVA 0x{rva:X}")
                successors = []
            elif mnemonic in STOPS:
                successors = []
            elif base == "call":
                target = operand_target(operands, self.image.image_base)
                if operands.startswith("*"):
                    f.service_peak = max(f.service_peak, offset + self.word)
                elif target is not None and self.in_text(target):
                    callee = self.function_at(target)
                    f.calls[callee.rva] = max(f.calls.get(callee.rva, 0), offset)
                else:
                    raise AnalysisError(f"{f.name}: call of unknown form at RVA 0x{rva:X}: {operands}")
            elif base == "jmp" or mnemonic in JUMPS:
                successors = []
                target = operand_target(operands, self.image.image_base)
                if operands.startswith("*%"):
                    successors = self.jump_table(f, insns, order, index)
                elif operands.startswith("*"):
                    # Tail call through a service table: the service runs on the
                    # stack as the module leaves it.
                    f.service_peak = max(f.service_peak, offset)
                elif target is not None and f.rva <= target < f.end:
                    successors = [target]
                elif target is not None and self.in_text(target):
                    callee = self.function_at(target)
                    f.tail_calls[callee.rva] = max(f.tail_calls.get(callee.rva, 0), offset)
                else:
                    raise AnalysisError(f"{f.name}: jump of unknown form at RVA 0x{rva:X}: {operands}")
            elif mnemonic.startswith("j") or mnemonic.startswith("loop"):
                target = operand_target(operands, self.image.image_base)
                if target is None:
                    raise AnalysisError(f"{f.name}: conditional jump of unknown form at RVA 0x{rva:X}")
                successors = [following, target]
            elif operands.endswith("," + self.sp) or operands == self.sp:
                amount = immediate(operands)
                if base == "sub" and amount is not None:
                    next_offset = offset + amount
                elif base == "add" and amount is not None:
                    next_offset = offset - amount
                else:
                    m = re.match(r"^(-?\d+)\(" + re.escape(self.sp) + r"\)," + re.escape(self.sp) + "$", operands)
                    if base == "lea" and m:
                        next_offset = offset - int(m.group(1))
                    else:
                        raise AnalysisError(f"{f.name}: dynamic stack at RVA 0x{rva:X}: {mnemonic} {operands}")
            peak = max(peak, next_offset)
            for s in successors:
                if s is None:
                    continue  # falls off the end: only after a call that does not return
                work.append((s, next_offset))
        f.own_peak = peak

    def jump_table(self, f, insns, order, index):
        """Targets of `jmp *%reg` behind a bounds check and a table of 32-bit
        offsets relative to the table (x86-64 switch lowering)."""
        window = [insns[order[i]] for i in range(max(0, index - 8), index)]
        table = bound = None
        for _, mnemonic, operands in window:
            m = re.search(r"#\s*0x([0-9a-f]+)", operands)
            if mnemonic.startswith("lea") and m:
                table = int(m.group(1), 16) - self.image.image_base
            if mnemonic.startswith("cmp"):
                amount = immediate(operands)
                if amount is not None:
                    bound = amount
        if table is None or bound is None or not any(i[1] == "movslq" for i in window):
            raise AnalysisError(f"{f.name}: indirect jump that is no recognised jump table at RVA 0x{insns[order[index]][0]:X}")
        targets = []
        for k in range(bound + 1):
            rel = struct.unpack("<i", self.image.read(table + 4 * k, 4))[0]
            targets.append((table + rel) & 0xFFFFFFFF)
        return targets

    def run(self):
        for f in self.functions.values():
            self.walk(f)
        # Worst case of each function including what it calls, depth first;
        # a function met again on the current path is recursion.
        state = {}

        def total(f, path):
            if state.get(f.rva) == "done":
                return f.frame
            if state.get(f.rva) == "active":
                cycle = path[path.index(f.rva):] + [f.rva]
                raise AnalysisError("recursion: " + " -> ".join(self.functions[r].name for r in cycle))
            state[f.rva] = "active"
            best, via = max(f.own_peak, f.service_peak), None
            for callee, offset in f.calls.items():
                depth = offset + self.word + total(self.functions[callee], path + [f.rva])
                if depth > best:
                    best, via = depth, callee
            for callee, offset in f.tail_calls.items():
                depth = offset + total(self.functions[callee], path + [f.rva])
                if depth > best:
                    best, via = depth, callee
            f.frame, f.via = best, via
            state[f.rva] = "done"
            return best

        for f in self.functions.values():
            total(f, [])

    def path(self, f):
        names = []
        while f is not None:
            names.append(f.name)
            f = self.functions[f.via] if f.via is not None else None
        return names

    def address_taken(self, exclude):
        """Functions whose address the image holds as data (outside the
        excluded ranges) or loads in code: the places the platform can call."""
        taken = set()
        for site in self.image.relocations:
            if any(start <= site < end for start, end in exclude):
                continue
            value = self.image.pointer(site) - self.image.image_base
            if value in self.functions:
                taken.add(value)
        for f in self.functions.values():
            for _, mnemonic, operands in self.listing(f):
                m = re.search(r"\(%rip\).*#\s*0x([0-9a-f]+)", operands)
                if mnemonic.startswith("lea") and m:
                    value = int(m.group(1), 16) - self.image.image_base
                    if value in self.functions:
                        taken.add(value)
        return taken


# ---- One image ----------------------------------------------------------------

def analyse(kind, directory, objdump):
    info = IMAGES[kind]
    efi = os.path.join(directory, info["file"] + ".efi")
    map_path = os.path.join(directory, info["file"] + ".map")
    for path in (efi, map_path):
        if not os.path.exists(path):
            raise AnalysisError(f"{path}: not found (build the firmware images first)")
    image = PeImage(efi)
    symbols, entry = read_map(map_path, image)
    analyzer = Analyzer(image, symbols, objdump)
    analyzer.run()

    roots = []
    if entry in analyzer.functions:
        roots.append(("entry point", analyzer.functions[entry]))
    hook_table = next((rva for rva, name, _ in symbols if short_name(name) == info["hooks"]), None)
    if hook_table is None:
        raise AnalysisError(f"{map_path}: no {info['hooks']} table")
    for i in range(HOOK_SLOTS):
        value = image.pointer(hook_table + i * image.pointer_size)
        if value:
            rva = value - image.image_base
            roots.append((f"hook slot {i}", analyzer.function_at(rva)))
    hook_range = (hook_table, hook_table + HOOK_SLOTS * image.pointer_size)
    for rva in sorted(analyzer.address_taken([hook_range])):
        if rva != entry:
            roots.append(("notification", analyzer.functions[rva]))

    # Sizes: sections, functions, data objects.
    sections = [{"name": "headers", "size": image.headers_size}]
    for s in image.sections:
        sections.append({"name": s["name"], "size": s["rsize"], "used": s["vsize"]})
    data_symbols = sorted((rva, name) for rva, name, section in symbols if name not in analyzer.code_symbols)
    all_starts = sorted(rva for rva, _, _ in symbols)
    objects = {}
    objects_by_rva = {}
    for i, (rva, name) in enumerate(data_symbols):
        section = next(s for s in image.sections if s["rva"] <= rva < s["rva"] + max(s["vsize"], 1))
        end = section["rva"] + section["vsize"]
        later = [r for r in all_starts if r > rva]
        if later and later[0] < end:
            end = later[0]
        key = short_name(name)
        if key in objects:
            key = f"{key} (0x{rva:X})"
        objects[key] = end - rva
        objects_by_rva[rva] = end - rva
    functions = {f.name: f.end - f.rva for f in analyzer.functions.values()}
    return {
        "image": info["file"] + ".efi",
        "title": info["title"],
        "size": len(image.data),
        "sections": sections,
        "functions": functions,
        "objects": objects,
        "frames": {f.name: f.own_peak for f in analyzer.functions.values()},
        "roots": [{"kind": k, "function": f.name, "stack": f.frame, "path": analyzer.path(f)} for k, f in roots],
        "relocations": len(image.relocations),
        "code_bytes": sum(functions.values()),
        "text_constants": sum(size for rva, name in data_symbols
                              for size in [objects_by_rva.get(rva, 0)] if analyzer.in_text(rva)),
    }


# ---- Report ---------------------------------------------------------------------

def group(n):
    return f"{n:,}"


def markdown(results):
    lines = ["# Footprint of the firmware images", "",
             "Generated by `bash scripts/footprint.sh` from the images the build produced; "
             "do not edit by hand. The budgets are checked on every build by the test "
             "`firmware.footprint`.", "",
             "## How the figures are made", "",
             "- Sizes are the bytes of the image file: headers, then each section as stored "
             "(32-byte file alignment), with the bytes the section really uses in brackets.",
             "- A function's size runs from its symbol in the linker map to the next one, "
             "alignment padding and inline tables included. Functions the optimiser merged into "
             "one body share a line (`A = B`).",
             "- Stack: the images are optimised across files at link time, so the compiler's "
             "per-object stack figures (-fstack-usage) and the objects' call graph describe code "
             "that is not shipped. The figures are therefore taken from the final image itself: "
             "every function (bounds from the linker map) is disassembled with llvm-objdump and "
             "walked along all its branches, adding each push (on IA-32 this counts every "
             "pushed argument), each stack reservation and the return address of each call; a "
             "direct call or tail jump adds the callee's worst case. Paths that meet with "
             "different depths, a stack pointer changed by a computed amount, an unrecognised "
             "indirect jump or recursion stop the report with an error.",
             "- A stack figure is the bytes the module itself occupies below the stack pointer "
             "it was called with (the caller's return address and arguments are the caller's). "
             "Calls into platform services count up to and including their return address; "
             "what a service then uses is the platform's.",
             "- Roots: the entry point, every filled hook slot of the hook table, and every "
             "other function whose address the image hands out (notifications and callbacks).",
             ""]
    lines += ["## Budgets", "", "| image | size | budget | goal | worst stack path | budget |",
              "|---|---:|---:|---:|---:|---:|"]
    for kind, r in results.items():
        worst = max(r["roots"], key=lambda x: x["stack"])
        lines.append(f"| `{r['image']}` | {group(r['size'])} | {group(BUDGETS[kind]['image'])} | "
                     f"{group(GOALS[kind])} | {worst['stack']} ({worst['function']}) | {BUDGETS[kind]['stack']} |")
    lines += ["", "## How the images got here", "", "| step | pre-memory | driver-phase |", "|---|---:|---:|"]
    for text, pei, dxe in HISTORY:
        lines.append(f"| {text} | {group(pei)} | {group(dxe)} |")
    lines.append("")
    for kind, r in results.items():
        lines += [f"## {r['title']}: `{r['image']}`, {group(r['size'])} bytes", "",
                  "### Sections", "", "| section | bytes in the file (used) |", "|---|---:|"]
        for s in r["sections"]:
            used = f" ({group(s['used'])})" if "used" in s else ""
            lines.append(f"| {s['name']} | {group(s['size'])}{used} |")
        lines += ["", f"Of `.text`: {group(r['code_bytes'])} bytes of functions, "
                  f"{group(r['text_constants'])} bytes of constants. Base relocations: {r['relocations']}.", "",
                  "### Largest functions", "", "| function | bytes | own stack |", "|---|---:|---:|"]
        for name, size in sorted(r["functions"].items(), key=lambda x: (-x[1], x[0]))[:12]:
            lines.append(f"| `{name}` | {size} | {r['frames'][name]} |")
        lines += ["", "### Largest constant and writable data", "", "| object | bytes |", "|---|---:|"]
        for name, size in sorted(r["objects"].items(), key=lambda x: (-x[1], x[0]))[:8]:
            lines.append(f"| `{name}` | {size} |")
        lines += ["", "### Worst stack path from each root", "",
                  "| root | function | stack bytes | worst path |", "|---|---|---:|---|"]
        for root in r["roots"]:
            path = " → ".join(f"`{p}`" for p in root["path"])
            lines.append(f"| {root['kind']} | `{root['function']}` | {root['stack']} | {path} |")
        lines.append("")
    return "\n".join(lines)


def compact(results):
    """What the check compares against to name what grew."""
    return {kind: {"size": r["size"],
                   "sections": {s["name"]: s["size"] for s in r["sections"]},
                   "functions": r["functions"], "objects": r["objects"], "frames": r["frames"],
                   "roots": {f"{x['kind']} {x['function']}": x["stack"] for x in r["roots"]}}
            for kind, r in results.items()}


def grew(now, before, limit=8):
    if not before:
        return "no recorded figures to compare with"
    items = []
    for name, value in now.items():
        old = before.get(name)
        if old is None:
            items.append((value, f"{name} (new, {value} bytes)"))
        elif value > old:
            items.append((value - old, f"{name} +{value - old} ({old} -> {value})"))
    items.sort(key=lambda x: -x[0])
    return "; ".join(text for _, text in items[:limit]) or "nothing grew against the recorded figures"


def check(results, recorded, budgets):
    failures = []
    for kind, r in results.items():
        before = recorded.get(kind, {})
        image_budget, stack_budget = budgets[kind]
        if r["size"] > image_budget:
            failures.append(
                f"{r['image']} is {r['size']} bytes, over its budget of {image_budget}.\n"
                f"  sections grown: {grew({s['name']: s['size'] for s in r['sections']}, before.get('sections'))}\n"
                f"  functions grown: {grew(r['functions'], before.get('functions'))}\n"
                f"  data grown: {grew(r['objects'], before.get('objects'))}")
        for root in r["roots"]:
            if root["stack"] > stack_budget:
                failures.append(
                    f"{r['image']}: {root['kind']} {root['function']} needs {root['stack']} bytes of stack, "
                    f"over the budget of {stack_budget}.\n"
                    f"  path: {' -> '.join(root['path'])}\n"
                    f"  frames grown: {grew({n: r['frames'][n] for n in root['path']}, before.get('frames'))}")
        worst = max(r["roots"], key=lambda x: x["stack"])
        print(f"{r['image']}: {r['size']} bytes (budget {image_budget}), worst stack {worst['stack']} bytes "
              f"from {worst['kind']} {worst['function']} (budget {stack_budget})")
    for text in failures:
        print("FAIL " + text)
    return not failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=["report", "check"])
    parser.add_argument("--pei-dir", required=True, help="build directory of KorvanePeiDriver.efi and .map")
    parser.add_argument("--dxe-dir", required=True, help="build directory of KorvaneDxeDriver.efi and .map")
    parser.add_argument("--markdown", help="report: write the Markdown report here")
    parser.add_argument("--json", help="report: write the recorded figures here")
    parser.add_argument("--recorded", help="check: the recorded figures to name growth against")
    for kind in ("pei", "dxe"):
        parser.add_argument(f"--{kind}-image-budget", type=int, default=BUDGETS[kind]["image"])
        parser.add_argument(f"--{kind}-stack-budget", type=int, default=BUDGETS[kind]["stack"])
    args = parser.parse_args()
    try:
        objdump = objdump_tool()
        results = {"pei": analyse("pei", args.pei_dir, objdump), "dxe": analyse("dxe", args.dxe_dir, objdump)}
    except (AnalysisError, subprocess.CalledProcessError) as e:
        print(f"footprint: error: {e}", file=sys.stderr)
        return 2
    if args.mode == "report":
        text = markdown(results)
        if args.markdown:
            with open(args.markdown + ".tmp", "w") as f:
                f.write(text + "\n")
            os.replace(args.markdown + ".tmp", args.markdown)
        else:
            print(text)
        if args.json:
            with open(args.json + ".tmp", "w") as f:
                json.dump(compact(results), f, indent=1, sort_keys=True)
                f.write("\n")
            os.replace(args.json + ".tmp", args.json)
        return 0
    recorded = {}
    if args.recorded and os.path.exists(args.recorded):
        with open(args.recorded) as f:
            recorded = json.load(f)
    budgets = {k: (getattr(args, f"{k}_image_budget"), getattr(args, f"{k}_stack_budget")) for k in ("pei", "dxe")}
    return 0 if check(results, recorded, budgets) else 1


if __name__ == "__main__":
    sys.exit(main())
