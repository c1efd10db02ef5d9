#!/usr/bin/python3
"""Reads the resources of the built Sorvek Music.exe back and checks every
value: the resource table, the icon group against the PNG images, the PNG
headers, the version record and the manifest, element by element.

usage: check-resources.py EXE ICON_FOLDER
"""
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
SIZES = (256, 64, 48, 32, 16)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def resources(pe):
    table = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for i in t.directory.entries:
            for lang in i.directory.entries:
                check(t.name is None and i.name is None, "named resource %r/%r" % (t.name, i.name))
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                table[(t.id, i.id, lang.id)] = pe.get_memory_mapped_image()[rva:rva + size]
    return table


def check_png(data, size, name):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % name)
    length, kind = struct.unpack(">I4s", data[8:16])
    check(kind == b"IHDR" and length == 13, "%s: no IHDR first" % name)
    w, h, depth, colour, _comp, _filt, interlace = struct.unpack(">IIBBBBB", data[16:29])
    check((w, h) == (size, size), "%s: %dx%d, want %d" % (name, w, h, size))
    check(depth == 8 and colour == 6 and interlace == 0,
          "%s: depth %d colour %d interlace %d" % (name, depth, colour, interlace))


def version_strings(pe):
    strings, translations = [], []
    for fi in pe.FileInfo[0]:
        if fi.Key == b"StringFileInfo":
            for st in fi.StringTable:
                strings.append((st.LangID, [(k.decode(), v.decode()) for k, v in st.entries.items()]))
        elif fi.Key == b"VarFileInfo":
            for var in fi.Var:
                translations.append(var.entry)
    return strings, translations


def check_manifest(text):
    check(not text.startswith(b"\xef\xbb\xbf"), "manifest has a byte-order mark")
    check(b"\r" not in text, "manifest has carriage returns")
    first = text.split(b"\n", 1)[0]
    check(first == b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>', "declaration: %r" % first)
    root = ET.fromstring(text)
    v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
    compat = "{urn:schemas-microsoft-com:compatibility.v1}"
    ws05, ws16 = ("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}",
                  "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}")
    check(root.tag == v1 + "assembly" and root.attrib == {"manifestVersion": "1.0"}, "root %s %s" % (root.tag, root.attrib))
    children = [c.tag for c in root]
    check(children == [v1 + "assemblyIdentity", v1 + "description", compat + "compatibility",
                       v3 + "application", v3 + "trustInfo", v1 + "dependency"], "elements: %s" % children)
    ident = root.find(v1 + "assemblyIdentity")
    check(ident is not None and ident.attrib == {"type": "win32", "name": "com.sorvek.music",
                                                 "version": "0.0.0.0", "processorArchitecture": "*"},
          "assemblyIdentity %s" % (ident.attrib if ident is not None else None))
    check(root.findtext(v1 + "description") == "Sorvek Music", "description")
    oses = root.findall(compat + "compatibility/" + compat + "application/" + compat + "supportedOS")
    check([o.attrib for o in oses] == [{"Id": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}], "supportedOS %s" % [o.attrib for o in oses])
    settings = root.find(v3 + "application/" + v3 + "windowsSettings")
    got = [(s.tag, (s.text or "").strip()) for s in settings] if settings is not None else []
    check(got == [(ws05 + "dpiAware", "true"), (ws16 + "dpiAwareness", "permonitorv2,system"),
                  (ws16 + "longPathAware", "true")], "windowsSettings %s" % got)
    level = root.find(v3 + "trustInfo/" + v3 + "security/" + v3 + "requestedPrivileges/" + v3 + "requestedExecutionLevel")
    check(level is not None and level.attrib == {"level": "asInvoker", "uiAccess": "false"}, "execution level")
    dep = root.find(v1 + "dependency/" + v1 + "dependentAssembly/" + v1 + "assemblyIdentity")
    check(dep is not None and dep.attrib == {
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"},
        "common controls %s" % (dep.attrib if dep is not None else None))


def main():
    exe, icons, version = sys.argv[1], sys.argv[2], sys.argv[3]  # the project's version, "0.6.1"
    major, minor, patch = (int(n) for n in version.split("."))
    quad = version + ".0"
    pe = pefile.PE(exe)
    table = resources(pe)
    want = [(RT_ICON, i, 0) for i in range(1, 6)] + [(RT_GROUP_ICON, 1, 0), (RT_VERSION, 1, 2052), (RT_MANIFEST, 1, 1033)]
    check(sorted(table) == sorted(want), "resource table %s" % sorted(table))

    group = table.get((RT_GROUP_ICON, 1, 0), b"")
    reserved, kind, count = struct.unpack("<HHH", group[:6])
    check((reserved, kind, count) == (0, 1, 5), "icon group header %s" % ((reserved, kind, count),))
    for n, size in enumerate(SIZES):
        w, h, colours, res, planes, bits, nbytes, ident = struct.unpack("<BBBBHHIH", group[6 + 14 * n:20 + 14 * n])
        side = 0 if size == 256 else size
        png = open("%s/icon-%d.png" % (icons, size), "rb").read()
        check((w, h, colours, res, planes, bits, ident) == (side, side, 0, 0, 1, 32, n + 1),
              "icon entry %d: %s" % (n + 1, (w, h, colours, res, planes, bits, ident)))
        check(nbytes == len(png), "icon entry %d: %d bytes, PNG has %d" % (n + 1, nbytes, len(png)))
        check(table.get((RT_ICON, n + 1, 0)) == png, "icon %d differs from icon-%d.png" % (n + 1, size))
        check_png(table.get((RT_ICON, n + 1, 0), b""), size, "icon %d" % (n + 1))

    ffi = pe.VS_FIXEDFILEINFO[0]
    fixed = (ffi.FileVersionMS, ffi.FileVersionLS, ffi.ProductVersionMS, ffi.ProductVersionLS,
             ffi.FileFlagsMask, ffi.FileFlags, ffi.FileOS, ffi.FileType, ffi.FileSubtype,
             ffi.FileDateMS, ffi.FileDateLS)
    ms, ls = major << 16 | minor, patch << 16
    check(fixed == (ms, ls, ms, ls, 0x3F, 0, 0x40004, 1, 0, 0, 0), "fixed part %s" % (fixed,))
    strings, translations = version_strings(pe)
    check(strings == [(b"080404b0", [
        ("FileDescription", "Sorvek Music"), ("FileVersion", quad), ("InternalName", "sorvek-music"),
        ("OriginalFilename", "Sorvek Music.exe"), ("ProductName", "Sorvek Music"),
        ("ProductVersion", quad)])], "strings %s" % strings)
    check([{k: (v.decode() if isinstance(v, bytes) else v) for k, v in t.items()} for t in translations]
          == [{b"Translation": "0x0804 0x04b0"}], "translation %s" % translations)

    check_manifest(table.get((RT_MANIFEST, 1, 1033), b""))

    for f in failures:
        print("FAIL:", f)
    print("resources: %d problems" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
