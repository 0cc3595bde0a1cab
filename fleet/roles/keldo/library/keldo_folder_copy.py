#!/usr/bin/python3
# A copy of a server's test directory for the report made on the controller: "take" on
# a station that has the share mounted packs what keldo-report reads (status/, adapter/,
# history/ and .keldo-stations/, hidden names too) into one tar in a folder of its own,
# with .keldo-server-time, the server's date and time of a file written on the share
# after the reading; "unpack" on the controller makes the copy's folder from that tar.
# Nothing of the share is trusted on either side: no name is followed, each file is read
# only so far as the report would read it, and the controller takes only names that a
# copy holds, each made new in the copy's own folder without following anything there.
import errno
import os
import shutil
import stat
import tarfile
import tempfile
import time

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.keldo_share import require_share, share_spec

DOCUMENTATION = r"""
module: keldo_folder_copy
short_description: a copy of a server's test directory, taken on a station and unpacked on the controller
options:
  action: {type: str, required: true, choices: [take, unpack]}
  mount: {type: str, description: "take: the share's mount point on the station"}
  share: {type: str}
  share_type: {type: str, default: sshfs}
  required_options: {type: list, elements: str, default: []}
  time_limit: {type: int, default: 120, description: "take: seconds the reading may take"}
  archive: {type: path, description: "unpack: the tar fetched from the station"}
  dest: {type: path, description: "unpack: the copy's folder, made new"}
  station_utc_offset: {type: int, description: "unpack: the station's offset from UTC at the copy"}
"""

FOLDERS = ("status", "adapter", "history", ".keldo-stations")
SERVER_TIME_NAME = ".keldo-server-time"
# keldo-report reads no file further than a history's 1 MiB; one byte more still shows
# a longer file as longer.
FILE_LIMIT = (1 << 20) + 1
# A station's history of a week is a few hundred KB: 250 of them fit many times over.
ARCHIVE_LIMIT = 512 << 20
ENTRY_LIMIT = 50000
LINK_LIMIT = 4096
PROBE_TEXT = b"keldo fleet: the server's time of a copy\n"
# A FUSE client that still counts a file open when it is removed keeps a hidden copy.
CLOSE_SETTLE_SECONDS = 0.02
OPEN_READ = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
OPEN_FOLDER = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


class CopyFailed(Exception):
    pass


def read_limited(fd, limit):
    parts, left = [], limit
    while left > 0:
        part = os.read(fd, min(left, 1 << 16))
        if not part:
            break
        parts.append(part)
        left -= len(part)
    return b"".join(parts)


class Packer:
    def __init__(self, tar, deadline):
        self.tar = tar
        self.deadline = deadline
        self.entries = 0
        self.size = 0

    def add(self, folder_fd, name, path):
        """One name as what it is: a file with the bytes the report would read, a folder
        (empty), a link with its target, anything else as a FIFO; False when it went."""
        if time.monotonic() > self.deadline:
            raise CopyFailed("the reading took longer than its limit")
        self.entries += 1
        if self.entries > ENTRY_LIMIT:
            raise CopyFailed("the folder holds more than %d names" % ENTRY_LIMIT)
        try:
            info = os.lstat(name, dir_fd=folder_fd)
            entry = tarfile.TarInfo(path)
            entry.mtime = info.st_mtime
            data = None
            if stat.S_ISREG(info.st_mode):
                data = read_file(folder_fd, name)
                entry.type, entry.mode, entry.size = tarfile.REGTYPE, 0o644, len(data)
            elif stat.S_ISDIR(info.st_mode):
                entry.type, entry.mode = tarfile.DIRTYPE, 0o755
            elif stat.S_ISLNK(info.st_mode):
                entry.type, entry.mode = tarfile.SYMTYPE, 0o777
                try:
                    entry.linkname = os.readlink(name, dir_fd=folder_fd)
                except OSError as error:
                    if error.errno == errno.ENOENT:
                        raise
                    # The report never follows a link: any target keeps it one.
                    entry.linkname = "?"

            else:
                entry.type, entry.mode = tarfile.FIFOTYPE, 0o644
        except FileNotFoundError:
            return False
        self.size += 1024 + (len(data) if data else 0)
        if self.size > ARCHIVE_LIMIT:
            raise CopyFailed("the folder holds more than %d MiB" % (ARCHIVE_LIMIT >> 20))
        self.tar.addfile(entry, None if data is None else _Bytes(data))
        return True


def read_file(folder_fd, name):
    """The bytes of a file as far as the report reads; a file the station may not read
    comes empty, which the report flags as it would flag the file."""
    try:
        fd = os.open(name, OPEN_READ, dir_fd=folder_fd)
    except PermissionError:
        return b""
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return b""
        return read_limited(fd, FILE_LIMIT)
    except PermissionError:
        return b""
    finally:
        os.close(fd)


class _Bytes:
    def __init__(self, data):
        self.data, self.at = data, 0

    def read(self, size=-1):
        end = len(self.data) if size < 0 else self.at + size
        part = self.data[self.at:end]
        self.at += len(part)
        return part


def is_on_fuse(fd):
    # statvfs gives no type; the mount table's entry for the mount point does.
    try:
        with open("/proc/self/mountinfo") as table:
            device = os.fstat(fd).st_dev
            for line in table:
                fields, _, rest = line.partition(" - ")
                major, minor = fields.split()[2].split(":")
                if os.makedev(int(major), int(minor)) == device:
                    return rest.split()[0].startswith("fuse")
    except (OSError, ValueError, IndexError):
        pass
    return False


def read_server_time(top):
    """The server's modification time of a file written into the test directory (epoch
    seconds), the file removed again."""
    name = fd = None
    for attempt in range(8):
        candidate = ".keldo-fleet-clock-%d-%d-%s" % (os.getpid(), attempt, os.urandom(4).hex())
        try:
            fd = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                         0o600, dir_fd=top)
            name = candidate
            break
        except FileExistsError:
            continue
        except OSError as error:
            raise CopyFailed("the test directory takes no file for the server's time: %s" % error.strerror)
    if fd is None:
        raise CopyFailed("no free name for the server's time in the test directory")
    try:
        try:
            # Bytes written, not a time set: a time set by the station would be its own clock's.
            os.write(fd, PROBE_TEXT)
            info = os.fstat(fd)
        finally:
            os.close(fd)
        if is_on_fuse(top):
            time.sleep(CLOSE_SETTLE_SECONDS)
    finally:
        try:
            os.unlink(name, dir_fd=top)
        except OSError:
            pass
    if is_on_fuse(top):
        clear_hidden_copies(top, info.st_ino)
    return int(info.st_mtime)


def clear_hidden_copies(top, inode):
    wait = 0.01
    for _ in range(6):
        hidden = [n for n in os.listdir(top) if n.startswith(".fuse_hidden")
                  and os.lstat(n, dir_fd=top).st_ino == inode]
        if not hidden:
            return
        time.sleep(wait)
        wait *= 2
        for n in hidden:
            try:
                os.unlink(n, dir_fd=top)
            except OSError:
                pass


def take(module):
    require_share(module)
    p = module.params
    work = tempfile.mkdtemp(prefix="keldo-copy.")
    archive = os.path.join(work, "copy.tar")
    top = None
    try:
        top = os.open(p["mount"], OPEN_FOLDER)
        packer = Packer(None, time.monotonic() + p["time_limit"])
        with tarfile.open(archive, "w", format=tarfile.PAX_FORMAT, encoding="utf-8",
                          errors="surrogateescape") as tar:
            packer.tar = tar
            for folder in FOLDERS:
                if not packer.add(top, folder, folder):
                    continue
                try:
                    folder_fd = os.open(folder, OPEN_FOLDER, dir_fd=top)
                except OSError as error:
                    # A link or a file where the folder should be goes as what it is.
                    if error.errno in (errno.ENOTDIR, errno.ELOOP, errno.ENOENT):
                        continue
                    raise
                try:
                    for name in sorted(os.listdir(folder_fd)):
                        packer.add(folder_fd, name, folder + "/" + name)
                finally:
                    os.close(folder_fd)
            # After the reading, as keldo-report asks the clock after its own.
            seconds = read_server_time(top)
            local = time.localtime(seconds)
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S", local).encode() + b"\n"
            entry = tarfile.TarInfo(SERVER_TIME_NAME)
            entry.mtime, entry.mode, entry.size = seconds, 0o644, len(stamp)
            tar.addfile(entry, _Bytes(stamp))
    except CopyFailed as failure:
        shutil.rmtree(work, ignore_errors=True)
        module.fail_json(msg="no copy of %s: %s" % (p["mount"], failure))
    except OSError as error:
        shutil.rmtree(work, ignore_errors=True)
        module.fail_json(msg="no copy of %s: %s%s" % (p["mount"], error.strerror,
                                                     (" (" + error.filename + ")") if error.filename else ""))
    finally:
        if top is not None:
            os.close(top)
    module.exit_json(changed=False, folder=work, archive=archive, server_time=stamp.decode().strip(),
                     utc_offset=local.tm_gmtoff, names=packer.entries,
                     msg="copied %d names of %s at the server's %s" % (packer.entries, p["mount"],
                                                                      stamp.decode().strip()))


def member_place(member, made):
    """(folder, name) where a member of a copy goes, folder None for the top; refuses
    every name a copy does not hold."""
    parts = member.name.split("/")
    if len(parts) == 1 and parts[0] == SERVER_TIME_NAME and member.isreg():
        return None, parts[0]
    if len(parts) == 1 and parts[0] in FOLDERS:
        return None, parts[0]
    if len(parts) == 2 and parts[0] in made and parts[1] not in ("", ".", ".."):
        return parts[0], parts[1]
    raise CopyFailed("the copy holds a name no copy holds: %r" % member.name)


def make_member(tar, member, where, name):
    if member.isreg():
        if member.size > FILE_LIMIT:
            raise CopyFailed("the copy holds a file longer than any the report reads: %r" % member.name)
        data = tar.extractfile(member).read(FILE_LIMIT + 1)
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644, dir_fd=where)
        try:
            written = 0
            while written < len(data):
                written += os.write(fd, data[written:])
            os.utime(fd, (member.mtime, member.mtime))
        finally:
            os.close(fd)
        return
    if member.isdir():
        os.mkdir(name, 0o755, dir_fd=where)
    elif member.issym():
        if len(member.linkname) > LINK_LIMIT:
            raise CopyFailed("the copy holds a link too long: %r" % member.name)
        os.symlink(member.linkname, name, dir_fd=where)
    elif member.isfifo():
        os.mkfifo(name, 0o644, dir_fd=where)
    else:
        raise CopyFailed("the copy holds a kind of file no copy holds: %r" % member.name)
    os.utime(name, (member.mtime, member.mtime), dir_fd=where, follow_symlinks=False)


def unpack(module):
    p = module.params
    archive, dest = p["archive"], p["dest"]
    made = {}
    top = None
    count = 0
    try:
        if os.stat(archive).st_size > ARCHIVE_LIMIT + (16 << 20):
            raise CopyFailed("the copy is larger than %d MiB" % (ARCHIVE_LIMIT >> 20))
        os.mkdir(dest, 0o755)
        top = os.open(dest, OPEN_FOLDER)
        with tarfile.open(archive, "r:", encoding="utf-8", errors="surrogateescape") as tar:
            for member in tar:
                count += 1
                if count > ENTRY_LIMIT + 1:
                    raise CopyFailed("the copy holds more than %d names" % ENTRY_LIMIT)
                folder, name = member_place(member, made)
                make_member(tar, member, top if folder is None else made[folder], name)
                if folder is None and member.isdir():
                    made[name] = os.open(name, OPEN_FOLDER, dir_fd=top)
        try:
            os.lstat(SERVER_TIME_NAME, dir_fd=top)
        except FileNotFoundError:
            raise CopyFailed("the copy holds no " + SERVER_TIME_NAME)
    except (CopyFailed, OSError, tarfile.TarError) as failure:
        why = failure.strerror if isinstance(failure, OSError) and failure.strerror else str(failure)
        failed = "the copy in %s could not be unpacked: %s" % (archive, why)
    else:
        failed = ""
    finally:
        for fd in made.values():
            os.close(fd)
        if top is not None:
            os.close(top)
    if failed:
        if top is not None:
            shutil.rmtree(dest, ignore_errors=True)
        module.fail_json(msg=failed)
    note = ""
    offset = p["station_utc_offset"]
    own = time.localtime().tm_gmtoff
    if offset is not None and own != offset:
        # The claims' times are read in the controller's zone, the lines in the station's.
        note = ("the station's local time is UTC%+g h, the controller's UTC%+g h: the copy is judged "
                "right only with the controller in the stations' time zone" % (offset / 3600, own / 3600))
    module.exit_json(changed=True, names=count, note=note, msg="%d names in %s" % (count, dest))


def main():
    module = AnsibleModule(
        argument_spec=dict(
            action=dict(type="str", required=True, choices=["take", "unpack"]),
            time_limit=dict(type="int", default=120),
            archive=dict(type="path"),
            dest=dict(type="path"),
            station_utc_offset=dict(type="int"),
            **share_spec(),
        ),
        required_if=[("action", "take", ["mount", "share"]), ("action", "unpack", ["archive", "dest"])],
    )
    take(module) if module.params["action"] == "take" else unpack(module)


if __name__ == "__main__":
    main()
