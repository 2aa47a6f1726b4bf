"""Independent re-readings for the road-geometry tests.

  road_oracle.py stations FILE   station arithmetic across chainage breaks
  road_oracle.py clothoid FILE   transition and arc points against Fresnel
  road_oracle.py elevation FILE  grade lines and vertical-curve halves
  road_oracle.py polygon FILE    element ends of an intersection-point layout
  road_oracle.py profile FILE    a grade-point profile at every metre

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
        if not (pos <= 1e-3 and ang <= 1e-5):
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
        if not abs(got - want) <= 1e-12:
            bad += 1
            print(f"line {n}: library {got!r}, formula {want!r}")
    return bad


def clothoid_end(ls, r):
    """End of a clothoid of length ls into radius r, in its tangent frame."""
    a = math.sqrt(r * ls)
    k = a * math.sqrt(math.pi)
    s, c = fresnel(ls / k)
    return k * c, k * s


def unit(dx, dy):
    n = math.hypot(dx, dy)
    return dx / n, dy / n


def polygon(path):
    """Exact layout: tangent lengths from exact shifts and offsets (Fresnel),
    the tangent points, the clothoid ends and the circle between them."""
    vertices, ends = [], []
    for line in open(path, encoding="utf-8"):
        f = line.split()
        if f[0] == "J":
            vertices.append(tuple(map(float, f[1:])))
        else:
            ends.append((int(f[1]), float(f[2]), float(f[3])))
    want = []
    for i in range(1, len(vertices) - 1):
        (x0, y0, *_), (x1, y1, r, ls1, ls2), (x2, y2, *_) = vertices[i - 1:i + 2]
        ui, uo = unit(x1 - x0, y1 - y0), unit(x2 - x1, y2 - y1)
        cross = ui[0] * uo[1] - ui[1] * uo[0]
        turn = 1 if cross >= 0 else -1
        alpha = math.acos(max(-1.0, min(1.0, ui[0] * uo[0] + ui[1] * uo[1])))
        pq = []
        for ls in (ls1, ls2):
            if ls > 0:
                ex, ey = clothoid_end(ls, r)
                tau = ls / (2 * r)
                pq.append((ey - r * (1 - math.cos(tau)), ex - r * math.sin(tau), ex, ey))
            else:
                pq.append((0.0, 0.0, 0.0, 0.0))
        (p1, q1, ex1, ey1), (p2, q2, ex2, ey2) = pq
        t1 = (p2 - p1) / math.sin(alpha) + (r + p1) * math.tan(alpha / 2) + q1
        t2 = (p1 - p2) / math.sin(alpha) + (r + p2) * math.tan(alpha / 2) + q2
        ni, no = (-ui[1] * turn, ui[0] * turn), (-uo[1] * turn, uo[0] * turn)
        ts = (x1 - t1 * ui[0], y1 - t1 * ui[1])
        st = (x1 + t2 * uo[0], y1 + t2 * uo[1])
        sc = (ts[0] + ex1 * ui[0] + ey1 * ni[0], ts[1] + ex1 * ui[1] + ey1 * ni[1])
        cs = (st[0] - ex2 * uo[0] + ey2 * no[0], st[1] - ex2 * uo[1] + ey2 * no[1])
        want.append((0, ts))
        if ls1 > 0:
            want.append((2, sc))
        if r * (alpha - ls1 / (2 * r) - ls2 / (2 * r)) > 0:
            want.append((1, cs))
        if ls2 > 0:
            want.append((3, st))
    want.append((0, vertices[-1][:2]))
    bad = 0
    if [k for k, _ in want] != [k for k, *_ in ends]:
        print(f"element kinds: library {[k for k, *_ in ends]}, exact {[k for k, _ in want]}")
        return 1
    worst = 0.0
    for n, ((kind, (wx, wy)), (_, x, y)) in enumerate(zip(want, ends)):
        err = math.hypot(x - wx, y - wy)
        worst = max(worst, err)
        if not err <= 2e-3:
            bad += 1
            print(f"element {n} (type {kind}): library end ({x}, {y}), exact ({wx}, {wy}), {err:.4g} m")
    # The last element ends on the last leg's line.
    (ax, ay, *_), (bx, by, *_) = vertices[-2:]
    u = unit(bx - ax, by - ay)
    off = abs((ends[-1][1] - ax) * u[1] - (ends[-1][2] - ay) * u[0])
    if not off <= 2e-3:
        bad += 1
        print(f"last end {off:.4g} m off the last leg")
    print(f"largest end error {worst:.3g} m, last end {off:.3g} m off the last leg")
    return bad


def profile(path):
    """Grade lines between the points with a parabola of half-length
    T = |i2 - i1| R / 2 centred on each vertex; the element records' slopes
    agree where one ends and the next begins."""
    points, samples, elements = [], [], []
    for line in open(path, encoding="utf-8"):
        f = line.split()
        if f[0] == "G":
            points.append(tuple(map(float, f[1:])))
        elif f[0] == "Z":
            samples.append((float(f[1]), float(f[2])))
        else:
            elements.append(tuple(map(float, f[1:])))
    grades = [(b[1] - a[1]) / (b[0] - a[0]) for a, b in zip(points, points[1:])]

    def ideal(v):
        for k in range(1, len(points) - 1):
            g, z, r = points[k]
            t = abs(grades[k] - grades[k - 1]) * r / 2
            if t > 0 and g - t <= v <= g + t:
                sign = -1 if grades[k] - grades[k - 1] < 0 else 1
                return z + grades[k - 1] * (v - g) + sign * (v - (g - t)) ** 2 / (2 * r)
        k = max(i for i in range(len(points) - 1) if points[i][0] <= v)
        return points[k][1] + grades[min(k, len(grades) - 1)] * (v - points[k][0])

    bad = 0
    worst = 0.0
    for v, z in samples:
        err = abs(z - ideal(v))
        worst = max(worst, err)
        if not err <= 1e-9:  # NaN fails too
            bad += 1
            print(f"station {v}: library {z!r}, ideal {ideal(v)!r}")
    print(f"{len(samples)} stations, largest elevation error {worst:.3g}")

    def slopes(e):
        kind, sign, r, length, grade = e
        if kind == 5:
            return grade, grade + sign * length / r
        if kind == 6:
            return grade - sign * length / r, grade
        return grade, grade

    for n, (a, b) in enumerate(zip(elements, elements[1:])):
        if abs(slopes(a)[1] - slopes(b)[0]) > 1e-9:
            bad += 1
            print(f"elements {n} and {n + 1} meet at slopes {slopes(a)[1]} and {slopes(b)[0]}")
    return bad


if __name__ == "__main__":
    mode, path = sys.argv[1], sys.argv[2]
    modes = {"stations": stations, "clothoid": clothoid, "elevation": elevation, "polygon": polygon,
             "profile": profile}
    failures = modes[mode](path)
    sys.exit(1 if failures else 0)
