#!/usr/bin/python3
"""What a wrong RTK lever arm does to a registered trajectory, from a
generated survey's truth alone.

  lever_effect.py <truth_geo pose text> <recorded lever x,y,z> <delta x,y,z>...
                  [--motor-rate deg/s] [--motor-zero s]

The pose text holds the frame poses in the RTK rows' frame (time x y z qx qy
qz qw). On the M2 the frame pose is the LiDAR pose turned about its y axis
by the motor angle (motor rate * (time - motor zero), degrees); the antenna
sits at LiDAR pose * lever. The RTK rows are the true antenna at the whole
seconds. For each delta the SLAM antenna track is built with lever + delta
and registered onto the rows the way the registration does it: both tracks
relative to their first row (the SLAM one to the first matched device
position), a heading seed from the far points, then the best of a
point-to-point ICP sweep over correspondence distances 1.0, 1.3, ... 30.7 m
(nearest-neighbour pairs, stopping when the mean squared pair distance
improves by less than 1 %). Printed per delta: the RMSE of the registered
device positions against the truth ("<delta> icp: <m>"), and for comparison that of a
least-squares fit on time-matched pairs ("time_matched").
"""
import argparse
import sys

import numpy as np
from scipy.spatial import cKDTree
from scipy.spatial.transform import Rotation


def vector(text):
    v = [float(x) for x in text.split(",")]
    if len(v) != 3:
        sys.exit("x,y,z expected: " + text)
    return np.array(v)


def kabsch(src, dst):
    cs, cd = src.mean(0), dst.mean(0)
    u, _, vt = np.linalg.svd((src - cs).T @ (dst - cd))
    d = np.diag([1.0, 1.0, np.sign(np.linalg.det(vt.T @ u.T))])
    r = vt.T @ d @ u.T
    return r, cd - r @ cs


def icp(src, tree, dst, max_distance):
    rot, tra = np.eye(3), np.zeros(3)
    previous = None
    for _ in range(10000):
        cur = src @ rot.T + tra
        dist, idx = tree.query(cur)
        pair = dist <= max_distance
        if pair.sum() < 3:
            break
        r, t = kabsch(cur[pair], dst[idx[pair]])
        rot, tra = r @ rot, r @ tra + t
        mse = np.mean(dist[pair] ** 2)
        if 0.5 * (np.trace(r) - 1.0) >= 1.0 - 1e-8 and t @ t <= 1e-8:
            break
        if previous is not None and (abs(mse - previous) < 1e-12 or abs(mse - previous) / previous < 0.01):
            break
        previous = mse
    fitness = np.mean(tree.query(src @ rot.T + tra)[0] ** 2)
    return rot, tra, fitness


def heading_seed(slam, slam_t, rtk, rtk_t):
    far = int(np.argmax(np.linalg.norm(slam, axis=1)))
    elapsed = slam_t[far] - slam_t[0]
    window = np.abs((rtk_t - rtk_t[0]) - elapsed) <= 10.0
    reach = np.linalg.norm(rtk, axis=1)
    if window.any() and reach[window].max() > 0:
        far_r = int(np.argmax(np.where(window, reach, -1.0)))
    else:
        far_r = int(np.argmax(reach))
    theta = np.arctan2(rtk[far_r, 1], rtk[far_r, 0]) - np.arctan2(slam[far, 1], slam[far, 0])
    theta = (theta + np.pi) % (2.0 * np.pi) - np.pi
    return Rotation.from_euler("z", theta).as_matrix()


def main():
    # By hand: a delta such as -0.1,0,0 is no option.
    args, options = [], {"--motor-rate": 36.0, "--motor-zero": None}
    argv = sys.argv[1:]
    while argv:
        arg = argv.pop(0)
        if arg in options:
            options[arg] = float(argv.pop(0))
        else:
            args.append(arg)
    if len(args) < 3:
        sys.exit(__doc__)
    a = argparse.Namespace(truth=args[0], lever=vector(args[1]), deltas=[vector(d) for d in args[2:]],
                           motor_rate=options["--motor-rate"], motor_zero=options["--motor-zero"])
    rows = np.array([[float(v) for v in line.split()] for line in open(a.truth)
                     if line.strip() and not line.startswith("#")])
    t, p = rows[:, 0], rows[:, 1:4]
    zero = t[0] if a.motor_zero is None else a.motor_zero
    lidar = Rotation.from_quat(rows[:, 4:8]) * Rotation.from_euler("y", -a.motor_rate * (t - zero), degrees=True)
    antenna = p + lidar.apply(a.lever)
    whole = np.abs(t - np.round(t)) < 1e-6
    rtk, rtk_t = antenna[whole], t[whole]
    rtk_rel = rtk - rtk[0]
    tree = cKDTree(rtk_rel)
    kept = np.array([np.min(np.abs(rtk_t - x)) <= 0.5 for x in t]) & (t >= rtk_t[0])
    origin = p[kept][0]

    def registered_rmse(rot, tra):
        moved = (p - origin) @ rot.T + tra + rtk[0]
        return np.sqrt(np.mean(np.sum((moved - p) ** 2, axis=1)))

    for delta in a.deltas:
        slam = (p - origin + lidar.apply(a.lever + delta))[kept]
        seed = heading_seed(slam, t[kept], rtk_rel, rtk_t)
        best = None
        for k in range(100):
            rot, tra, fitness = icp(slam @ seed.T, tree, rtk_rel, 1.0 + 0.3 * k)
            if best is None or fitness < best[2]:
                best = (rot @ seed, tra, fitness)
        matched = kabsch(slam, (antenna - rtk[0])[kept])
        print("%s icp: %.5f time_matched: %.5f" % (",".join("%g" % v for v in delta),
                                                  registered_rmse(best[0], best[1]), registered_rmse(*matched)))


if __name__ == "__main__":
    main()
