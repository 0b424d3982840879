#!/usr/bin/python3
"""An HTTPS server on 127.0.0.1 for the update check's tests: prints its port, serves until killed.

Usage: update_server.py CERT KEY
  /newer        version 3.4 with features and an https: download link
  /same         version 3.3.1
  /beta         version 3.3.1b
  /malformed    text that is not JSON
  /empty        an empty answer
  /http-link    version 3.4 with a plain-http download link
  /slow         the version document after 5 seconds
  /to-http      302 to the plain-http address of /newer
  /to-https     302 to /newer on this server
  /missing      404
"""
import json
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DOCS = {
    "/newer": {"version": "3.4", "features": "Faster encodes", "winUrl": "https://example.org/get"},
    "/same": {"version": "3.3.1", "features": "", "winUrl": "https://example.org/get"},
    "/beta": {"version": "3.3.1b", "features": "", "winUrl": "https://example.org/get"},
    "/http-link": {"version": "3.4", "features": "x", "winUrl": "http://example.org/get"},
    "/slow": {"version": "3.4", "features": "late", "winUrl": "https://example.org/get"},
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def answer(self, status, body=b"", location=None):
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        port = self.server.server_address[1]
        if self.path == "/slow":
            time.sleep(5)
        if self.path in DOCS:
            self.answer(200, json.dumps(DOCS[self.path]).encode())
        elif self.path == "/malformed":
            self.answer(200, b"<html>not a version document</html>")
        elif self.path == "/empty":
            self.answer(200)
        elif self.path == "/to-http":
            self.answer(302, location=f"http://127.0.0.1:{port}/newer")
        elif self.path == "/to-https":
            self.answer(302, location=f"https://127.0.0.1:{port}/newer")
        else:
            self.answer(404)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
