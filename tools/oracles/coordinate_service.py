#!/usr/bin/python3
"""Loopback stand-in of the maker's coordinate services, for tests.

Binds 127.0.0.1 on a free port and prints the port on the first line of
standard output. HEAD on any path answers --head-status. POST on the convert
path projects the posted geodetic points with pyproj onto the system that
"coordinateParam" describes (or the coordinate_param of the row "id" names in
--db). GET on the model path answers the contents of --models. --mode makes
the answers go wrong on purpose; every request is logged as one JSON line to
--log.
"""
import argparse
import json
import sqlite3
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

import pyproj

MODES = ("ok", "500", "badjson", "silent", "nopoints", "noalt", "short")


class BadRequest(Exception):
    pass


def number(obj, key, default):
    value = obj.get(key, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise BadRequest("%s is not a number" % key)
    return float(value)


def proj_string(param):
    """PROJ definition of the projected system of a parameter object."""
    for key, value in param.items():
        if key.startswith("is") and key.endswith("Enable") and value is True:
            raise BadRequest("corrections are not converted here: " + key)
    ellipse = param.get("targetEllipse")
    if not isinstance(ellipse, dict):
        raise BadRequest("no targetEllipse")
    a = number(ellipse, "equatorRadius", None)
    rf = number(ellipse, "reciprocalFlattening", None)
    kind = param.get("projectionType")
    if kind in ("UTM", "UTM_SOUTHERN"):
        group = param.get("utmProjection" if kind == "UTM" else "utmSouthernProjection", {})
        lon0 = number(group, "centralMeridian", 0.0)
        lat0, k, x0 = 0.0, 0.9996, 500000.0
        y0 = 0.0 if kind == "UTM" else 10000000.0
    elif kind == "GAUSS":
        group = param.get("gaussProjection", {})
        lon0 = number(group, "centralMeridian", 0.0)
        lat0 = number(group, "centralLatitude", 0.0)
        k = number(group, "projectionScale", 1.0)
        x0 = number(group, "eastAdditiveConstant", 500000.0)
        y0 = number(group, "northAdditiveConstant", 0.0)
    elif kind == "PROJECTION_TYPE_TRANSVERSE_MERCATOR":
        group = param.get("uiTransverseMercatorProjection", {})
        lon0 = number(group, "centralMeridian", 0.0)
        lat0 = number(group, "centralLatitude", 0.0)
        k = number(group, "scaleFactor", 1.0)
        x0 = number(group, "falseEasting", 0.0)
        y0 = number(group, "falseNorthing", 0.0)
    else:
        raise BadRequest("projection type not converted here: %r" % (kind,))
    return ("+proj=tmerc +lat_0=%.17g +lon_0=%.17g +k=%.17g +x_0=%.17g +y_0=%.17g +a=%.17g +rf=%.17g +units=m +no_defs"
            % (lat0, lon0, k, x0, y0, a, rf))


def parameter_object(body, db):
    param = body.get("coordinateParam")
    if isinstance(param, str):
        # The client sends the object as escaped JSON text.
        try:
            param = json.loads(param)
        except ValueError:
            raise BadRequest("coordinateParam is not JSON")
    if isinstance(param, dict):
        return param
    if param is not None:
        raise BadRequest("coordinateParam is not an object")
    if db is None:
        raise BadRequest("no coordinateParam and no database")
    con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    try:
        row = con.execute("SELECT coordinate_param FROM coordinate_system WHERE id = ?", (body.get("id"),)).fetchone()
    finally:
        con.close()
    if row is None:
        raise BadRequest("no coordinate system of id %r" % (body.get("id"),))
    return json.loads(row[0])


def convert(body, db, mode):
    if not isinstance(body, dict) or not isinstance(body.get("points"), list):
        raise BadRequest("no points")
    proj = pyproj.Proj(proj_string(parameter_object(body, db)))
    out = []
    for p in body["points"]:
        if not isinstance(p, dict):
            raise BadRequest("a point is not an object")
        lon = number(p, "longitude", None)
        lat = number(p, "latitude", None)
        h = number(p, "geodeticHeight", 0.0)
        e, n = proj(lon, lat)
        point = {"eastCoordinates": e, "northCoordinates": n}
        if mode != "noalt":
            point["altitudes"] = h
        out.append(point)
    if mode == "short" and out:
        out.pop()
    if mode == "nopoints":
        return {"data": {}}
    return {"data": {"points": out}}


def make_handler(args, log_lock, never):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *unused):
            pass

        def record(self, body):
            if not args.log:
                return
            parts = urlsplit(self.path)
            line = {"method": self.command, "path": parts.path, "query": parts.query,
                    "headers": {k: v for k, v in self.headers.items()}, "body": body}
            with log_lock:
                with open(args.log, "a", encoding="utf-8") as f:
                    f.write(json.dumps(line) + "\n")

        def answer(self, status, payload=b"", content_type="application/json"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(payload)

        def wrong_on_purpose(self):
            """True when the mode answered (or withheld) the request."""
            if args.mode == "silent":
                never.wait()
                return True
            if args.mode == "500":
                self.answer(500, b'{"message":"internal error"}')
                return True
            if args.mode == "badjson":
                self.answer(200, b'{"data": [not json')
                return True
            return False

        def do_HEAD(self):
            self.record("")
            if args.mode == "silent" and not args.answer_head:
                never.wait()
                return
            self.answer(args.head_status)

        def do_GET(self):
            self.record("")
            if args.mode == "silent":
                never.wait()
                return
            if urlsplit(self.path).path != args.model_path:
                self.answer(404, b'{"message":"no such path"}')
                return
            if self.wrong_on_purpose():
                return
            self.answer(200, args.models_body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length > 0 else b""
            text = raw.decode("utf-8", "replace")
            self.record(text)
            if args.mode == "silent":
                never.wait()
                return
            if urlsplit(self.path).path != args.convert_path:
                self.answer(404, b'{"message":"no such path"}')
                return
            if self.wrong_on_purpose():
                return
            if self.headers.get("token", "") != args.token:
                self.answer(401, b'{"message":"bad token"}')
                return
            try:
                reply = convert(json.loads(text), args.db, args.mode)
            except (BadRequest, ValueError, pyproj.exceptions.CRSError) as why:
                self.answer(400, json.dumps({"message": str(why)}).encode())
                return
            self.answer(200, json.dumps(reply).encode())

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--head-status", type=int, default=200)
    parser.add_argument("--token", default="")
    parser.add_argument("--db")
    parser.add_argument("--models", help="file whose contents answer the model-list GET")
    parser.add_argument("--mode", choices=MODES, default="ok")
    parser.add_argument("--answer-head", action="store_true",
                        help="answer HEAD even in the silent mode (a probe passes, the request then hangs)")
    parser.add_argument("--log")
    parser.add_argument("--convert-path", default="/api/third/coordinate/convert")
    parser.add_argument("--model-path",
                        default="/ql-vora-platform/ql-vora-management-platform/coordinateModel/queryCoordinateModelList")
    args = parser.parse_args()
    args.models_body = b'{"data":{"data":[]}}'
    if args.models:
        with open(args.models, "rb") as f:
            args.models_body = f.read()
    never = threading.Event()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args, threading.Lock(), never))
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
