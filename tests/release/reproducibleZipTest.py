#!/usr/bin/env python3
"""cmake/release/reproducibleZip.py: the same files give the same ZIP bytes,
whatever their times, the order they were found or written in, and their
permissions; the entries carry the time given, in name order."""
import os
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(TOP, 'cmake', 'release', 'reproducibleZip.py')
EPOCH = 1766600000          # 2025-12-24 18:13:20 UTC
FILES = {'b.txt': b'second', 'a/notice.txt': b'first', 'src.tar.xz': b'\xfd7zXZ\0 packed'}


def run(*words):
    subprocess.run([sys.executable, TOOL, '--epoch', str(EPOCH)] + list(words), check=True)


class ReproducibleZipTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def tree(self, name, order, mtime, mode):
        top = os.path.join(self.work.name, name)
        for rel in order:
            path = os.path.join(top, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(FILES[rel])
            os.chmod(path, mode)
            os.utime(path, (mtime, mtime))
        return top

    def bytes_of(self, path):
        with open(path, 'rb') as f:
            return f.read()

    def test_the_same_files_give_the_same_bytes(self):
        one = self.tree('one', sorted(FILES), 1000000000, 0o600)
        two = self.tree('two', sorted(FILES, reverse=True), time.time(), 0o755)
        run('create', os.path.join(self.work.name, 'one.zip'), one)
        run('create', os.path.join(self.work.name, 'two.zip'), two)
        self.assertEqual(self.bytes_of(os.path.join(self.work.name, 'one.zip')),
                         self.bytes_of(os.path.join(self.work.name, 'two.zip')))

    def test_a_zip_written_otherwise_is_rewritten_to_the_same_bytes(self):
        made = os.path.join(self.work.name, 'made.zip')
        run('create', made, self.tree('tree', sorted(FILES), 1000000000, 0o644))
        other = os.path.join(self.work.name, 'other.zip')
        with zipfile.ZipFile(other, 'w', zipfile.ZIP_STORED) as z:
            for name in sorted(FILES, reverse=True):
                z.writestr(zipfile.ZipInfo(name, date_time=(2020, 5, 6, 7, 8, 10)), FILES[name])
        run('normalise', other)
        self.assertEqual(self.bytes_of(other), self.bytes_of(made))

    def test_entries_are_in_name_order_with_the_time_given_and_packed_files_stored(self):
        path = os.path.join(self.work.name, 'z.zip')
        run('create', path, self.tree('tree', sorted(FILES), 1000000000, 0o644))
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos], ['a/notice.txt', 'b.txt', 'src.tar.xz'])
            self.assertEqual({i.date_time for i in infos}, {time.gmtime(EPOCH)[:6]})
            self.assertEqual({i.filename: i.compress_type for i in infos},
                             {'a/notice.txt': zipfile.ZIP_DEFLATED, 'b.txt': zipfile.ZIP_DEFLATED,
                              'src.tar.xz': zipfile.ZIP_STORED})
            self.assertEqual({n: z.read(n) for n in z.namelist()}, FILES)


if __name__ == '__main__':
    unittest.main()
