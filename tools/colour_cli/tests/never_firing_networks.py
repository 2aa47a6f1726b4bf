#!/usr/bin/env python3
"""Writes the colouring's two stand-in networks with a person detector that
never fires: the shipped generator's graphs, keyed to a colour no pixel can
have, so every candidate scores about 3e-7.

Usage: never_firing_networks.py GENERATOR_SCRIPT OUTPUT_FOLDER
"""
import importlib.util
import os
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    spec = importlib.util.spec_from_file_location("colouring_networks", sys.argv[1])
    networks = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(networks)
    networks.PERSON_RGB = (-10000, -10000, -10000)
    os.makedirs(sys.argv[2], exist_ok=True)
    networks.detector(os.path.join(sys.argv[2], "InitCategory.qlxdata"))
    networks.sky_segmenter(os.path.join(sys.argv[2], "roi.qlxdata"))


if __name__ == "__main__":
    main()
