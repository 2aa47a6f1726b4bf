"""numpy oracles of the ambient-occlusion driver's tests: the light
directions, the renderer's camera, a depth buffer of one pixel per point, a
Moller-Trumbore ray cast, and the PLY files in and out."""
import math

import numpy as np


def partition(N):
    """Centres of the equal-area partition of the sphere into N regions."""
    out = np.tile([0.0, 0.0, 1.0], (N, 1))
    if N == 1:
        return out
    tc = math.acos(1 - 2.0 / N)
    delta = math.sqrt(12.566370614359172 / N)
    B = 3.141592653589793 - 2 * tc
    eps = N * 4.4408e-16
    M = max(1, int(math.ceil(B / delta - eps)))
    r = [1.0] + [(math.cos(B / M * (i - 1) + tc) - math.cos(B / M * i + tc)) * N * 0.5 for i in range(1, M + 1)] + [1.0]
    m = [1] + [0] * (M + 1)
    a = 0.0
    for i in range(1, M + 2):
        x = r[i] + a
        f = math.floor(x + eps)
        if r[i] - f >= 0.5:
            f = math.ceil(x - eps)
        m[i] = f
        a += r[i] - m[i]
    o = [0.0] * (M + 1)
    for j in range(1, M + 1):
        p, c = m[j - 1], m[j]
        o[j] = o[j - 1] + math.gcd(p, c) / (2.0 * p * c) + min(math.floor(p * 0.25), 4.0) / p if p and c else 0.0
    g = 1 - (m[1] + 2.0) / N
    k = 1
    for j in range(1, M + 1):
        c = m[j]
        z = math.cos((math.acos(g + c / N) + math.acos(g - c / N)) / 2)
        rho = math.sqrt(1 - z * z)
        for q in range(c):
            phi = 6.283185307179586 * (q / c + o[j])
            out[k] = (math.cos(phi) * rho, math.sin(phi) * rho, z)
            k += 1
        g -= (m[j] + m[j + 1]) / N
    out[N - 1] = (0, 0, -1)
    return out.astype(np.float32).astype(np.float64)


def look_at(d):
    eye = -np.asarray(d, dtype=np.float64)
    up = np.array([0.0, 1.0, 0.0]) if 1 - abs(d[2]) < 1e-4 else np.array([0.0, 0.0, 1.0])
    f = -eye / np.linalg.norm(eye)
    s = np.cross(f, up)
    s /= np.linalg.norm(s)
    u = np.cross(s, f)
    m = np.identity(4)
    m[0, :3], m[1, :3], m[2, :3] = s, u, -f
    t = np.identity(4)
    t[:3, 3] = -eye
    return m @ t


def window(points, d, w, h):
    """Window x, y and depth of the points seen along d, the entity's box
    fitted into the w x h image."""
    lo, hi = points.min(axis=0), points.max(axis=0)
    diag = np.linalg.norm(hi - lo)
    zoom = min(w, h) / diag if diag > 1.1920929e-7 else 1.0
    p = (points - (lo + hi) / 2) * zoom
    e = (look_at(d) @ np.c_[p, np.ones(len(p))].T).T
    D = max(w, h)
    return (e[:, 0] / (w / 2) + 1) / 2 * w, (e[:, 1] / (h / 2) + 1) / 2 * h, (-e[:, 2] / D + 1) / 2


def depth_buffer_values(points, rays, size):
    """Share of the rays from which each point is nearest in its pixel (one
    pixel per point, drawn over the depth range 0.002 .. 1, strict test)."""
    count = np.zeros(len(points))
    for d in rays:
        wx, wy, wz = window(points, d, size, size)
        x, y = np.floor(wx).astype(np.int64), np.floor(wy).astype(np.int64)
        inside = (x >= 0) & (x < size) & (y >= 0) & (y < size)
        pix = np.where(inside, x + y * size, -1)
        order = np.lexsort((wz, pix))
        sel = order[np.unique(pix[order], return_index=True)[1]]
        sel = sel[pix[sel] >= 0]
        depth = np.ones(size * size)
        depth[pix[sel]] = 0.002 + 0.998 * wz[sel]
        count += inside & (depth[np.maximum(pix, 0)] > wz)
    return count / len(rays)


def raycast_values(P, T, rays):
    """Share of the rays along which nothing lies between a vertex and the eye."""
    A, B, C = P[T[:, 0]], P[T[:, 1]], P[T[:, 2]]
    E1, E2 = B - A, C - A
    tv = P[:, None, :] - A[None, :, :]
    qv = np.cross(tv, E1[None, :, :])
    qe2 = (qv * E2[None, :, :]).sum(axis=2)
    lit = np.zeros(len(P))
    for d in rays:
        D = -d
        pv = np.cross(D, E2)
        det = (E1 * pv).sum(axis=1)
        ok = np.abs(det) > 1e-12
        inv = np.where(ok, 1.0 / np.where(ok, det, 1.0), 0.0)
        u = np.einsum("vtk,tk->vt", tv, pv) * inv[None, :]
        v = (qv @ D) * inv[None, :]
        t = qe2 * inv[None, :]
        hit = ok[None, :] & (u >= 0) & (v >= 0) & (u + v <= 1) & (t > 1e-6)
        lit += ~hit.any(axis=1)
    return lit / len(rays)


def write_sphere_ply(path, n, seed=5):
    """n points on the unit sphere, binary little-endian."""
    rng = np.random.default_rng(seed)
    p = rng.normal(size=(n, 3))
    p = (p / np.linalg.norm(p, axis=1)[:, None]).astype("<f4")
    with open(path, "wb") as f:
        f.write(("ply\nformat binary_little_endian 1.0\nelement vertex %d\n"
                 "property float x\nproperty float y\nproperty float z\nend_header\n" % n).encode())
        f.write(p.tobytes())


def bowl(rings, segments):
    """The lower half of the unit sphere, open at the top, its inside facing up."""
    pts = [(0.0, 0.0, -1.0)]
    for r in range(1, rings + 1):
        polar = math.pi / 2 * r / rings
        for s in range(segments):
            az = 2 * math.pi * s / segments
            pts.append((math.sin(polar) * math.cos(az), math.sin(polar) * math.sin(az), -math.cos(polar)))
    at = lambda ring, s: 1 + (ring - 1) * segments + s % segments
    faces = [(0, at(1, s), at(1, s + 1)) for s in range(segments)]
    for r in range(1, rings):
        for s in range(segments):
            faces += [(at(r, s), at(r + 1, s), at(r + 1, s + 1)), (at(r, s), at(r + 1, s + 1), at(r, s + 1))]
    return np.array(pts, dtype=np.float32), np.array(faces)


def write_bowl_ply(path, rings, segments):
    """The bowl as an ASCII PLY mesh."""
    pts, faces = bowl(rings, segments)
    with open(path, "w") as f:
        f.write("ply\nformat ascii 1.0\nelement vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
                "element face %d\nproperty list uchar int vertex_indices\nend_header\n" % (len(pts), len(faces)))
        for p in pts:
            f.write("%.9g %.9g %.9g\n" % tuple(p))
        for t in faces:
            f.write("3 %d %d %d\n" % tuple(t))


def read_ply(path):
    """The driver's binary PLY: (points, illuminance, faces or None)."""
    with open(path, "rb") as f:
        header = []
        while True:
            line = f.readline().decode().strip()
            header.append(line)
            if line == "end_header":
                break
        body = f.read()
    if "format binary_little_endian 1.0" not in header:
        raise ValueError("not binary little-endian")
    n = faces = 0
    props = []
    for line in header:
        w = line.split()
        if w[:2] == ["element", "vertex"]:
            n = int(w[2])
        elif w[:2] == ["element", "face"]:
            faces = int(w[2])
        elif w[0] == "property" and w[1] != "list":
            props.append((w[2], {"float": "<f4", "double": "<f8"}[w[1]]))
    vt = np.dtype(props)
    v = np.frombuffer(body, dtype=vt, count=n)
    pts = np.c_[v["x"], v["y"], v["z"]].astype(np.float64)
    tris = None
    if faces:
        ft = np.dtype([("n", "u1"), ("i", "<i4", (3,))])
        f = np.frombuffer(body, dtype=ft, count=faces, offset=n * vt.itemsize)
        if (f["n"] != 3).any():
            raise ValueError("a face is not a triangle")
        tris = f["i"].astype(np.int64)
    return pts, v["illuminance"].astype(np.float64), tris
