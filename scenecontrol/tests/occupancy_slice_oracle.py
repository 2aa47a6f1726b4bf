# Oracle of the occupancy slices: rotates the held points (float32) by the
# given 3x3 rotation and cuts the two z bands, then checks the slices that
# the export made. Points within 1e-4 m of a band limit may fall either way.
#   occupancy_slice_oracle.py <held.f64> <r00,r01,...,r22> <g_lo> <g_hi> <s_lo> <s_hi>
#                             <ground.f64> <scan.f64>
# *.f64: rows x, y, z. Prints the counts; exits 1 on a mismatch.
import sys

import numpy as np
from scipy.spatial import cKDTree

held = np.fromfile(sys.argv[1], dtype=np.float64).reshape(-1, 3).astype(np.float32)
r = np.array([float(v) for v in sys.argv[2].split(",")], dtype=np.float32).reshape(3, 3)
levelled = (held @ r.T).astype(np.float64)
slack = 1e-4
ok = True
for name, lo, hi, path in (("ground", float(sys.argv[3]), float(sys.argv[4]), sys.argv[7]),
                           ("scan", float(sys.argv[5]), float(sys.argv[6]), sys.argv[8])):
    got = np.fromfile(path, dtype=np.float64).reshape(-1, 3)
    z = levelled[:, 2]
    sure = levelled[(z > lo + slack) & (z < hi - slack)]
    maybe = levelled[(z >= lo - slack) & (z <= hi + slack)]
    missing = 0
    if len(sure):
        if len(got):
            d, _ = cKDTree(got).query(sure)
            missing = int(np.count_nonzero(d > slack))
        else:
            missing = len(sure)
    extra = 0
    if len(got):
        if len(maybe):
            d, _ = cKDTree(maybe).query(got)
            extra = int(np.count_nonzero(d > slack))
        else:
            extra = len(got)
    print(f"{name} got {len(got)} sure {len(sure)} maybe {len(maybe)} missing {missing} extra {extra}")
    ok = ok and missing == 0 and extra == 0 and len(sure) <= len(got) <= len(maybe)
sys.exit(0 if ok else 1)
