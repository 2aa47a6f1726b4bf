"""LAS helpers of the alignment driver's tests, reading the ASPRS layout with numpy.

usage:
  las_check.py mapped <input.las> <output.las> <transform file> [<las-js listing>]
      Every output point (and, given, every point of the JavaScript reader's
      listing of the output) equals R (p - o) + t of its input point within
      one scale unit, where the transform file holds the 4x4 matrix [R t]
      row by row and then the SLAM origin o. Intensity and GPS time are kept.
  move <input.las> <output.las> <4x4 matrix as 16 numbers>
      Writes the input's points moved by the matrix, same header otherwise
      (the offsets moved with the points' centre so the integers stay small).
  same <a.las> <b.las> <tolerance m>
      The two files hold the same points (global coordinates) within the
      tolerance, in the same order.
Prints "ok" or what differs; exit 1 when something differs.
"""
import struct
import sys

import numpy as np


def read(path):
    b = open(path, "rb").read()
    offset, = struct.unpack_from("<I", b, 96)
    fmt, length = struct.unpack_from("<BH", b, 104)
    n, = struct.unpack_from("<I", b, 107)
    scale = np.array(struct.unpack_from("<3d", b, 131))
    origin = np.array(struct.unpack_from("<3d", b, 155))
    dtype = np.dtype({"names": ["xyz", "intensity"], "formats": [("<i4", 3), "<u2"], "offsets": [0, 12],
                      "itemsize": length})
    rec = np.frombuffer(b, dtype=dtype, count=n, offset=offset)
    gps = None
    if fmt in (1, 3):
        gps = np.frombuffer(b, dtype=np.dtype({"names": ["t"], "formats": ["<f8"], "offsets": [20],
                                               "itemsize": length}), count=n, offset=offset)["t"]
    return {"bytes": b, "offset": offset, "length": length, "n": n, "scale": scale, "origin": origin,
            "xyz": rec["xyz"].astype(np.float64) * scale + origin, "ints": rec["xyz"],
            "intensity": rec["intensity"], "gps": gps}


def mapped(args):
    a, b = read(args[0]), read(args[1])
    v = np.array(open(args[2]).read().split(), dtype=float)
    M = v[:16].reshape(4, 4)
    o = v[16:19]
    expect = (a["xyz"] - o) @ M[:3, :3].T + M[:3, 3]
    if a["n"] != b["n"]:
        return "counts differ: %d %d" % (a["n"], b["n"])
    worst = np.abs(b["xyz"] - expect).max(axis=0)
    if np.any(worst > b["scale"] * (1 + 1e-6)):
        return "points differ by %s" % worst
    if not np.array_equal(a["intensity"], b["intensity"]) or not np.array_equal(a["gps"], b["gps"]):
        return "intensity or GPS time not kept"
    if len(args) > 3:
        js = np.array([[float(x) for x in l.split()[1:4]] for l in open(args[3]) if l.startswith("point ")])
        if len(js) != b["n"]:
            return "the JavaScript reader read %d points" % len(js)
        jw = np.abs(js - expect).max(axis=0)
        if np.any(jw > b["scale"] * 1.01 + np.abs(expect).max(axis=0) * 1e-11):
            return "the JavaScript reader's points differ by %s" % jw
    print("largest difference %s m over %d points" % (worst, b["n"]))
    return None


def move(args):
    a = read(args[0])
    M = np.array([float(x) for x in args[2:18]]).reshape(4, 4)
    p = a["xyz"] @ M[:3, :3].T + M[:3, 3]
    origin = np.round(p.mean(axis=0))
    ints = np.round((p - origin) / a["scale"]).astype("<i4")
    b = bytearray(a["bytes"])
    struct.pack_into("<3d", b, 155, *origin)
    struct.pack_into("<6d", b, 179, p[:, 0].max(), p[:, 0].min(), p[:, 1].max(), p[:, 1].min(), p[:, 2].max(),
                     p[:, 2].min())
    for k in range(3):
        view = np.ndarray((a["n"],), dtype="<i4", buffer=b, offset=a["offset"] + 4 * k, strides=(a["length"],))
        view[:] = ints[:, k]
    open(args[1], "wb").write(bytes(b))
    return None


def same(args):
    a, b = read(args[0]), read(args[1])
    if a["n"] != b["n"]:
        return "counts differ: %d %d" % (a["n"], b["n"])
    worst = np.abs(a["xyz"] - b["xyz"]).max()
    print("largest difference %.6f m over %d points" % (worst, a["n"]))
    # A micrometre of margin: global coordinates of millions of metres carry
    # rounding errors of a nanometre.
    return None if worst <= float(args[2]) + 1e-6 else "points differ by %.6f m" % worst


def main():
    problem = {"mapped": mapped, "move": move, "same": same}[sys.argv[1]](sys.argv[2:])
    print(problem or "ok")
    return 1 if problem else 0


if __name__ == "__main__":
    sys.exit(main())
