# The outputs of a removal carry the map's attributes: every output point
# is a map point (the same stored x, y, z) with the same GPS time (within
# 1e-4 s: the host holds it as a float relative to its whole-second shift),
# intensity and colour.
#   attributes_check.py <map.las> <out.las>... <las_points folder>
# Prints "points N same S".
import sys

import numpy as np

sys.path.insert(0, sys.argv[-1])
from las_points import read_las

m = read_las(sys.argv[1])
# Points of the same stored position (a scanner sees a spot twice) are
# told apart by their attributes.
index = {}
for i, k in enumerate(m['ints'].tolist()):
    index.setdefault(tuple(k), []).append(i)
total = same = 0
for path in sys.argv[2:-1]:
    o = read_las(path)
    for j, k in enumerate(o['ints'].tolist()):
        total += 1
        if any(abs(o['gps_time'][j] - m['gps_time'][i]) <= 1e-4 and o['intensity'][j] == m['intensity'][i] and
               np.array_equal(o['rgb'][j], m['rgb'][i]) for i in index.get(tuple(k), [])):
            same += 1
print('points %d same %d' % (total, same))
