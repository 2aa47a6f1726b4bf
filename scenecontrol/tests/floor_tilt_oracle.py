# Oracle of the Z levelling: fits a plane to floor points by SVD and prints
# the angle between its normal and z, in degrees.
#   floor_tilt_oracle.py <points.f64>   (rows x, y, z)
import sys

import numpy as np

p = np.fromfile(sys.argv[1], dtype=np.float64).reshape(-1, 3)
c = p - p.mean(axis=0)
n = np.linalg.svd(c, full_matrices=False)[2][2]
print(f"{np.degrees(np.arccos(min(1.0, abs(n[2])))):.6f}")
