#!/usr/bin/python3
"""Loopback stand-in of the maker's patch service, for the self-updater's tests.

Binds 127.0.0.1 on a free port and prints the port on the first line of
standard output. GET /<name> answers the file <name> of --root. Options change
the answers of single paths:
  --redirect PATH=TARGET   302 with Location TARGET (and a short body)
  --status PATH=CODE       that status with a short body
  --hold PATH              announces the whole file, sends half (in pieces) and holds
  --answer PATH=FILE       the contents of FILE as application/json (any method)
  --tls CERT KEY           https with that certificate instead of http
Every request is logged as one JSON line to --log before it is answered:
method, path, query, content type and body.
"""
import argparse
import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


def pairs(values):
    out = {}
    for v in values or []:
        key, _, value = v.partition("=")
        out[key] = value
    return out


def make_handler(args, log_lock):
    redirects = pairs(args.redirect)
    statuses = pairs(args.status)
    answers = pairs(args.answer)
    holds = set(args.hold or [])
    never = threading.Event()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def log_request_line(self, body):
            parts = urlsplit(self.path)
            line = {"method": self.command, "path": parts.path, "query": parts.query,
                    "content_type": self.headers.get("Content-Type", ""),
                    "body": body.decode("utf-8", "replace")}
            with log_lock:
                with open(args.log, "a") as f:
                    f.write(json.dumps(line) + "\n")

        def send(self, code, body, ctype="application/octet-stream", extra=None):
            self.send_response(code)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            for k, v in (extra or {}).items():
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(body)

        def answer(self):
            length = int(self.headers.get("Content-Length", "0") or 0)
            body = self.rfile.read(length) if length else b""
            self.log_request_line(body)
            path = urlsplit(self.path).path
            if path in answers:
                with open(answers[path], "rb") as f:
                    return self.send(200, f.read(), "application/json")
            if path in redirects:
                return self.send(302, b"moved elsewhere", "text/plain", {"Location": redirects[path]})
            if path in statuses:
                return self.send(int(statuses[path]), b"service failure", "text/plain")
            name = os.path.join(args.root or ".", path.lstrip("/"))
            if not args.root or not os.path.isfile(name):
                return self.send(404, b"not found", "text/plain")
            with open(name, "rb") as f:
                data = f.read()
            if path in holds:
                self.send_response(200)
                self.send_header("Content-Type", "application/zip")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                # The half goes out in pieces over a fraction of a second:
                # the client reports progress at most every 100 ms.
                half = data[: len(data) // 2]
                pieces = 16
                step = max(1, len(half) // pieces)
                for start in range(0, len(half), step):
                    self.wfile.write(half[start:start + step])
                    self.wfile.flush()
                    never.wait(0.025)
                never.wait()
                return
            self.send(200, data, "application/zip")

        do_GET = answer
        do_POST = answer
        do_HEAD = answer

    return Handler


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--log", required=True)
    p.add_argument("--root")
    p.add_argument("--redirect", action="append")
    p.add_argument("--status", action="append")
    p.add_argument("--answer", action="append")
    p.add_argument("--hold", action="append")
    p.add_argument("--tls", nargs=2)
    args = p.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args, threading.Lock()))
    server.daemon_threads = True
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
