#!/usr/bin/env python3
"""Writes the stand-in road-scene segmentation model folder.

No trained network exists here. The stand-in runtime (platform/mmdeploy)
reads deploy.json from the model folder and gives each pixel the class whose
palette colour is nearest, so an image painted in these colours segments into
its regions; a trained model folder can replace this one for the real runtime.

  deploy.json  {"task": "Segmentation",
                "classes": the 19 training classes of the road-scene benchmark,
                "palette": the benchmark's usual colour of each class, as [B, G, R]}

Usage: make-segmentation-model.py OUTPUT_FOLDER
"""
import json
import os
import sys

# Class name and its usual colour (R, G, B), in the network's output order.
CLASSES = [
    ("road", (128, 64, 128)),
    ("sidewalk", (244, 35, 232)),
    ("building", (70, 70, 70)),
    ("wall", (102, 102, 156)),
    ("fence", (190, 153, 153)),
    ("pole", (153, 153, 153)),
    ("traffic light", (250, 170, 30)),
    ("traffic sign", (220, 220, 0)),
    ("vegetation", (107, 142, 35)),
    ("terrain", (152, 251, 152)),
    ("sky", (70, 130, 180)),
    ("person", (220, 20, 60)),
    ("rider", (255, 0, 0)),
    ("car", (0, 0, 142)),
    ("truck", (0, 0, 70)),
    ("bus", (0, 60, 100)),
    ("train", (0, 80, 100)),
    ("motorcycle", (0, 0, 230)),
    ("bicycle", (119, 11, 32)),
]


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    deploy = {
        "task": "Segmentation",
        "classes": [name for name, _ in CLASSES],
        "palette": [[b, g, r] for _, (r, g, b) in CLASSES],
    }
    # Written under a temporary name and renamed, so a build stopped half-way
    # never leaves a cut-short file that looks current.
    path = os.path.join(folder, "deploy.json")
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        json.dump(deploy, out, indent=2)
        out.write("\n")
    os.replace(path + ".tmp", path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
