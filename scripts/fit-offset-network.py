#!/usr/bin/env python3
"""Fits the open weights of the video-to-IMU offset correction network.

The network (4-8-6-1, tanh, tanh, linear) comes with some of its weights
given: the layer-1 row of the gap feature, the layer-1 and layer-2 biases and
the whole output layer. The remaining 72 weights (layer-1 rows of the inputs
speed_diff_rate, speed_rate and speed_after/100, and the 8 x 6 layer-2 table)
have no trained values. With those all zero the network adds about -1.03 s to
every pair. This script fits them, the given weights held fixed, so that the
network predicts a correction within +-1e-3 s over the feature ranges seen in
real recordings (gap 0-5 s, speed ratio 0.2-5, speeds 0-300 deg/s): the
network then leaves the raw pair differences as they are until trained
weights replace the table.

Prints the C++ initialiser of the fitted tables; the output is pasted into
clipoffset/src/Nn_model.cpp. Deterministic (fixed seeds).
Usage: /usr/bin/python3 scripts/fit-offset-network.py
"""
import sys

import numpy as np
from scipy.optimize import least_squares

W1_GAP = np.array([0.49958012, -0.59523034, -0.92847216, -1.652778, 0.040481485, 0.5810187, -0.18447556, 0.21114677])
B1 = np.array([0.17241956, 0.22277431, 0.084327854, 0.79982203, -0.11820758, -0.040845428, -0.14507453, 0.3426805])
B2 = np.array([-0.13794264, -0.18062188, -0.18113288, 0.11872188, 0.086307764, -0.18133178])
W3 = np.array([0.6317489, 1.3705679, 1.0966059, -0.5951439, -0.6939121, 1.3113921])
B3 = -0.13731676
TOLERANCE_S = 1e-3


def sample_features(n, rng):
    """Features of n pairs drawn over the real ranges, in network input order."""
    gap = rng.uniform(0.0, 5.0, n)
    ratio = np.exp(rng.uniform(np.log(0.2), np.log(5.0), n))
    after = rng.uniform(0.0, 300.0, n)
    before = ratio * after
    diff_rate = (before - after) / np.maximum(before, after)
    return np.stack([gap, diff_rate, ratio, after / 100.0], axis=1)


def unpack(theta):
    w1 = np.vstack([W1_GAP, theta[:24].reshape(3, 8)])
    w2 = theta[24:].reshape(8, 6)
    return w1, w2


def forward(theta, x):
    w1, w2 = unpack(theta)
    h1 = np.tanh(x @ w1 + B1)
    h2 = np.tanh(h1 @ w2 + B2)
    return h2 @ W3 + B3


def main():
    rng = np.random.default_rng(20240611)
    train = sample_features(3000, rng)
    decay = 1e-3

    def residuals(theta):
        return np.concatenate([forward(theta, train), decay * theta])

    def jacobian(theta):
        w1, w2 = unpack(theta)
        h1 = np.tanh(train @ w1 + B1)
        h2 = np.tanh(h1 @ w2 + B2)
        g2 = W3 * (1.0 - h2 ** 2)                       # dy/da2, n x 6
        d_w2 = h1[:, :, None] * g2[:, None, :]          # n x 8 x 6
        g1 = (g2 @ w2.T) * (1.0 - h1 ** 2)              # dy/da1, n x 8
        d_w1 = train[:, 1:, None] * g1[:, None, :]      # n x 3 x 8
        jac = np.hstack([d_w1.reshape(len(train), -1), d_w2.reshape(len(train), -1)])
        return np.vstack([jac, decay * np.eye(72)])

    best = None
    for start in range(8):
        theta0 = np.random.default_rng(start).normal(0.0, 0.5, 72)
        fit = least_squares(residuals, theta0, jac=jacobian, method="trf", xtol=1e-15, ftol=1e-15, gtol=1e-15,
                            max_nfev=2000)
        err = np.max(np.abs(forward(fit.x, train)))
        if best is None or err < best[0]:
            best = (err, fit.x)
        if err < TOLERANCE_S / 10:
            break
    theta = best[1]
    check = sample_features(10000, np.random.default_rng(7))
    worst = np.max(np.abs(forward(theta, check)))
    print(f"// max |prediction| over 10000 check features: {worst:.3e} s", file=sys.stderr)
    if worst > TOLERANCE_S:
        print("fit failed to reach the tolerance", file=sys.stderr)
        return 1
    w1, w2 = unpack(theta)
    rows = ["speed_diff_rate", "speed_rate", "speed_after_extreme / 100"]
    for name, row in zip(rows, w1[1:]):
        print(f"// layer 1, row of {name}")
        print(", ".join(f"{v:.17g}" for v in row) + ",")
    print("// layer 2 weights, one row per layer-1 unit")
    for row in w2:
        print(", ".join(f"{v:.17g}" for v in row) + ",")
    return 0


if __name__ == "__main__":
    sys.exit(main())
