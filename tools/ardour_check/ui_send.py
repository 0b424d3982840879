"""Sets properties of plug-in instances through the plug-in shell's UI server, as their web pages would.

Usage: ui_send.py ADDRESS KIND GROUP...
ADDRESS is the server-address file, which holds the server's "127.0.0.1:port", or the temporary folder the
server writes it under ($TMPDIR), whose ombra-<uid>/ombra_serveraddress is then read. The file and its folder
must belong to this user and be writable by nobody else (another user could plant an address of theirs).
KIND is the instances' UI kind (0 converter, 1 control).
A GROUP is "ID=VALUE[,ID=VALUE...]", sent to the first instance of KIND, or "@ID=VALUE,ID=VALUE...", sent to
the instance whose property ID holds VALUE (within 1e-6) on the server. Prints a line per instance it sent
to (and the values of those it passed over); exits 1 when a group found no instance.
"""

import os
import socket
import stat
import struct
import sys
import time

RECORD = struct.Struct("<HHHd")


def read_records(link, idle):
    """The records the server sends until it has been silent for `idle` seconds."""
    link.settimeout(idle)
    data = b""
    while True:
        try:
            chunk = link.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return [RECORD.unpack_from(data, at) for at in range(0, len(data) - RECORD.size + 1, RECORD.size)]


def open_instance(host, port, kind, index):
    """A raw link listening to the instance, and the values the server holds for it; None without it."""
    link = socket.create_connection((host, port), timeout=2)
    link.sendall(("GET /register/cpp?ui=%d&idx=%d HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n"
                  % (kind, index)).encode())
    header = b""
    while b"\r\n\r\n" not in header:
        chunk = link.recv(1)
        if not chunk:
            break
        header += chunk
    if b"Switching Protocols" not in header:
        link.close()
        return None
    link.sendall(RECORD.pack(kind, index, 0, 0.0))  # listen, and take the instance's values
    values = {pid: value for (_, _, pid, value) in read_records(link, 0.1)}
    return link, values


def parse(group):
    """(match or None, [(id, value)...]) of a group."""
    match, pairs = None, []
    for item in group.split(","):
        pid, value = item.lstrip("@").split("=")
        if item.startswith("@"):
            match = (int(pid), float(value))
        else:
            pairs.append((int(pid), float(value)))
    return match, pairs


def is_private(info):
    """Whether a file or folder belongs to this user and nobody else may write it."""
    return info.st_uid == os.geteuid() and not info.st_mode & (stat.S_IWGRP | stat.S_IWOTH)


def read_address(path):
    """The server's address from its file (or from this user's file under the folder), checked as above."""
    if os.path.isdir(path):
        path = os.path.join(path, "ombra-%d" % os.geteuid(), "ombra_serveraddress")
    folder = os.path.dirname(os.path.abspath(path))
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        if not (is_private(os.fstat(fd)) and is_private(os.lstat(folder))):
            raise SystemExit("%s is not this user's own" % path)
        return os.read(fd, 256).decode().strip()
    finally:
        os.close(fd)


def main(argv):
    host, port = read_address(argv[1]).rsplit(":", 1)
    kind = int(argv[2])
    groups = [parse(group) for group in argv[3:]]
    for index in range(64):
        if not groups:
            break
        opened = open_instance(host, int(port), kind, index)
        if opened is None:
            continue
        link, values = opened
        chosen = next((g for g in groups if g[0] is None or abs(values.get(g[0][0], float("nan")) - g[0][1]) <= 1e-6), None)
        if chosen is None:
            print("instance %d holds %s" % (index, " ".join("%d=%g" % kv for kv in sorted(values.items()))))
        else:
            groups.remove(chosen)
            for pid, value in chosen[1]:
                link.sendall(RECORD.pack(kind, index, pid, value))
            print("instance %d: %s ok" % (index, " ".join("%d=%g" % pair for pair in chosen[1])))
        link.close()
    for match, pairs in groups:
        print("no instance of kind %d%s for %s" % (kind, "" if match is None else " with %d=%g" % match, pairs))
    return 1 if groups else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
