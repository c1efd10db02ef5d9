#!/usr/bin/python3
"""Prints the runs of shell/base/upper_case.cpp: the simple upper-case mapping
of the basic plane outside ASCII, as the C library's C.UTF-8 locale has it
(Debian 12: Unicode 14). Each run is (first, last, delta, stride): every
stride-th character from first to last maps to itself plus delta.

  scripts/upper-case-table.py > table.txt
"""
import ctypes

libc = ctypes.CDLL("libc.so.6")
libc.setlocale.restype = ctypes.c_char_p
LC_CTYPE = 0
if not libc.setlocale(LC_CTYPE, b"C.UTF-8"):
    raise SystemExit("no C.UTF-8 locale")
libc.towupper.restype = ctypes.c_uint32
libc.towupper.argtypes = [ctypes.c_uint32]

pairs = [(c, libc.towupper(c) - c) for c in range(0x80, 0x10000) if libc.towupper(c) != c]
runs = []
for c, d in pairs:
    if runs:
        first, last, delta, stride = runs[-1]
        if delta == d and (stride == 0 or c - last == stride) and c - last <= 2:
            runs[-1] = (first, c, delta, c - last)
            continue
    runs.append((c, c, d, 0))
for first, last, delta, stride in runs:
    print("    {0x%04X, 0x%04X, %d, %d}," % (first, last, delta, stride or 1))
