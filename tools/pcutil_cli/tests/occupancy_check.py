# The occupancy map of the driver against an independent rebuild in numpy
# and scipy (the slices, the two radius passes by cKDTree, the nearest-cell
# rule, a cvSize x cvSize grey dilation with a zero border and the flip), and
# its map YAML read by python3-yaml:
#   occupancy_check.py <scan.ply> <config.yaml> <map path without extension>
# Prints "pgm same" or "pgm differs", then the YAML's image, resolution and
# origin.
import sys

import numpy as np
import yaml
from scipy.ndimage import grey_dilation
from scipy.spatial import cKDTree

ply, cfg, target = sys.argv[1], yaml.safe_load(open(sys.argv[2])), sys.argv[3]
data = open(ply, 'rb').read()
end = data.index(b'end_header\n') + len(b'end_header\n')
dt = np.dtype([('x', '<f8'), ('y', '<f8'), ('z', '<f8'), ('i', '<f4'), ('r', 'u1'), ('g', 'u1'), ('b', 'u1')])
v = np.frombuffer(data[end:], dtype=dt)
xyz = np.stack([v['x'], v['y'], v['z']], 1).astype(np.float32)


def band(z, lo, hi):
    return (z >= np.float32(lo)) & (z <= np.float32(hi))


res, margin = cfg['resolution'], cfg['margin']
centre = cfg['lidar_height'] - cfg['scanner_height']
pts = xyz[band(xyz[:, 2], centre - cfg['lidar_tolerance'], centre + cfg['lidar_tolerance'])].astype(np.float64)
keep = np.ones(len(pts), bool)
for r, t in [(cfg['radius_filter_size_0'], int(cfg['radius_filter_threshold_0'])),
             (cfg['radius_filter_size_1'], int(cfg['radius_filter_threshold_1']))]:
    idx = np.nonzero(keep)[0]
    others = cKDTree(pts[idx]).query_ball_point(pts[idx], r, return_length=True) - 1
    keep[idx[others < t]] = False
obst = pts[keep]
sh, st = cfg['scanner_height'], cfg['scanner_tolerance']
ground = xyz[band(xyz[:, 2], -sh - st, -sh + st)].astype(np.float64)

cell = lambda a: np.floor(a / res + 0.5).astype(np.int64)
i0, j0 = cell(obst[:, 0].min() - margin), cell(obst[:, 1].min() - margin)
w = cell(obst[:, 0].max() + margin) - i0
h = cell(obst[:, 1].max() + margin) - j0
ox, oy = i0 * res, j0 * res


def hits(p):
    i, j = cell(p[:, 0] - ox), cell(p[:, 1] - oy)
    ok = (i >= 0) & (i < w) & (j >= 0) & (j < h)
    g = np.zeros((h, w), np.int64)
    np.add.at(g, (j[ok], i[ok]), 1)
    return g


image = np.full((h, w), 205, np.uint8)
image[hits(obst) >= cfg['occ_threshold_size']] = 0
mask = np.where(hits(ground) >= 1, 254, 0).astype(np.uint8)
k = cfg['cvSize']
mask = grey_dilation(np.flipud(mask), size=(k, k), mode='constant', cval=0)
image = np.flipud(image).copy()
image[(image != 0) & (mask > cfg['map_free_img_thre'])] = 254
want = b'P5\n%d %d\n255\n' % (w, h) + image.tobytes()
got = open(target + '.pgm', 'rb').read()
print('pgm', 'same' if got == want else 'differs (%d vs %d bytes)' % (len(got), len(want)))
m = yaml.safe_load(open(target + '.yaml'))
print('image', m['image'])
print('resolution', m['resolution'])
print('origin', m['origin'][0], m['origin'][1], m['origin'][2])
print('occupied %d free %d' % ((image == 0).sum(), (image == 254).sum()))
