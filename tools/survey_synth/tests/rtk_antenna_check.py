"""Recomputes the RTK rows of a synthetic result from the written files alone.

usage: rtk_antenna_check.py <decoded part folder> <truth_geo text>

For every row of rtk.txt it takes the truth pose of the row's time (the
LiDAR frame pose in the geo frame), the motor angle C interpolated from
loop_markinfo.txt (M2 only), the motor version and the lever arm from
slam_status_log.yaml, and computes position + A * M * lever, with A the pose's
rotation and M a rotation about y by -C degrees (C replaced by 360 - C for
motor versions 2 and 3). Prints the largest difference to fields 1 to 3 in
metres and exits 1 when it is 1 mm or more.
"""
import os
import sys

import numpy as np
import yaml
from scipy.spatial.transform import Rotation


def main():
    parts, truth_path = sys.argv[1], sys.argv[2]
    with open(os.path.join(parts, "slam_status_log.yaml")) as f:
        status = yaml.safe_load(f)
    lever = np.array([float(v) for v in status["rtk_calib_xyz"]])
    product = str(status.get("product_type", "m2"))
    motor_version = int(status.get("motor_version", 3))

    truth = np.loadtxt(truth_path, comments="#", ndmin=2)
    rows = np.loadtxt(os.path.join(parts, "rtk.txt"), ndmin=2)
    marks = None
    if product == "m2":
        marks = np.loadtxt(os.path.join(parts, "loop_markinfo.txt")).reshape(-1, 2)

    worst = 0.0
    for row in rows:
        t = row[0]
        k = int(np.argmin(np.abs(truth[:, 0] - t)))
        if abs(truth[k, 0] - t) > 1e-6:
            print("no truth pose at %.6f" % t)
            return 1
        position = truth[k, 1:4]
        attitude = Rotation.from_quat(truth[k, 4:8])
        yaw, pitch, roll = attitude.as_euler("ZYX")
        A = Rotation.from_euler("ZYX", [yaw, pitch, roll])
        C = 0.0
        if marks is not None:
            i = int(np.searchsorted(marks[:, 0], t, side="right")) - 1
            i = min(max(i, 0), len(marks) - 2)
            a0, a1 = marks[i, 1], marks[i + 1, 1]
            if a0 > a1:
                a1 += 360.0
            s = (t - marks[i, 0]) / (marks[i + 1, 0] - marks[i, 0])
            C = a0 + s * (a1 - a0)
            if C >= 360.0:
                C -= 360.0
            if motor_version in (2, 3):
                C = 360.0 - C
        M = Rotation.from_euler("y", -C, degrees=True)
        antenna = position + (A * M).apply(lever)
        worst = max(worst, float(np.max(np.abs(antenna - row[1:4]))))
    print("rows %d largest difference %.3e m" % (len(rows), worst))
    return 0 if len(rows) > 0 and worst < 1e-3 else 1


if __name__ == "__main__":
    sys.exit(main())
