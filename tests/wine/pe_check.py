#!/usr/bin/env python3
"""Checks the headers of a cross-built jqsfx.exe: the machine it is built for, the GUI subsystem,
that it imports only Windows' known DLLs (a statically linked program: no MinGW runtime DLLs
such as libgcc_s_dw2-1.dll, libstdc++-6.dll or libwinpthread-1.dll; and none that Windows looks
for in the program's folder first, such as comctl32.dll or shell32.dll), and its
application manifest (resource type 24, number 1): common controls 6, aware of the system's DPI,
and run as invoked (not elevated for a name such as setup.exe). With --console, a console
program (jqarc.exe) without a manifest: the machine, the subsystem and the DLLs.

  pe_check.py FILE i386|x86-64 [--console]
Exit status 0: as expected; 1: not (the reasons are printed).
"""
import struct
import sys
import xml.etree.ElementTree as ET

MACHINES = {"i386": 0x14C, "x86-64": 0x8664}
SUBSYSTEM_GUI = 2
SUBSYSTEM_CONSOLE = 3
# The DLLs a program may import, in lower case: Windows' known DLLs, which it always takes from
# its own folder, never from the program's (where a self-extractor's download folder may hold a
# planted one). The common controls (side-by-side redirection, then the usual search) and the
# shell (which loads further DLLs as it starts) are not among them: jqsfx.exe loads them itself
# once it has restricted the search to the system folder.
KNOWN_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "msvcrt.dll", "advapi32.dll", "ole32.dll",
    "oleaut32.dll", "comdlg32.dll", "shlwapi.dll", "imm32.dll", "rpcrt4.dll", "ws2_32.dll",
}


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, _, _, opt_size, _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        self.pe32_plus = magic == 0x20B
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        dirs = opt + (112 if self.pe32_plus else 96)
        self.import_rva = struct.unpack_from("<I", data, dirs + 8)[0]
        self.resource_rva = struct.unpack_from("<I", data, dirs + 16)[0]
        self.sections = []
        first = opt + opt_size
        for i in range(sections):
            (vsize, va, rsize, raw) = struct.unpack_from("<IIII", self.data, first + 40 * i + 8)
            self.sections.append((va, max(vsize, rsize), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("address %#x outside every section" % rva)

    def cstring(self, rva):
        o = self.offset(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("ascii", "replace")

    def imported_dlls(self):
        dlls = []
        if not self.import_rva:
            return dlls
        o = self.offset(self.import_rva)
        while True:
            name_rva = struct.unpack_from("<I", self.data, o + 12)[0]
            if name_rva == 0:
                return dlls
            dlls.append(self.cstring(name_rva))
            o += 20

    def resource_data(self, type_id, name_id):
        """The bytes of the resource of that type and number (its first language), or None."""
        if not self.resource_rva:
            return None
        root = self.offset(self.resource_rva)
        directory = root
        for wanted in (type_id, name_id, None):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            target = None
            for i in range(named + numbered):
                ident, t = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                if wanted is None or (not ident & 0x80000000 and ident == wanted):
                    target = t
                    break
            if target is None:
                return None
            if wanted is None:
                if target & 0x80000000:
                    return None
                rva, size = struct.unpack_from("<II", self.data, root + target)
                o = self.offset(rva)
                return self.data[o:o + size]
            if not target & 0x80000000:
                return None
            directory = root + (target & 0x7FFFFFFF)


RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
DPI_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"


def manifest_problems(pe):
    data = pe.resource_data(RT_MANIFEST, 1)
    if data is None:
        return ["no application manifest (resource type 24, number 1)"]
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        return ["the manifest is not well-formed XML: %s" % e]
    problems = []
    controls = [a for a in root.iter(ASM_V1 + "assemblyIdentity")
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    if not controls or controls[0].get("version") != "6.0.0.0":
        problems.append("the manifest does not ask for the common controls of version 6")
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append("execution level %s, expected asInvoker" % (levels or "not named"))
    dpi = [e.text for e in root.iter(DPI_2005 + "dpiAware")]
    if dpi != ["true"]:
        problems.append("dpiAware %s, expected true" % (dpi or "missing"))
    return problems


def check(path, kind, console=False):
    with open(path, "rb") as f:
        pe = PeFile(f.read())
    problems = []
    if pe.machine != MACHINES[kind]:
        problems.append("machine %#x, expected %#x (%s)" % (pe.machine, MACHINES[kind], kind))
    if pe.pe32_plus != (kind == "x86-64"):
        problems.append("optional header is %s" % ("PE32+" if pe.pe32_plus else "PE32"))
    subsystem, name = (SUBSYSTEM_CONSOLE, "console") if console else (SUBSYSTEM_GUI, "GUI")
    if pe.subsystem != subsystem:
        problems.append("subsystem %d, expected %d (%s)" % (pe.subsystem, subsystem, name))
    dlls = pe.imported_dlls()
    foreign = [d for d in dlls if d.lower() not in KNOWN_DLLS]
    if foreign:
        problems.append("imports DLLs that Windows may take from the program's folder: %s"
                        % ", ".join(foreign))
    if not console:
        problems += manifest_problems(pe)
    print("%s: machine %#x, subsystem %d, imports %s" % (path, pe.machine, pe.subsystem,
                                                         ", ".join(dlls)))
    for p in problems:
        print("FAIL: " + p)
    return not problems


if __name__ == "__main__":
    sys.exit(0 if check(sys.argv[1], sys.argv[2], "--console" in sys.argv[3:]) else 1)
