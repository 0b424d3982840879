"""WebSocket control frames against a running UI server, with Debian's python3-websockets.

Usage: ws_control_check.py PORT. The client's ping must be answered with a pong, and its close handshake must
be answered with a close frame that carries the same status code. Prints "ok" and exits 0 on success.
"""

import asyncio
import sys

import websockets


async def check(port):
    url = "ws://127.0.0.1:%d/controller/ws?ui=1&idx=0" % port
    async with websockets.connect(url, compression=None, ping_interval=None, close_timeout=2) as ws:
        for payload in (b"", b"ombra", bytes(range(125))):
            pong = await ws.ping(payload)
            await asyncio.wait_for(pong, 2)
        await ws.close(4000, "done")
        if ws.close_code != 4000:
            raise RuntimeError("close answered with %r" % ws.close_code)


def main():
    try:
        asyncio.run(asyncio.wait_for(check(int(sys.argv[1])), 15))
    except Exception as error:  # the reason goes to the test's output
        print("failed: %r" % (error,))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
