# Oracle of the height normalisation: rebuilds the terrain height under each
# point from the truth's wave formula and compares the normalised heights.
#   height_oracle.py <truth.yaml> <points.f64> <tolerance_m>
# points.f64: rows of x, y, z, offset (float64, output frame). Prints the
# largest deviation and the count beyond the tolerance; exits 1 when any.
import sys

import numpy as np
import yaml

truth = yaml.safe_load(open(sys.argv[1]))
rows = np.fromfile(sys.argv[2], dtype=np.float64).reshape(-1, 4)
tol = float(sys.argv[3])
m = np.array(truth["scene_to_output"], dtype=np.float64)
inv = np.linalg.inv(m)
out = np.c_[rows[:, :3], np.ones(len(rows))]
scene = out @ inv.T
x, y = scene[:, 0], scene[:, 1]
ground = np.zeros(len(rows))
for w in truth["ground"]["waves"]:
    ground += w["amplitude_m"] * np.sin(w["kx"] * x + w["ky"] * y + w["phase_rad"])
# Height above the terrain in the scene frame; the output frame only shifts
# z when there is no tilt, which the fixture has none of.
assert abs(m[2, 2] - 1.0) < 1e-12
expected = scene[:, 2] - ground
got = rows[:, 2] + rows[:, 3]
dev = np.abs(got - expected)
bad = int(np.count_nonzero(dev > tol))
print(f"points {len(rows)} max_dev {dev.max():.4f} p99 {np.percentile(dev, 99):.4f} beyond {bad}")
sys.exit(1 if bad else 0)
