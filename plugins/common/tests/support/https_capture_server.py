#!/usr/bin/python3
"""A local HTTPS server for the plug-in crash-report tests, on 127.0.0.1 and a free port.

https_capture_server.py --cert <pem> --key <pem> --capture <file> [--status <code>]
Prints the port on the first line of stdout, then serves until it is killed. Every request is appended to
<capture> as one JSON line {"method", "path", "content_type", "body"}; POSTs are answered with --status.
"""
import argparse
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--capture", required=True)
    parser.add_argument("--status", type=int, default=200)
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def record(self, body):
            with lock, open(args.capture, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "content_type": self.headers.get("Content-Type", ""),
                                    "body": body}) + "\n")

        def answer(self, status):
            self.send_response(status)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"{}")

        def do_GET(self):
            self.record("")
            self.answer(404)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            self.record(self.rfile.read(length).decode("utf-8", "replace"))
            self.answer(args.status)

    class Server(ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # clients that refuse the certificate hang up during the handshake

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
