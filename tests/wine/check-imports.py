"""Checks that a Windows executable is a GUI program that imports nothing but
kernel32 and the C runtime; every other system library is loaded at run time.

    check-imports.py EXE
"""
import sys

import pefile

IMAGE_SUBSYSTEM_WINDOWS_GUI = 2


def allowed(dll):
    name = dll.lower()
    return name in ("kernel32.dll", "msvcrt.dll") or name.startswith("api-ms-win-crt-")


def main(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"],
    ])
    dlls = [e.dll.decode("ascii") for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    dlls += [e.dll.decode("ascii") + " (delay-loaded)"
             for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    print("imports:", ", ".join(dlls) or "none")
    problems = ["not allowed: " + d for d in dlls if not allowed(d.split(" ")[0])]
    if not any(d.lower() == "kernel32.dll" for d in dlls):
        problems.append("no import of kernel32.dll: the import table was not read")
    if pe.OPTIONAL_HEADER.Subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        problems.append("subsystem %d, not the GUI subsystem" % pe.OPTIONAL_HEADER.Subsystem)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
