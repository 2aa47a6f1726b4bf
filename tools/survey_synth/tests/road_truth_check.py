"""Checks a generated road design's truth: transition points against
scipy.special.fresnel (1e-9 m), and the tangent points on the polygon legs
at the tangent lengths of the exact shifts and offsets.
  road_truth_check.py <folder>
"""
import csv
import math
import sys

from scipy.special import fresnel

folder = sys.argv[1]


def clothoid(s, r, ls):
    """Point at s from the straight end of a clothoid of length ls into r,
    in its tangent frame."""
    k = math.sqrt(math.pi * r * ls)
    fs, fc = fresnel(s / k)
    return k * fc, k * fs


vertices, pieces = [], []
with open(f"{folder}/geometry.csv", encoding="utf-8") as f:
    for row in csv.reader(f):
        if row[0] in ("vertex", "piece") and row[1] in ("j0x", "kind"):
            continue
        if row[0] == "piece":
            pieces.append([float(v) for v in row[1:]])
        else:
            vertices.append([float(v) for v in row[1:]])
bad = checked = 0
worst = 0.0
with open(f"{folder}/truth.csv", encoding="utf-8") as f:
    for row in csv.DictReader(f):
        if row["kind"] != "line":
            continue
        length = float(row["length"])
        for kind, start, plen, x, y, bearing, r, ls, turn in pieces:
            if kind in (2, 3) and start <= length < start + plen:
                if kind == 2:
                    lx, ly = clothoid(length - start, r, ls)
                    sign = 1
                else:
                    lx, ly = clothoid(start + plen - length, r, ls)
                    sign = -1
                wx = x + sign * lx * math.cos(bearing) - turn * ly * math.sin(bearing)
                wy = y + sign * lx * math.sin(bearing) + turn * ly * math.cos(bearing)
                err = math.hypot(float(row["x"]) - wx, float(row["y"]) - wy)
                worst = max(worst, err)
                checked += 1
                if not err <= 1e-9:
                    bad += 1
                    print(f"length {length}: truth ({row['x']}, {row['y']}), Fresnel ({wx}, {wy})")
                break
for j0x, j0y, j1x, j1y, j2x, j2y, r, ls1, ls2, t1, t2, tsx, tsy, stx, sty in vertices:
    ui = ((j1x - j0x), (j1y - j0y))
    uo = ((j2x - j1x), (j2y - j1y))
    ni, no = math.hypot(*ui), math.hypot(*uo)
    ui, uo = (ui[0] / ni, ui[1] / ni), (uo[0] / no, uo[1] / no)
    alpha = math.acos(max(-1, min(1, ui[0] * uo[0] + ui[1] * uo[1])))
    pq = []
    for ls in (ls1, ls2):
        if ls > 0:
            ex, ey = clothoid(ls, r, ls)
            tau = ls / (2 * r)
            pq.append((ey - r * (1 - math.cos(tau)), ex - r * math.sin(tau)))
        else:
            pq.append((0.0, 0.0))
    (p1, q1), (p2, q2) = pq
    w1 = (p2 - p1) / math.sin(alpha) + (r + p1) * math.tan(alpha / 2) + q1
    w2 = (p1 - p2) / math.sin(alpha) + (r + p2) * math.tan(alpha / 2) + q2
    off_in = abs((tsx - j0x) * ui[1] - (tsy - j0y) * ui[0])
    off_out = abs((stx - j1x) * uo[1] - (sty - j1y) * uo[0])
    at_in = abs(math.hypot(tsx - j1x, tsy - j1y) - w1)
    at_out = abs(math.hypot(stx - j1x, sty - j1y) - w2)
    if not max(abs(t1 - w1), abs(t2 - w2), off_in, off_out, at_in, at_out) <= 1e-9:
        bad += 1
        print(f"vertex ({j1x}, {j1y}): T {t1} {t2} against {w1} {w2}; off the legs {off_in} {off_out}")
print(f"{checked} transition points, largest difference {worst:.3g} m; {len(vertices)} vertices")
sys.exit(1 if bad or not checked else 0)
