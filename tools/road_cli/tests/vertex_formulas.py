"""The vertex figures of a design computed from the layout formulas, against
the lines qlx_road printed:
  vertex_formulas.py design.yaml printed.txt
"""
import math
import re
import sys

import yaml


def bearing(a, b):
    d = math.degrees(math.atan2(b["y"] - a["y"], b["x"] - a["x"]))
    return d + 360 if d < 0 else d


def horizontal(points):
    for k in range(1, len(points) - 1):
        j0, j1, j2 = points[k - 1:k + 2]
        r, ls1, ls2 = j1.get("radius", 0), j1.get("ls1", 0), j1.get("ls2", 0)
        bin_, bout = bearing(j0, j1), bearing(j1, j2)
        d = bout - bin_
        if d > 180:
            d -= 360
        if d <= -180:
            d += 360
        a = math.radians(abs(d))
        p1 = ls1 ** 2 / (24 * r) - ls1 ** 4 / (2688 * r ** 3)
        p2 = ls2 ** 2 / (24 * r) - ls2 ** 4 / (2688 * r ** 3)
        q1 = ls1 / 2 - ls1 ** 3 / (240 * r * r)
        q2 = ls2 / 2 - ls2 ** 3 / (240 * r * r)
        t1 = (p2 - p1) / math.sin(a) + (r + p1) * math.tan(a / 2) + q1
        t2 = (p1 - p2) / math.sin(a) + (r + p2) * math.tan(a / 2) + q2
        lc = r * (a - ls1 / (2 * r) - ls2 / (2 * r))
        yield k, [bin_, bout, d, -1 if d < 0 else 1, t1, t2, lc]


def vertical(points):
    for k in range(1, len(points) - 1):
        g0, g1, g2 = points[k - 1:k + 2]
        s0, s1, s2 = (float(g["station"]) for g in (g0, g1, g2))
        i1 = (g1["elevation"] - g0["elevation"]) / (s1 - s0)
        i2 = (g2["elevation"] - g1["elevation"]) / (s2 - s1)
        t = abs(i2 - i1) * g1["radius"] / 2
        yield k, [i1, i2, t, t * t / (2 * g1["radius"]) if t else 0.0]


design = yaml.safe_load(open(sys.argv[1], encoding="utf-8"))
printed = open(sys.argv[2], encoding="utf-8").read()
bad = checked = 0
for kind, rows, pattern in (
        ("vertex", horizontal(design["horizontal"]),
         r"in-bearing (\S+) out-bearing (\S+) deflection (\S+) turn (\S+) T1 (\S+) T2 (\S+) Lc (\S+)"),
        ("grade vertex", vertical(design.get("vertical", [])), r"i1 (\S+) i2 (\S+) T (\S+) E (\S+)")):
    for k, want in rows:
        m = re.search(rf"^{kind} {k}: {pattern}$", printed, re.M)
        if not m:
            print(f"{kind} {k}: not printed")
            bad += 1
            continue
        got = [float(v) for v in m.groups()]
        checked += 1
        if any(not abs(g - w) <= 1e-6 for g, w in zip(got, want)):
            print(f"{kind} {k}: printed {got}, formulas {want}")
            bad += 1
print(f"{checked} vertices agree" if not bad else f"{bad} disagree")
sys.exit(1 if bad else 0)
