#!/usr/bin/env python3
"""reproducibleZip.py: ZIPs that are the same bytes whenever their files are.

Usage: reproducibleZip.py --epoch SECONDS normalise ZIP...
       reproducibleZip.py --epoch SECONDS create ZIP DIR

`normalise` rewrites each ZIP in place, `create` writes ZIP from the files
under DIR. Either way the entries are in byte order of their names, every
entry carries the one time given (the commit's, so two builds of a commit
agree, whatever day and in whatever folder they ran), the same permissions,
no extra fields and no comment. Files that are compressed already (xz, gzip,
bzip2) are stored, the rest deflated at level 9.
"""
import argparse
import os
import sys
import time
import zipfile

STORED = ('.xz', '.gz', '.bz2', '.zip')
# The ZIP format's dates start in 1980 and have two-second steps.
ZIP_EPOCH = 315532800


def entry(name, epoch):
    stamp = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    info = zipfile.ZipInfo(name, date_time=stamp)
    info.create_system = 3                 # Unix, so the permissions below are read
    info.external_attr = 0o644 << 16
    stored = name.lower().endswith(STORED)
    info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    return info


def write(path, files, epoch):
    """files: {name in the ZIP: bytes}. Written beside path, then moved over it."""
    partial = path + '.partial'
    with zipfile.ZipFile(partial, 'w') as out:
        for name in sorted(files, key=lambda n: n.encode('utf-8')):
            out.writestr(entry(name, epoch), files[name], compresslevel=9)
    os.replace(partial, path)


def normalise(path, epoch):
    with zipfile.ZipFile(path) as z:
        files = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
    write(path, files, epoch)


def create(path, top, epoch):
    files = {}
    for folder, dirs, names in os.walk(top):
        dirs.sort()
        for n in names:
            full = os.path.join(folder, n)
            with open(full, 'rb') as f:
                files[os.path.relpath(full, top).replace(os.sep, '/')] = f.read()
    if not files:
        sys.exit('reproducibleZip: %s holds no files' % top)
    write(path, files, epoch)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--epoch', type=int, required=True)
    ap.add_argument('mode', choices=('normalise', 'create'))
    ap.add_argument('paths', nargs='+')
    args = ap.parse_args()
    if args.mode == 'normalise':
        for path in args.paths:
            normalise(path, args.epoch)
    elif len(args.paths) != 2:
        ap.error('create: ZIP DIR')
    else:
        create(args.paths[0], args.paths[1], args.epoch)
    return 0


if __name__ == '__main__':
    sys.exit(main())
