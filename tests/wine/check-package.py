#!/usr/bin/python3
"""Checks the Windows install folder zip: it holds exactly what we ship, its
executable is the build's own, stripped and small, and the debug information
stays beside the build, found through the executable's debug link.

  check-package.py ZIP BUILT_EXE DEBUG_FILE
"""
import os
import struct
import sys
import zipfile

import zlib

import pefile

LIMIT = 1 << 20  # the shipped executable stays within 1 MiB
WANT = ['Sorvek Music/README-packagers.txt', 'Sorvek Music/Sorvek Music.exe', 'Sorvek Music/app/server.py']


def section_names(pe, data):
    """Section names, the long ones ("/4": an offset into the string table) resolved."""
    table = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    out = []
    for sec in pe.sections:
        name = sec.Name.rstrip(b'\0')
        if name.startswith(b'/') and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            start = table + int(name[1:])
            name = data[start:data.index(b'\0', start)]
        out.append(name.decode('latin-1'))
    return out


def main(zip_path, exe_path, debug_path):
    problems = []
    z = zipfile.ZipFile(zip_path)
    names = sorted(n for n in z.namelist() if not n.endswith('/'))
    if names != WANT:
        problems.append('the zip holds %s, not %s' % (names, WANT))
    shipped = z.read('Sorvek Music/Sorvek Music.exe')
    with open(exe_path, 'rb') as f:
        if f.read() != shipped:
            problems.append('the zip\'s executable is not the build\'s')
    if len(shipped) > LIMIT:
        problems.append('the shipped executable has %d bytes, more than %d' % (len(shipped), LIMIT))

    pe = pefile.PE(data=shipped)
    names = section_names(pe, shipped)
    leftovers = [n for n in names if n.startswith('.debug')]
    if leftovers:
        problems.append('debug information left in the executable: %s' % leftovers)
    if pe.FILE_HEADER.NumberOfSymbols:
        problems.append('a symbol table left in the executable')

    # The debug link names the file beside the build and its checksum.
    link = next((sec for n, sec in zip(names, pe.sections) if n == '.gnu_debuglink'), None)
    name = b'Sorvek Music.debug\0'
    if link is None or not link.get_data().startswith(name):
        problems.append('the executable has no debug link to "Sorvek Music.debug"')
    elif not os.path.exists(debug_path):
        problems.append('%s is missing' % debug_path)
    else:
        (crc,) = struct.unpack_from('<I', link.get_data(), (len(name) + 3) // 4 * 4)
        with open(debug_path, 'rb') as f:
            debug = f.read()
        if zlib.crc32(debug) & 0xffffffff != crc:
            problems.append('the debug link\'s checksum does not match %s' % debug_path)
        if '.debug_info' not in section_names(pefile.PE(data=debug), debug):
            problems.append('%s holds no debug information' % debug_path)

    for p in problems:
        print(p)
    print('shipped executable: %d bytes' % len(shipped))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(*sys.argv[1:4]))
