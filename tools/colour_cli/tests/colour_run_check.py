#!/usr/bin/env python3
"""Outside checks of a colouring run's LAS files, with numpy.

  colour_run_check.py order IN.las OUT.las
      OUT is LAS 1.2, format 3, header 227 bytes, no VLR, 34-byte records,
      227 + 34 n bytes, and lists the points of IN in IN's order (within one
      unit of OUT's scale). Prints "points: n".
  colour_run_check.py wideangle IN.las CAL.yaml OUT.las
      OUT holds (z, -x, -y) of T p for every point p of IN, in order, with
      T = translation(XS, YS, ZS) Rz(FAI) Ry(OMI) Rx(KA) from CAL. Prints
      "points: n" and the largest deviation.
Exit 0 when the check holds, 1 with the reason otherwise.
"""
import struct
import sys

import numpy as np
import yaml


def read_las(path):
    data = open(path, "rb").read()
    if data[:4] != b"LASF":
        sys.exit(f"{path}: no LAS signature")
    header_size, offset = struct.unpack_from("<HI", data, 94)
    vlrs, fmt, length, count = struct.unpack_from("<IBHI", data, 100)
    scale = np.array(struct.unpack_from("<3d", data, 131))
    shift = np.array(struct.unpack_from("<3d", data, 155))
    ints = np.frombuffer(data, dtype=np.uint8, count=count * length, offset=offset).reshape(count, length)
    xyz = ints[:, :12].copy().view("<i4").astype(np.float64) * scale + shift
    return dict(size=len(data), version=(data[24], data[25]), header_size=header_size, offset=offset, vlrs=vlrs,
                format=fmt, length=length, count=count, scale=scale, xyz=xyz)


def rot(axis, a):
    c, s = np.cos(a), np.sin(a)
    if axis == "x":
        return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    if axis == "y":
        return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("order", "wideangle"):
        sys.exit(__doc__)
    if sys.argv[1] == "order":
        src, out = read_las(sys.argv[2]), read_las(sys.argv[3])
        expected = dict(version=(1, 2), header_size=227, offset=227, vlrs=0, format=3, length=34,
                        count=src["count"], size=227 + 34 * src["count"])
        for key, value in expected.items():
            if out[key] != value:
                sys.exit(f"{key}: {out[key]}, expected {value}")
        tolerance = out["scale"].max() + src["scale"].max()
        worst = np.abs(out["xyz"] - src["xyz"]).max() if src["count"] else 0.0
        if worst > tolerance:
            sys.exit(f"points moved or reordered: largest difference {worst}")
        print(f"points: {out['count']}")
        return
    src, out = read_las(sys.argv[2]), read_las(sys.argv[4])
    cal = yaml.safe_load(open(sys.argv[3]))
    R = rot("z", cal["FAI"]) @ rot("y", cal["OMI"]) @ rot("x", cal["KA"])
    t = np.array([cal["XS"], cal["YS"], cal["ZS"]], dtype=np.float64)
    q = src["xyz"] @ R.T + t
    expected = np.stack([q[:, 2], -q[:, 0], -q[:, 1]], axis=1)
    if out["count"] != src["count"]:
        sys.exit(f"{out['count']} points, expected {src['count']}")
    worst = np.abs(out["xyz"] - expected).max()
    if worst > out["scale"].max() + src["scale"].max():
        sys.exit(f"largest deviation {worst}")
    print(f"points: {out['count']} worst: {worst}")


if __name__ == "__main__":
    main()
