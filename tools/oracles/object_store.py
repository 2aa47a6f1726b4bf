#!/usr/bin/python3
"""Loopback object store for the tests of the storage kit.

Binds 127.0.0.1 on a free port and prints the port on the first line of
standard output. A PUT /<key> must carry the kit's authorisation header
(credential --secret-id, an expiry not passed, an HMAC-SHA256 keyed by
--secret-key over method, path, bucket, expiry and Content-MD5), the token
--token and, when sent, a Content-MD5 that matches the body. The body is
stored under --root/<bucket>/<key>; keys with ".." segments or a leading
slash are refused. Every answer carries the headers x-store-request-id and
x-store-trace-id; an error has the body {"Code", "Message", "Resource"}.
--mode ok|403|500|close makes every answer go wrong on purpose (close: the
connection is closed without an answer); --fail-key answers 403 for that key
only. --cert (a PEM file with certificate and key) serves https. Every
request is logged as one JSON line (method, path, headers) to --log.
"""
import argparse
import base64
import hashlib
import hmac
import itertools
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

MODES = ("ok", "403", "500", "close")


def make_handler(args, log_lock, counter):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def record(self):
            if not args.log:
                return
            line = {"method": self.command, "path": self.path,
                    "headers": {k: v for k, v in self.headers.items()}}
            with log_lock:
                with open(args.log, "a", encoding="utf-8") as f:
                    f.write(json.dumps(line) + "\n")

        def answer(self, status, code="", message="", resource=""):
            n = next(counter)
            payload = b""
            if status >= 300:
                payload = json.dumps({"Code": code, "Message": message, "Resource": resource}).encode()
            self.send_response(status)
            self.send_header("x-store-request-id", "req-%d" % n)
            self.send_header("x-store-trace-id", "trace-%d" % n)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(payload)
            self.close_connection = True

        def check_signature(self, path, bucket, md5):
            auth = self.headers.get("Authorization", "")
            scheme, _, rest = auth.partition(" ")
            if scheme != "QL-HMAC-SHA256":
                return "no authorisation"
            fields = {}
            for item in rest.split(","):
                k, _, v = item.strip().partition("=")
                fields[k] = v
            if fields.get("Credential") != args.secret_id:
                return "unknown secret id"
            try:
                expires = int(fields.get("Expires", ""))
            except ValueError:
                return "no expiry"
            if expires < time.time():
                return "signature expired"
            text = "PUT\n%s\n%s\n%d\n%s" % (path, bucket, expires, md5)
            want = hmac.new(args.secret_key.encode(), text.encode(), hashlib.sha256).hexdigest()
            if not hmac.compare_digest(want, fields.get("Signature", "")):
                return "signature does not match"
            if self.headers.get("x-store-security-token", "") != args.token:
                return "token does not match"
            return None

        def do_PUT(self):
            self.record()
            if args.mode == "close":
                self.close_connection = True
                self.connection.shutdown(2)
                return
            path = urlsplit(self.path).path
            key = unquote(path[1:]) if path.startswith("/") else ""
            bucket = self.headers.get("x-store-bucket", "")
            resource = "%s/%s" % (bucket, key)
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            if args.mode == "403" or (args.fail_key is not None and key == args.fail_key):
                self.answer(403, "AccessDenied", "access denied on purpose", resource)
                return
            if args.mode == "500":
                self.answer(500, "InternalError", "internal error on purpose", resource)
                return
            md5 = self.headers.get("Content-MD5", "")
            why = self.check_signature(path, bucket, md5)
            if why:
                self.answer(403, "SignatureDoesNotMatch", why, resource)
                return
            if md5 and base64.b64encode(hashlib.md5(body).digest()).decode() != md5:
                self.answer(400, "BadDigest", "Content-MD5 does not match the body", resource)
                return
            segments = key.split("/")
            if not key or key.startswith("/") or not bucket or "/" in bucket or bucket in ("", ".", "..") \
                    or any(s in ("", ".", "..") for s in segments):
                self.answer(400, "InvalidKey", "key or bucket refused", resource)
                return
            target = os.path.join(args.root, bucket, *segments)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(body)
            self.answer(200)

        def do_GET(self):
            self.record()
            self.answer(405, "MethodNotAllowed", "only PUT is served", self.path)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--secret-id", default="")
    parser.add_argument("--secret-key", default="")
    parser.add_argument("--token", default="")
    parser.add_argument("--mode", choices=MODES, default="ok")
    parser.add_argument("--fail-key")
    parser.add_argument("--cert", help="PEM file with certificate and private key: serve https")
    parser.add_argument("--log")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args, threading.Lock(), itertools.count(1)))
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
