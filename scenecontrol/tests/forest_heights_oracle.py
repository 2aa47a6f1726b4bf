"""Every output point must be an input point: each row x, y, z of the output
file lies within the tolerance of some row of the input file (float64 rows of
three). Prints the largest distance."""
import sys

import numpy as np
from scipy.spatial import cKDTree


def main():
    inp = np.fromfile(sys.argv[1], dtype=np.float64).reshape(-1, 3)
    out = np.fromfile(sys.argv[2], dtype=np.float64).reshape(-1, 3)
    tol = float(sys.argv[3])
    if len(out) == 0:
        print("no output points")
        return 1
    dist, _ = cKDTree(inp).query(out)
    print("points %d, largest distance %.3g m\n" % (len(out), dist.max()))
    return 0 if dist.max() <= tol else 1


if __name__ == "__main__":
    sys.exit(main())
