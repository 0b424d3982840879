"""WebSocket check against a running UI server, with Debian's python3-websockets.

Usage: ws_check.py PORT. A raw-link client creates controller instance 0; a WebSocket client of that instance
must receive its 21 values at once, and changes must travel both ways. Prints "ok" and exits 0 on success.
"""

import asyncio
import socket
import struct
import sys

import websockets

DEFAULTS = [12, 20, 18, 0, 0.8, 0, 0, 0, 0, 90, -1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 25]


def record(kind, index, prop, value):
    return struct.pack("<HHHd", kind, index, prop, value)


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise RuntimeError("raw link ended")
        data += chunk
    return data


def read_header(sock):
    data = b""
    while not data.endswith(b"\r\n\r\n"):
        chunk = sock.recv(1)
        if not chunk:
            raise RuntimeError("raw link ended")
        data += chunk
    return data


async def check(port):
    raw = socket.create_connection(("127.0.0.1", port), timeout=5)
    raw.sendall(b"GET /register/cpp?ui=1&idx=65535 HTTP/1.1\r\nConnectionType: CPP Protocol\r\n\r\n")
    reply = read_header(raw)
    expected = b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: CPP Accept Protocol\r\nInstance: 0\r\n\r\n"
    if reply != expected:
        raise RuntimeError("raw reply %r" % reply)

    url = "ws://127.0.0.1:%d/controller/ws?ui=1&idx=0" % port
    async with websockets.connect(url, compression=None, close_timeout=1) as ws:
        for offset, value in enumerate(DEFAULTS):
            message = await asyncio.wait_for(ws.recv(), 5)
            if message != record(1, 0, 5 + offset, value):
                raise RuntimeError("pushed value %d: %r" % (5 + offset, message))

        # Browser to native: the raw client receives the change, the WebSocket its echo.
        change = record(1, 0, 9, 0.5)
        await ws.send(change)
        if read_exactly(raw, 14) != change:
            raise RuntimeError("raw client did not receive the change")
        if await asyncio.wait_for(ws.recv(), 5) != change:
            raise RuntimeError("no echo on the WebSocket")

        # Native to browser.
        other = record(1, 0, 6, 3.25)
        raw.sendall(other)
        if await asyncio.wait_for(ws.recv(), 5) != other:
            raise RuntimeError("WebSocket did not receive the raw client's change")
        if read_exactly(raw, 14) != other:
            raise RuntimeError("no echo on the raw link")

        # A text message is ignored; the link still works afterwards.
        await ws.send("hello")
        await ws.send(record(1, 0, 7, 2.0))
        if await asyncio.wait_for(ws.recv(), 5) != record(1, 0, 7, 2.0):
            raise RuntimeError("link broken after a text message")
    raw.close()


def main():
    port = int(sys.argv[1])
    try:
        asyncio.run(check(port))
    except websockets.exceptions.ConnectionClosed:
        # The server does not answer a close frame with one of its own.
        pass
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
