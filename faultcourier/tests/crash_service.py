#!/usr/bin/python3
"""Loopback crash-record service for the tests of the crash-report uploader.

Binds 127.0.0.1 on a free port and prints the port on the first line of
standard output. Every POST is logged as one JSON line (method, path with
query, headers, body) to --log and answered by --mode:
  code0     200, a text holding code:0 inside a longer text
  jsoncode  200, the JSON object {"code":0} (its name quoted)
  500       500
  close     the connection is closed without an answer
--cert (a PEM file with certificate and key) serves https.
"""
import argparse
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODES = ("code0", "jsoncode", "500", "close")


def make_handler(args, log_lock):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self, status, payload):
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            if args.log:
                line = {"method": self.command, "path": self.path,
                        "headers": {k: v for k, v in self.headers.items()},
                        "body": body.decode("utf-8", "replace")}
                with log_lock:
                    with open(args.log, "a", encoding="utf-8") as f:
                        f.write(json.dumps(line) + "\n")
            if args.mode == "close":
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if args.mode == "code0":
                self.answer(200, b'{"msg":"record accepted, code:0, thanks"}')
            elif args.mode == "jsoncode":
                self.answer(200, b'{"code":0}')
            else:
                self.answer(500, b'{"code":500,"msg":"internal error"}')

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--mode", choices=MODES, default="code0")
    parser.add_argument("--cert")
    parser.add_argument("--log")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args, threading.Lock()))
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
