# The distance filter's output against a numpy selection from the map, the
# trajectory and the bounds:
#   distance_check.py <map.las> <trajectory.las> <output.las> <min> <max> <negative 0|1> <las_points folder>
# A point's frame is the trajectory point of the largest time key at or
# below its own (keys: hundredths of a second of the time as the host holds
# it, a float relative to the whole seconds of the cloud's smallest time);
# it is kept when its distance to that point lies strictly between the
# bounds (negative: the other points of the frames). Points are compared as
# sets of stored x, y, z; points within 1e-4 m of a bound are left out of
# the comparison (float rounding decides them). Prints
# "expected E got G missing M extra X".
import sys

import numpy as np

sys.path.insert(0, sys.argv[7])
from las_points import read_las

m, t, o = read_las(sys.argv[1]), read_las(sys.argv[2]), read_las(sys.argv[3])
lo, hi, negative = float(sys.argv[4]), float(sys.argv[5]), sys.argv[6] == '1'


def keys(times):
    shift = np.floor(times.min())
    stored = (times - shift).astype(np.float32)
    return np.trunc((stored.astype(np.float64) + shift) * 100.0).astype(np.int64)


mk, tk = keys(m['gps_time']), keys(t['gps_time'])
order = np.argsort(tk, kind='stable')
sorted_keys = tk[order]
at = np.searchsorted(sorted_keys, mk, side='right') - 1
inside = (mk >= sorted_keys[0]) & (mk <= sorted_keys[-1]) & (at >= 0)
# The frame of a key is the first trajectory point that has it.
first_of = {}
for i in range(len(tk)):
    first_of.setdefault(int(tk[i]), i)
frame = np.array([first_of[int(sorted_keys[a])] if ok else -1 for a, ok in zip(at, inside)])
d = np.full(len(mk), np.nan)
ok = frame >= 0
d[ok] = np.linalg.norm(m['xyz'][ok] - t['xyz'][frame[ok]], axis=1)
between = ok & (d > lo) & (d < hi)
keep = (ok & ~between) if negative else between
near = ok & ((np.abs(d - lo) < 1e-4) | (np.abs(d - hi) < 1e-4))

key = lambda ints: set(map(tuple, ints.tolist()))
want = key(m['ints'][keep & ~near])
nearset = key(m['ints'][near])
got = key(o['ints']) - nearset
print('expected %d got %d missing %d extra %d' % (len(want), len(got), len(want - got), len(got - want)))
