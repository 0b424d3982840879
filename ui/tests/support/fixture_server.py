#!/usr/bin/python3
"""A local HTTP server for the download and crash-report tests, on 127.0.0.1 and a free port.

Prints the port on the first line of stdout, then serves until stdin closes or it is killed.
  GET  /files/<name>        the file <root>/<name>
  GET  /slow/<name>         the same, 1 KiB every 20 ms
  GET  /hops/<n>/<path>     302 to /hops/<n-1>/<path>; /hops/0/<path> is 302 to /<path>
  GET  /loop                302 to /loop, for ever
  GET  /offsite             302 to a plain-HTTP address on another host
  POST /logging_client_events   records the request and answers with --status
  POST /moved...            307 to /logging_client_events
Every request line is appended to <log>; every POST as one JSON line to <capture>.
"""
import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--capture", required=True)
    parser.add_argument("--status", type=int, default=200)
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def note(self):
            with lock, open(args.log, "a") as f:
                f.write(f"{self.command} {self.path}\n")

        def redirect(self, status, location):
            self.send_response(status)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def answer(self, status, body=b"", slow=False):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not slow:
                self.wfile.write(body)
                return
            for i in range(0, len(body), 1024):
                self.wfile.write(body[i:i + 1024])
                self.wfile.flush()
                time.sleep(0.02)

        def do_GET(self):
            self.note()
            p = self.path
            if p == "/loop":
                return self.redirect(302, "/loop")
            if p == "/offsite":
                return self.redirect(302, "http://example.invalid/files/good.zip")
            if p.startswith("/hops/"):
                n, rest = p[len("/hops/"):].split("/", 1)
                n = int(n)
                return self.redirect(302, f"/hops/{n - 1}/{rest}" if n > 0 else "/" + rest)
            for prefix, slow in (("/files/", False), ("/slow/", True)):
                if p.startswith(prefix):
                    name = os.path.basename(p[len(prefix):])
                    path = os.path.join(args.root, name)
                    if os.path.isfile(path):
                        with open(path, "rb") as f:
                            return self.answer(200, f.read(), slow)
            return self.answer(404, b"not found")

        def do_POST(self):
            self.note()
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            if self.path.startswith("/moved"):
                return self.redirect(307, "/logging_client_events")
            with lock, open(args.capture, "a") as f:
                f.write(json.dumps({"path": self.path,
                                    "content_type": self.headers.get("Content-Type", ""),
                                    "body": body}) + "\n")
            return self.answer(args.status, b"{}")

    class Server(ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # clients that hang up early (a cancelled download) are expected

    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
