"""Independent re-readings for the road-geometry tests.

  road_oracle.py stations FILE   station arithmetic across chainage breaks
  road_oracle.py clothoid FILE   transition and arc points against Fresnel
  road_oracle.py elevation FILE  grade lines and vertical-curve halves

Each FILE line holds the inputs and the library's result; the script prints
every line that disagrees and exits 1 when there is one.
"""
import math
import re
import sys

from scipy.special import fresnel

NUMBER = re.compile(r"[ \t\n\v\f\r]*\+?([-]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)")


def value(text):
    m = NUMBER.match(text)
    if not m:
        raise ValueError(text)
    return float(m.group(1))


def marked(text):
    return text[:1] == "0" and value(text) != 0.0


def fmt(x, second=False):
    return ("0" if second else "") + "%f" % x


def length_between(chains, frm, to):
    s, e = value(frm), value(to)
    ms, me = marked(frm), marked(to)
    result = e - s
    if result < 0 and not me:
        return -1.0
    for kind, b, a in chains:
        d = abs(a - b)
        if kind == 1:
            if s <= b and e >= a:
                result -= d
        elif not ms and ((e > b and s < b) or (a <= e <= b and me)):
            result += d
    return result


def dk_from_length(chains, frm, length):
    v, m = value(frm), marked(frm)
    x = v + length
    for kind, b, a in chains:
        d = abs(a - b)
        if kind == 1:
            if v <= b and x > b:
                x += d
        elif x > a and v <= b:
            if x <= b:
                return fmt(x, m)
            if not m:
                x -= d
                if x < b:
                    return fmt(x, True)
    return fmt(x)


def parse_chains(text):
    if text == "-":
        return []
    return [(int(t), float(b), float(a)) for t, b, a in (c.split(",") for c in text.split(";"))]


def stations(path):
    bad = 0
    for n, line in enumerate(open(path, encoding="utf-8"), 1):
        kind, chains, first, second, got = line.rstrip("\n").split("\t")
        chains = parse_chains(chains)
        if kind == "L":
            want = length_between(chains, first, second)
            ok = float(got) == want
        else:
            want = dk_from_length(chains, first, float(second))
            ok = got == want
        if not ok:
            bad += 1
            print(f"line {n}: {kind} {chains} {first!r} {second!r}: library {got!r}, oracle {want!r}")
    return bad


def fresnel_integrals(a, u):
    """(integral of cos(a t^2), integral of sin(a t^2)) for t from 0 to u."""
    scale = math.sqrt(math.pi / (2 * abs(a)))
    s, c = fresnel(u / scale)
    return scale * c, math.copysign(1.0, a) * scale * s


def clothoid_point(k1, k2, length, turn, x0, y0, th0, s):
    a = turn * (k2 - k1) / (2 * length)
    b = turn * k1
    if a == 0:  # a circle or a straight
        th = th0 + b * s
        if b == 0:
            return x0 + s * math.cos(th0), y0 + s * math.sin(th0), th
        return (x0 + (math.sin(th) - math.sin(th0)) / b, y0 - (math.cos(th) - math.cos(th0)) / b, th)
    u0 = b / (2 * a)
    c = th0 - b * b / (4 * a)
    c0, s0 = fresnel_integrals(a, u0)
    c1, s1 = fresnel_integrals(a, s + u0)
    ic, is_ = c1 - c0, s1 - s0
    x = x0 + math.cos(c) * ic - math.sin(c) * is_
    y = y0 + math.sin(c) * ic + math.cos(c) * is_
    return x, y, th0 + b * s + a * s * s


def clothoid(path):
    bad = 0
    worst_pos = worst_dir = 0.0
    for n, line in enumerate(open(path, encoding="utf-8"), 1):
        k1, k2, length, turn, x0, y0, th0, s, x, y, th = map(float, line.split())
        wx, wy, wth = clothoid_point(k1, k2, length, turn, x0, y0, th0, s)
        pos = math.hypot(x - wx, y - wy)
        ang = abs(th - wth)
        worst_pos, worst_dir = max(worst_pos, pos), max(worst_dir, ang)
        if pos > 1e-3 or ang > 1e-5:
            bad += 1
            print(f"line {n}: s {s}: library ({x}, {y}, {th}), closed form ({wx}, {wy}, {wth})")
    print(f"largest position error {worst_pos:.3g} m, direction error {worst_dir:.3g} rad")
    return bad


def elevation(path):
    bad = 0
    for n, line in enumerate(open(path, encoding="utf-8"), 1):
        kind, sign, radius, length, z0, grade, c, got = map(float, line.split())
        want = z0 + grade * c
        if kind == 5:
            want += sign * c * c / (2 * radius)
        elif kind == 6:
            want += sign * (length - c) ** 2 / (2 * radius)
        if abs(got - want) > 1e-12:
            bad += 1
            print(f"line {n}: library {got!r}, formula {want!r}")
    return bad


if __name__ == "__main__":
    mode, path = sys.argv[1], sys.argv[2]
    failures = {"stations": stations, "clothoid": clothoid, "elevation": elevation}[mode](path)
    sys.exit(1 if failures else 0)
