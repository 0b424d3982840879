"""Subscribes to the control plug-in's transport source in a running DAW process and logs what it sends.

Usage: transport_listen.py PID LOG
The source is one of the UDP ports the process PID listens on (found through /proc); each is asked for
"/qln/transport/subscribe" (time-out 2000 ms, renewed every 0.5 s). Every "/qln/transport/seconds" message
goes to LOG as "<receive time, s> <position> <sample rate>"; LOG.ready is written once the first
message has come; 0.3 s after LOG.stop appears (at most 20 s after the start) it writes LOG.done and ends.
"""

import os
import socket
import struct
import sys
import time


def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def udp_ports(pid):
    """The local ports of the UDP sockets the process holds."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    ports = set()
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            lines = open(table).read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if len(fields) > 9 and fields[9] in inodes:
                ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return sorted(ports)


def parse(packet):
    """(address, position, rate) of a "/qln/transport/seconds" message with int64 and int32, else None."""
    end = packet.find(b"\0")
    address = packet[:end].decode(errors="replace")
    at = (end + 4) & ~3
    tags_end = packet.find(b"\0", at)
    tags = packet[at:tags_end]
    at = (tags_end + 4) & ~3
    if address != "/qln/transport/seconds" or tags != b",hi" or len(packet) < at + 12:
        return None
    position, rate = struct.unpack_from(">qi", packet, at)
    return position, rate


def main(argv):
    pid, log = int(argv[1]), argv[2]
    link = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    link.bind(("127.0.0.1", 0))
    link.settimeout(0.05)
    request = osc_string("/qln/transport/subscribe") + osc_string(",ii") + struct.pack(">ii", 2000, link.getsockname()[1])
    start = time.monotonic()
    renew, end = 0.0, 20.0
    with open(log, "w") as out:
        while time.monotonic() - start < end:
            now = time.monotonic() - start
            if end == 20.0 and os.path.exists(log + ".stop"):
                end = now + 0.3
            if now >= renew:
                for port in udp_ports(pid):
                    link.sendto(request, ("127.0.0.1", port))
                renew = now + 0.5
            try:
                packet = link.recv(2048)
            except socket.timeout:
                continue
            message = parse(packet)
            if message is not None:
                out.write("%.4f %d %d\n" % (time.monotonic() - start, message[0], message[1]))
                if not os.path.exists(log + ".ready"):
                    open(log + ".ready", "w").close()
    open(log + ".done", "w").close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
