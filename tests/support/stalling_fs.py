#!/usr/bin/python3
"""A file system that passes a folder through and stalls on demand, as a network share, a USB
disk or a network home folder does when it goes away: while CONTROL.stall exists, every request
waits (or, when the file holds a name's ending such as .flac, only reads of such files: a share
that stops answering in the middle of a load). CONTROL.count holds how many requests it has been asked so far, CONTROL.paths the path
of each, a line each.

usage: stalling_fs.py FOLDER MOUNTPOINT CONTROL
"""
import errno
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class StallingPassThrough(Operations):
    def __init__(self, root, control):
        self.root = root
        self.control = control
        self.requests = 0
        self.counting = threading.Lock()

    def _enter(self, path, reading=False):
        with self.counting:
            self.requests += 1
            with open(self.control + ".count.new", "w") as f:
                f.write(str(self.requests))
            os.replace(self.control + ".count.new", self.control + ".count")
            with open(self.control + ".paths", "a") as f:
                f.write(path + "\n")
        while self._stalls(path, reading):
            time.sleep(0.02)

    def _stalls(self, path, reading):
        try:
            with open(self.control + ".stall") as f:
                only = f.read().strip()
        except OSError:
            return False
        return not only or (reading and path.endswith(only))

    def _real(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def _call(self, fn, *args):
        try:
            return fn(*args)
        except OSError as e:
            raise FuseOSError(e.errno or errno.EIO)

    def getattr(self, path, fh=None):
        self._enter(path)
        st = self._call(os.lstat, self._real(path))
        return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                                            "st_atime", "st_mtime", "st_ctime", "st_ino")}

    def readdir(self, path, fh):
        self._enter(path)
        return [".", ".."] + self._call(os.listdir, self._real(path))

    def readlink(self, path):
        self._enter(path)
        return self._call(os.readlink, self._real(path))

    def access(self, path, mode):
        self._enter(path)
        if not os.access(self._real(path), mode):
            raise FuseOSError(errno.EACCES)

    def open(self, path, flags):
        self._enter(path)
        return self._call(os.open, self._real(path), flags)

    def create(self, path, mode, fi=None):
        self._enter(path)
        return self._call(os.open, self._real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        self._enter(path, reading=True)
        return self._call(os.pread, fh, size, offset)

    def write(self, path, data, offset, fh):
        self._enter(path)
        return self._call(os.pwrite, fh, data, offset)

    def truncate(self, path, length, fh=None):
        self._enter(path)
        with open(self._real(path), "r+") as f:
            f.truncate(length)

    def mkdir(self, path, mode):
        self._enter(path)
        return self._call(os.mkdir, self._real(path), mode)

    def unlink(self, path):
        self._enter(path)
        return self._call(os.unlink, self._real(path))

    def rename(self, old, new):
        self._enter(old)
        return self._call(os.rename, self._real(old), self._real(new))

    def statfs(self, path):
        self._enter(path)
        st = os.statvfs(self._real(path))
        return {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                            "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        return os.close(fh)


def main():
    if len(sys.argv) != 4 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip(), file=sys.stderr if len(sys.argv) != 2 else sys.stdout)
        return 0 if len(sys.argv) == 2 else 2
    folder, mountpoint, control = sys.argv[1:]
    # No caching: every look at the share reaches it, as on a share that has just gone away.
    FUSE(StallingPassThrough(os.path.realpath(folder), control), mountpoint, foreground=True,
         nothreads=False, attr_timeout=0, entry_timeout=0, negative_timeout=0, direct_io=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
