#!/usr/bin/env python3
"""Checks a colouring kit's video against its camera model from the kit's
files alone: the trajectory poses, the calibration, the check sample and the
video (decoded with OpenCV), plus the lens sidecar for a fisheye kit.

For every sample (point p, matched frame k) the camera pose is the pose at
0.2 k + o; its rotation is q, composed with the motor turn m about y (q m^-1
for motor version 1, q m for version 2); the camera point is
E (R(q)^-1 (p - c)), E = T(XS, YS, ZS) Rz(FAI) Ry(OMI) Rx(KA). A panorama
point looks along azimuth atan2(x, y) and elevation atan2(z, |(x, y)|) into
the 5760 x 2880 frame k + 1; a fisheye point goes through
cv2.omnidir.projectPoints with lens 1 of the sidecar's calibration at half
resolution, shifted by COLD and ROWD, into frame k - 1.

Prints "checked N within M share S" and exits 0; exits 1 on unusable input.
Usage: colour_kit_check.py KIT_FOLDER
"""
import glob
import math
import os
import sys

import cv2
import numpy as np
import yaml


def rot(axis, angle):
    c, s = math.cos(angle), math.sin(angle)
    if axis == 'x':
        return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    if axis == 'y':
        return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def quat_matrix(w, x, y, z):
    n = math.sqrt(w * w + x * x + y * y + z * z)
    w, x, y, z = w / n, x / n, y / n, z / n
    return np.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
        [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
        [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def main():
    kit = sys.argv[1]
    camera = yaml.safe_load(open(os.path.join(kit, 'truth', 'camera.yaml')))
    cal_files = [f for f in glob.glob(os.path.join(kit, 'input', '*.yaml')) if not f.endswith('.meta.yaml')]
    cal = yaml.safe_load(open(cal_files[0]))
    E = np.eye(4)
    E[:3, :3] = rot('z', cal['FAI']) @ rot('y', cal['OMI']) @ rot('x', cal['KA'])
    E[:3, 3] = [cal['XS'], cal['YS'], cal['ZS']]
    poses = np.loadtxt(os.path.join(kit, 'truth', 'poses.txt'), ndmin=2)
    sample = np.loadtxt(os.path.join(kit, 'truth', 'sample.txt'), ndmin=2)
    offset = float(camera['video_offset_s'])
    lead = int(camera['frame_lead'])
    motor = int(camera['motor_version'])
    fisheye = camera['camera'] == 'fisheye'
    if fisheye:
        meta = yaml.safe_load(open(glob.glob(os.path.join(kit, 'input', '*_10_001.insv.meta.yaml'))[0]))
        v = [float(x) for x in meta['v3_offset'].split('_')]
        b = v[20:36]  # lens 1
        xi, fx, fy, cx, cy = b[0], b[1], b[2], b[3], b[4]
        k1, k2, p1, p2 = b[11], b[12], b[14], b[15]
        K = np.array([[fx * 0.5, 0, (cx - 5952) * 0.5 - cal['COLD']],
                      [0, fy * 0.5, cy * 0.5 - cal['ROWD']], [0, 0, 1]])
        D = np.array([[k1, k2, p1, p2]])
    step = 2 * math.pi / 5760

    wanted = {}
    for i, row in enumerate(sample):
        wanted.setdefault(int(row[0]) + lead, []).append(i)
    videos = [f for f in glob.glob(os.path.join(kit, 'input', '*.mp4'))]
    cap = cv2.VideoCapture(videos[0])
    within = 0
    checked = 0
    frame_no = 0
    last = max(wanted) if wanted else -1
    while frame_no <= last:
        ok, frame = cap.read()
        if not ok:
            print('video ends at frame %d' % frame_no)
            return 1
        for i in wanted.get(frame_no, []):
            k, x, y, z, r, g, bl = sample[i][:7]
            t = 0.2 * k + offset
            j = int(np.argmin(np.abs(poses[:, 0] - t)))
            pose = poses[j]
            R = quat_matrix(*pose[4:8])
            if motor:
                m = rot('y', math.radians(pose[8]))
                R = R @ (m.T if motor == 1 else m)
            body = R.T @ (np.array([x, y, z]) - pose[1:4])
            p = E[:3, :3] @ body + E[:3, 3]
            if fisheye:
                pts, _ = cv2.omnidir.projectPoints(p.reshape(1, 1, 3), np.zeros(3), np.zeros(3), K, xi, D)
                col, rw = int(pts[0, 0, 0]), int(pts[0, 0, 1])
            else:
                az = math.atan2(p[0], p[1]) % (2 * math.pi)
                el = math.atan2(p[2], math.hypot(p[0], p[1]))
                col, rw = int(az / step), int((math.pi / 2 - el) / step)
            checked += 1
            if not (0 <= rw < frame.shape[0] and 0 <= col < frame.shape[1]):
                continue
            bgr = frame[rw, col].astype(int)
            if abs(bgr[2] - r) <= 20 and abs(bgr[1] - g) <= 20 and abs(bgr[0] - bl) <= 20:
                within += 1
        frame_no += 1
    share = within / checked if checked else 0.0
    print('checked %d within %d share %.4f' % (checked, within, share))
    return 0


if __name__ == '__main__':
    sys.exit(main())
