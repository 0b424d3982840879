#!/usr/bin/env python3
"""head_tracker.py PORT_FILE YAW [ADDRESS]: a head tracker as an OSC orientation source. It listens on a UDP
port of its own (on ADDRESS alone when given, else on every address), writes the port number into PORT_FILE
once it listens, and sends "/qln/listener/y" YAW (degrees) fifty times a second to every subscriber, until it
is terminated. A subscription is "/qln/listener/subscribe" with
two integers, the time it lasts (milliseconds; the subscriber renews it) and the port to send to."""
import os
import select
import socket
import struct
import sys


def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def main():
    port_file, yaw = sys.argv[1], float(sys.argv[2])
    address = sys.argv[3] if len(sys.argv) > 3 else "0.0.0.0"
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((address, 0))
    with open(port_file + ".part", "w") as f:
        f.write(str(udp.getsockname()[1]))
    os.rename(port_file + ".part", port_file)
    subscribe = osc_string("/qln/listener/subscribe")
    message = osc_string("/qln/listener/y") + osc_string(",f") + struct.pack(">f", yaw)
    subscribers = set()
    while True:
        if select.select([udp], [], [], 0.02)[0]:
            data, sender = udp.recvfrom(2048)
            arguments = data[len(subscribe):]
            if data.startswith(subscribe) and arguments[:4] == osc_string(",ii") and len(arguments) >= 12:
                _, reply_port = struct.unpack(">ii", arguments[4:12])
                subscribers.add((sender[0], reply_port))
        for subscriber in subscribers:
            udp.sendto(message, subscriber)


if __name__ == "__main__":
    main()
