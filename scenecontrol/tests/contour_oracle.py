"""Outer contours of a density image as OpenCV traces them: one line per
contour of at least 2 pixels, its pixels as "x,y" in contour order."""
import sys

import cv2


def main():
    image = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
    if image is None:
        print("cannot read " + sys.argv[1], file=sys.stderr)
        return 1
    contours, _ = cv2.findContours(image, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    for contour in contours:
        if len(contour) < 2:
            continue
        print(" ".join("%d,%d" % (p[0][0], p[0][1]) for p in contour))
    return 0


if __name__ == "__main__":
    sys.exit(main())
