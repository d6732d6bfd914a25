#!/usr/bin/python3
# A pass-through file system over a folder that refuses every rename (EPERM), as some FUSE file
# systems do; everything else (hard links among them) goes through. Mounts `root` at `mountpoint`
# and returns once it is mounted (the file system then runs in the background).
#
# With --new-inode-every-look, renames go through, but every look at a file gives it a new inode
# number, as NFS and FUSE file systems do once the kernel forgot the file.
import errno
import itertools
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class NoRename(Operations):
    def __init__(self, root, new_inode_every_look=False):
        self.root = root
        self.new_inode_every_look = new_inode_every_look
        self.next_inode = itertools.count(1 << 40)

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def rename(self, old, new):
        if not self.new_inode_every_look:
            raise FuseOSError(errno.EPERM)
        os.rename(self._path(old), self._path(new))

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self._path(path), uid, gid)

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        attributes = {key: getattr(st, key) for key in (
            "st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size", "st_uid", "st_ino")}
        if self.new_inode_every_look:
            attributes["st_ino"] = next(self.next_inode)
        return attributes

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def mknod(self, path, mode, dev):
        os.mknod(self._path(path), mode, dev)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        return {key: getattr(st, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files", "f_flag",
            "f_frsize", "f_namemax")}

    def unlink(self, path):
        os.unlink(self._path(path))

    def symlink(self, name, target):
        os.symlink(target, self._path(name))

    def link(self, target, name):
        os.link(self._path(name), self._path(target))

    def utimens(self, path, times=None):
        os.utime(self._path(path), times, follow_symlinks=False)

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, length, offset, fh):
        os.lseek(fh, offset, os.SEEK_SET)
        return os.read(fh, length)

    def write(self, path, buf, offset, fh):
        os.lseek(fh, offset, os.SEEK_SET)
        return os.write(fh, buf)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self._path(path), length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)


if __name__ == "__main__":
    arguments = [argument for argument in sys.argv[1:] if not argument.startswith("--")]
    FUSE(NoRename(arguments[0], "--new-inode-every-look" in sys.argv), arguments[1], foreground=False, nothreads=True, use_ino=True,
         attr_timeout=0, entry_timeout=0, allow_other=False)
