# The heights of the tree-ground output against the truth's terrain:
#   tree_ground_heights.py <input.las> <output.las> <truth.yaml> <tolerance_m>
# The output holds the ground points (class 1) then the others, each part in
# input order, so the two parts are merged back by their stored x and y. The
# true height of a point is its scene z less the terrain at its scene x, y.
# Prints "points N within P baseline B": P the share (%) of the output points
# within the tolerance of their true height, B the same share for the
# trivial labeller (z less the lowest ground z of the input).
import sys

import numpy as np
import yaml

from las_points import read_las

inp, out = read_las(sys.argv[1]), read_las(sys.argv[2])
truth = yaml.safe_load(open(sys.argv[3]))
tol = float(sys.argv[4])
n = len(inp['xyz'])
assert len(out['xyz']) == n, (len(out['xyz']), n)

cls = out['classification']
parts = [np.nonzero(cls == 1)[0], np.nonzero(cls != 1)[0]]
ground_rows = parts[0]
assert np.all(ground_rows == np.arange(len(ground_rows))), 'the ground part is not first'
source = np.full(n, -1)
at = [0, 0]
oxy = out['ints'][:, :2]
ixy = inp['ints'][:, :2]
for i in range(n):
    for k in (0, 1):
        if at[k] < len(parts[k]) and np.array_equal(oxy[parts[k][at[k]]], ixy[i]):
            source[parts[k][at[k]]] = i
            at[k] += 1
            break
assert np.all(source >= 0), 'output points without an input point: %d' % np.sum(source < 0)

m = np.array(truth['scene_to_output'], dtype=float)
inv = np.linalg.inv(m)
p = inp['xyz'][source]
scene = (inv[:3, :3] @ p.T).T + inv[:3, 3]
terrain = np.zeros(n)
for w in truth['ground']['waves']:
    terrain += w['amplitude_m'] * np.sin(w['kx'] * scene[:, 0] + w['ky'] * scene[:, 1] + w['phase_rad'])
height = scene[:, 2] - terrain
within = np.abs(out['xyz'][:, 2] - height) <= tol
ground_z = inp['xyz'][inp['classification'] == 2][:, 2].min()
baseline = np.abs((p[:, 2] - ground_z) - height) <= tol
print('points %d within %.3f baseline %.3f' % (n, 100.0 * within.mean(), 100.0 * baseline.mean()))
