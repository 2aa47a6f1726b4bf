# The region run of the removal: the region is the moving points (code 18)
# of the map with times in [t0, t1], so the frames it touches are the scans
# of that stretch of the object's path.
#   region_check.py cut <map.las> <region.las> <t0> <t1> <las_points folder>
#   region_check.py score <region.las> <dynamic.las> <las_points folder>
# score prints "object N found F outside O": F the share (%) of the region's
# object points that are in the dynamic output, O the dynamic points whose
# time lies outside the region's time range.
import sys

import numpy as np

sys.path.insert(0, sys.argv[-1])
import las_points as l

if sys.argv[1] == 'cut':
    m = l.read_las(sys.argv[2])
    t0, t1 = float(sys.argv[4]), float(sys.argv[5])
    l.write_selection(sys.argv[2], sys.argv[3], (m['classification'] == 18) & (m['gps_time'] >= t0) & (m['gps_time'] <= t1))
else:
    r, d = l.read_las(sys.argv[2]), l.read_las(sys.argv[3])
    found = set(map(tuple, d['ints'].tolist()))
    share = 100.0 * np.mean([tuple(x) in found for x in r['ints'].tolist()]) if len(r['ints']) else 0.0
    lo, hi = r['gps_time'].min() - 1e-3, r['gps_time'].max() + 1e-3
    outside = int(np.sum((d['gps_time'] < lo) | (d['gps_time'] > hi)))
    print('object %d found %.3f outside %d' % (len(r['ints']), share, outside))
