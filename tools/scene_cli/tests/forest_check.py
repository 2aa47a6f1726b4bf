# The forest driver's outputs against the labelled scene and its truth:
#   forest_check.py <input.las> <folder> <truth.yaml>
# Prints "trees T truth N mean_error E at_height H worst_tree W": T the trees
# in positions.csv, N the truth's, E the mean x, y distance (m) of each truth
# tree's base to the nearest position, H the share (%) of trees.las points
# that are input points at their original height (the same stored x, y, z,
# so within 1 mm), W the smallest share (%) of a truth tree's points that
# carry its most common tree number.
import struct
import sys

import numpy as np
import yaml

sys.path.insert(0, sys.argv[4] if len(sys.argv) > 4 else '.')
from las_points import read_las

inp = read_las(sys.argv[1])
trees = read_las(sys.argv[2] + '/trees.las')
truth = yaml.safe_load(open(sys.argv[3]))
data = open(sys.argv[2] + '/trees.las', 'rb').read()
offset = struct.unpack_from('<I', data, 96)[0]
length = struct.unpack_from('<H', data, 105)[0]
count = struct.unpack_from('<I', data, 107)[0]
rec = np.frombuffer(data, dtype=np.uint8, count=count * length, offset=offset).reshape(count, length)
number = rec[:, 18:20].copy().view('<u2').ravel()
raw = open(sys.argv[1], 'rb').read()
ioff = struct.unpack_from('<I', raw, 96)[0]
ilen = struct.unpack_from('<H', raw, 105)[0]
icount = struct.unpack_from('<I', raw, 107)[0]
irec = np.frombuffer(raw, dtype=np.uint8, count=icount * ilen, offset=ioff).reshape(icount, ilen)
instance = irec[:, 18:20].copy().view('<u2').ravel()

m = np.array(truth['scene_to_output'], dtype=float)
bases = np.array([[t['base'][0], t['base'][1], t['ground_z_m']] for t in truth['trees']])
bases_out = (m[:3, :3] @ bases.T).T + m[:3, 3]
pos = np.loadtxt(sys.argv[2] + '/positions.csv', delimiter=',', skiprows=1, ndmin=2)
err = [np.min(np.hypot(pos[:, 1] - b[0], pos[:, 2] - b[1])) for b in bases_out] if len(pos) else [1e9]

key = lambda ints: ints[:, 0].astype(np.int64) * 4000003 ** 2 + ints[:, 1].astype(np.int64) * 4000003 + ints[:, 2]
ikeys = key(inp['ints'])
tkeys = key(trees['ints'])
at_height = np.isin(tkeys, ikeys).mean() * 100.0 if len(tkeys) else 0.0
order = np.argsort(tkeys)
worst = 100.0
for t in truth['trees']:
    sel = (instance == t['id']) & np.isin(inp['classification'], [4, 5])
    k = ikeys[sel]
    at = np.searchsorted(tkeys[order], k)
    at = np.clip(at, 0, len(order) - 1)
    found = tkeys[order][at] == k
    nums = np.where(found, number[order][at], 0)
    if len(nums) == 0:
        continue
    share = np.bincount(nums[nums > 0]).max() / len(nums) * 100.0 if np.any(nums > 0) else 0.0
    worst = min(worst, share)
print('trees %d truth %d mean_error %.4f at_height %.3f worst_tree %.3f' %
      (len(pos), len(truth['trees']), float(np.mean(err)), at_height, worst))
