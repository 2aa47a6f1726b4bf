#!/usr/bin/env python3
"""Checks labelled scenes from their files alone: the LAS (read with its own
struct parser) against the truth YAML beside it.

For each LAS path given, prints "key value" lines prefixed by the file's stem:
  points N / counts_agree 0|1 / bad_instances N
  floor_off N, ceiling_off N, wall_off N: points of the code farther than
      3 sigma (plus the 1 mm grid) from every level / plane of their kind
  terrain_median_dz M, terrain_max_dz M: |z - terrain(x, y)| of code 2 in
      the forest; slope_bound_deg D: the steepest slope the waves allow
  crown_outside N: code 5 points outside their tree's ellipsoid;
      crown_inner_share S: the share inside the ellipsoid halved in volume
      (0.5 for a filled one); crown_density D: crown points per (2 spacing)^3
      of crown volume
  trees N, tree_min_gap M: the trees of the truth and their least distance
  las_offset_x X: the x offset of the LAS header
  floor_tilt_deg D, floor_tilt_axis_share S: the angle between +z and the
      normal of a plane fitted to the floor points (output frame), and the
      share of that tilt lying about the x axis
Usage: labelled_scene_check.py LAS...
"""
import math
import os
import struct
import sys

import numpy as np
import yaml


def read_las(path):
    b = open(path, 'rb').read()
    assert b[:4] == b'LASF' and b[24] == 1 and b[25] == 2, 'not LAS 1.2'
    off, = struct.unpack_from('<I', b, 96)
    fmt = b[104]
    rec, = struct.unpack_from('<H', b, 105)
    n, = struct.unpack_from('<I', b, 107)
    scale = struct.unpack_from('<3d', b, 131)
    offset = struct.unpack_from('<3d', b, 155)
    assert fmt == 3 and rec == 34, (fmt, rec)
    assert len(b) == off + n * rec, 'trailing or missing bytes'
    dt = np.dtype([('X', '<i4'), ('Y', '<i4'), ('Z', '<i4'), ('i', '<u2'), ('f', 'u1'), ('c', 'u1'),
                   ('a', 'i1'), ('u', 'u1'), ('s', '<u2'), ('t', '<f8'), ('rgb', '<u2', 3)])
    pts = np.frombuffer(b, dtype=dt, count=n, offset=off)
    xyz = np.stack([pts['X'] * scale[0] + offset[0], pts['Y'] * scale[1] + offset[1],
                    pts['Z'] * scale[2] + offset[2]], axis=1)
    return xyz, pts['c'] & 31, pts['s'], pts['rgb'], offset


def main():
    for las in sys.argv[1:]:
        stem = os.path.basename(las)[:-4]
        truth = yaml.safe_load(open(las[:-4] + '.truth.yaml', encoding='utf-8'))
        xyz, code, inst, rgb, las_offset = read_las(las)
        out = lambda key, value: print(stem, key, value)
        out('las_offset_x', las_offset[0])
        bases = np.array([t['base'] for t in truth['trees']], dtype=float).reshape(-1, 2)
        out('trees', len(bases))
        if len(bases) > 1:
            gaps = np.linalg.norm(bases[:, None, :] - bases[None, :, :], axis=2) + np.eye(len(bases)) * 1e9
            out('tree_min_gap', float(gaps.min()))
        m = np.array(truth['scene_to_output'], dtype=float)
        inv = np.linalg.inv(m)
        p = xyz @ inv[:3, :3].T + inv[:3, 3]
        sigma = truth['noise_sigma_m']
        tol = 3 * sigma + 0.001
        out('points', len(xyz))
        codes, counts = np.unique(code, return_counts=True)
        out('counts_agree', int(dict(zip(codes.tolist(), counts.tolist())) == truth['counts']
                               and truth['points'] == len(xyz)))
        colours = {c['code']: c['colour'] for c in truth['codes']}
        out('colour_off', int(sum(np.count_nonzero(np.any(rgb[code == c] != np.array(colours[c]) * 257, axis=1))
                                  for c in codes.tolist())))
        tree_ids = {t['id'] for t in truth['trees']}
        if truth['scene'] == 'storeys':
            bad = np.count_nonzero((inst < 1) | (inst > 3))
        else:
            tree = (code == 4) | (code == 5)
            bad = np.count_nonzero(tree & ~np.isin(inst, list(tree_ids))) + np.count_nonzero(~tree & (inst != 0))
        out('bad_instances', int(bad))

        def off_levels(mask, levels):
            if not levels:
                return np.count_nonzero(mask)
            z = p[mask, 2]
            d = np.min(np.abs(z[:, None] - np.array(levels)[None, :]), axis=1)
            return int(np.count_nonzero(d > tol))
        out('floor_off', off_levels(code == 13, truth['floor_levels_m']))
        out('ceiling_off', off_levels(code == 14, truth['ceiling_levels_m']))
        out('floor_points', int(np.count_nonzero(code == 13)))
        walls = np.array(truth['wall_planes'], dtype=float).reshape(-1, 4)
        wall = p[code == 12]
        if len(walls) and len(wall):
            d = np.min(np.abs(wall @ walls[:, :3].T + walls[:, 3]), axis=1)
            out('wall_off', int(np.count_nonzero(d > tol)))
        else:
            out('wall_off', len(wall))
        ground = truth['ground']
        if ground['model'] == 'terrain':
            g = p[code == 2]
            z = np.zeros(len(g))
            slope = 0.0
            for w in ground['waves']:
                z += w['amplitude_m'] * np.sin(w['kx'] * g[:, 0] + w['ky'] * g[:, 1] + w['phase_rad'])
                slope += abs(w['amplitude_m']) * math.hypot(w['kx'], w['ky'])
            dz = np.abs(g[:, 2] - z)
            out('terrain_median_dz', float(np.median(dz)))
            out('terrain_max_dz', float(dz.max()))
            out('terrain_span', float(g[:, 2].max() - g[:, 2].min()))
            out('slope_bound_deg', math.degrees(math.atan(slope)))
        trees = {t['id']: t for t in truth['trees']}
        crown = code == 5
        outside = 0
        inner = 0
        volume = sum(4 / 3 * math.pi * np.prod(t['crown_radii']) for t in truth['trees'])
        for tid in np.unique(inst[crown]).tolist():
            t = trees.get(tid)
            sel = p[crown & (inst == tid)]
            if t is None:
                outside += len(sel)
                continue
            u = (sel - np.array(t['crown_centre'])) / np.array(t['crown_radii'])
            # The 1 mm grid of the file may move a point on the surface out.
            r2 = np.sum(u * u, axis=1)
            outside += int(np.count_nonzero(r2 > 1.0 + 2e-3 / min(t['crown_radii'])))
            inner += int(np.count_nonzero(r2 < 0.5 ** (2 / 3)))
        out('crown_outside', outside)
        if np.any(crown):
            out('crown_inner_share', inner / np.count_nonzero(crown))
            out('crown_density', np.count_nonzero(crown) * (2 * truth['spacing_m']) ** 3 / volume)
        out('crown_points', int(np.count_nonzero(crown)))
        floor = xyz[code == 13] if np.any(code == 13) else xyz[code == 2]
        if len(floor) >= 3:
            c = floor - floor.mean(axis=0)
            normal = np.linalg.svd(c, full_matrices=False)[2][2]
            if normal[2] < 0:
                normal = -normal
            out('floor_tilt_deg', math.degrees(math.acos(min(1.0, normal[2]))))
            horizontal = math.hypot(normal[0], normal[1])
            out('floor_tilt_axis_share', abs(normal[1]) / horizontal if horizontal > 0 else 1.0)


if __name__ == '__main__':
    main()
