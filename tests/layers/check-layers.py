#!/usr/bin/python3
"""Checks the includes of the program against its layers.

  base  includes only base/
  os    includes base/ and os/; linux/ only from os/linux, win/ only from os/win
  app   includes base/, os/ and app/ (no platform-private header)

No quoted include climbs with "..", and neither base nor app asks which
platform it is compiled for. The build already refuses an upward include
through its include folders; this also catches paths that would slip past
them. Usage: check-layers.py SHELL_DIR, or check-layers.py --probe to show
that a bad include is caught.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
PLATFORM_IF = re.compile(r'^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__)\b', re.M)


def allowed(rel):
    """The include prefixes a file under shell/ may use."""
    parts = rel.split('/')
    layer = parts[0]
    if layer == 'base':
        return ('base/',)
    if layer == 'os':
        own = ('base/', 'os/')
        if len(parts) > 2 and parts[1] in ('linux', 'win'):
            return own + (parts[1] + '/',)
        return own
    if layer == 'app':
        return ('base/', 'os/', 'app/')
    return None


def violations(rel, text):
    found = []
    prefixes = allowed(rel)
    if prefixes is None:
        return found
    for inc in INCLUDE.findall(text):
        if '..' in inc.split('/'):
            found.append('%s: "%s" climbs out of its folder' % (rel, inc))
        elif not inc.startswith(prefixes):
            found.append('%s: "%s" is not allowed in this layer (allowed: %s)' % (rel, inc, ', '.join(prefixes)))
    if rel.split('/')[0] in ('base', 'app'):
        for m in PLATFORM_IF.finditer(text):
            found.append('%s: asks for the platform (%s); the build picks the files' % (rel, m.group(2)))
    return found


def check(shell_dir):
    found = []
    for root, _, files in os.walk(shell_dir):
        for name in files:
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, shell_dir).replace(os.sep, '/')
            with open(path, encoding='utf-8') as f:
                found += violations(rel, f.read())
    return found


def probe():
    cases = [
        ('os/linux/process.cpp', '#include "app/log.h"\n'),
        ('os/win/window.cpp', '#include "../../app/include/app/log.h"\n'),
        ('os/dispatch_queue.cpp', '#include "win/syslib.h"\n'),
        ('os/linux/window.cpp', '#include "win/utf16.h"\n'),
        ('base/texts.cpp', '#include "os/fs.h"\n'),
        ('app/main.cpp', '#include "linux/gtk_thread.h"\n'),
        ('app/supervisor.cpp', '#ifdef _WIN32\n#endif\n'),
    ]
    ok = True
    for rel, text in cases:
        if not violations(rel, text):
            print('not caught: %s with %r' % (rel, text))
            ok = False
    good = [('os/linux/window.cpp', '#include "linux/icon.h"\n#include "base/texts.h"\n'),
            ('app/main.cpp', '#include "os/window.h"\n#include "app/log.h"\n')]
    for rel, text in good:
        if violations(rel, text):
            print('refused wrongly: %s with %r' % (rel, text))
            ok = False
    return ok


if __name__ == '__main__':
    if sys.argv[1:] == ['--probe']:
        sys.exit(0 if probe() else 1)
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)
