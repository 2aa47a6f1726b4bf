#!/usr/bin/env python3
"""Writes the stand-in detection networks of the colouring as ONNX files.

No trained networks exist here, so the colouring's detection code loads two
small deterministic graphs with the inputs and outputs of the real ones; a
trained network with the same inputs and outputs can replace either file.

  InitCategory.qlxdata  person detector by colour key
      in   "images"  1x3x640x640, RGB in [0, 1]
      out  "output0" 1x116x400 candidates: centre x, centre y, width, height
                     (input pixels), 80 class scores, 32 mask coefficients
           "output1" 1x32x160x160 mask prototypes
      A 1x1 convolution and a sigmoid key the person colour; average pooling
      over a 20 x 20 grid of 32 x 32 cells, sharpened by a sigmoid, scores
      each cell's box as class 0 (the other classes score 0). Prototype 0 is
      the key map at 160 x 160; every candidate's coefficients select it.

  roi.qlxdata           sky segmenter by colour rule
      in   "input"   1x3x320x320, RGB normalised per channel
      out  "1959"    1x1x320x320 sky probability: the logistic of a fixed rule
                     that is high at the sky colour and low elsewhere.

Usage: make-colouring-networks.py OUTPUT_FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# Colours of the generated test panoramas (RGB, 0-255).
SKY_RGB = (135, 190, 235)
PERSON_RGB = (230, 50, 180)

# Per-channel normalisation the sky segmenter's input carries (RGB order).
SKY_MEAN = (0.485, 0.456, 0.406)
SKY_STD = (0.229, 0.224, 0.225)

GRID = 20  # candidate cells per side
CELL = 32  # input pixels per cell


def const(name, array):
    return numpy_helper.from_array(np.asarray(array, dtype=np.float32), name)


def conv(name, inp, out, weight, bias, nodes, inits):
    weight = np.asarray(weight, dtype=np.float32)
    inits += [const(name + "_w", weight), const(name + "_b", bias)]
    nodes.append(helper.make_node("Conv", [inp, name + "_w", name + "_b"], [out], name=name,
                                  kernel_shape=[weight.shape[2], weight.shape[3]]))


def colour_key(prefix, inp, rgb, scale, offset, slope, level, nodes, inits):
    """Logistic of level - slope * L1 distance of the pixel colour to rgb.

    A channel value x_c is scale_c * v_c + offset_c of the input v_c; the two
    signs of x_c - rgb_c go through a ReLU, so their sum is |x_c - rgb_c|.
    """
    target = np.asarray(rgb, dtype=np.float64) / 255.0
    w = np.zeros((6, 3, 1, 1))
    b = np.zeros(6)
    for c in range(3):
        w[c, c] = scale[c]
        b[c] = offset[c] - target[c]
        w[c + 3, c] = -scale[c]
        b[c + 3] = target[c] - offset[c]
    conv(prefix + "_split", inp, prefix + "_signed", w, b, nodes, inits)
    nodes.append(helper.make_node("Relu", [prefix + "_signed"], [prefix + "_abs"], name=prefix + "_relu"))
    conv(prefix + "_sum", prefix + "_abs", prefix + "_logit", np.full((1, 6, 1, 1), -slope), [level], nodes, inits)
    nodes.append(helper.make_node("Sigmoid", [prefix + "_logit"], [prefix + "_key"], name=prefix + "_sigmoid"))
    return prefix + "_key"


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)],
                              producer_name="make-colouring-networks")
    model.ir_version = 6
    onnx.checker.check_model(model)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def detector(path):
    nodes, inits = [], []
    key = colour_key("person", "images", PERSON_RGB, (1, 1, 1), (0, 0, 0), 12.0, 4.0, nodes, inits)
    # Candidates: cell coverage, sharpened so that only fully covered cells
    # score high; 112 rows from the score (class 0), zeros and coefficient 0.
    nodes.append(helper.make_node("AveragePool", [key], ["cover"], name="cell_pool",
                                  kernel_shape=[CELL, CELL], strides=[CELL, CELL]))
    conv("cell_sharpen", "cover", "cover_logit", [[[[20.0]]]], [-15.0], nodes, inits)
    nodes.append(helper.make_node("Sigmoid", ["cover_logit"], ["score"], name="cell_score"))
    rows_w = np.zeros((112, 1, 1, 1))
    rows_b = np.zeros(112)
    rows_w[0] = 1.0   # class 0: person
    rows_b[80] = 1.0  # coefficient 0
    conv("cell_rows", "score", "rows", rows_w, rows_b, nodes, inits)
    inits.append(numpy_helper.from_array(np.array([1, 112, GRID * GRID], dtype=np.int64), "rows_shape"))
    nodes.append(helper.make_node("Reshape", ["rows", "rows_shape"], ["rows_flat"], name="rows_flat"))
    centres = (np.arange(GRID) + 0.5) * CELL
    cy, cx = np.meshgrid(centres, centres, indexing="ij")
    boxes = np.stack([cx.ravel(), cy.ravel(), np.full(GRID * GRID, CELL), np.full(GRID * GRID, CELL)])
    inits.append(const("boxes", boxes[np.newaxis]))
    nodes.append(helper.make_node("Concat", ["boxes", "rows_flat"], ["output0"], name="output0", axis=1))
    # Prototypes: the key map at a quarter of the input size, in channel 0.
    nodes.append(helper.make_node("AveragePool", [key], ["key_small"], name="proto_pool",
                                  kernel_shape=[4, 4], strides=[4, 4]))
    proto_w = np.zeros((32, 1, 1, 1))
    proto_w[0] = 1.0
    conv("proto", "key_small", "output1", proto_w, np.zeros(32), nodes, inits)
    graph = helper.make_graph(
        nodes, "colour_key_person_detector",
        [helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 640, 640])],
        [helper.make_tensor_value_info("output0", TensorProto.FLOAT, [1, 116, GRID * GRID]),
         helper.make_tensor_value_info("output1", TensorProto.FLOAT, [1, 32, 160, 160])], inits)
    save(graph, path)


def sky_segmenter(path):
    nodes, inits = [], []
    # Undo the normalisation: x_c = std_c * v_c + mean_c.
    key = colour_key("sky", "input", SKY_RGB, SKY_STD, SKY_MEAN, 30.0, 4.0, nodes, inits)
    nodes.append(helper.make_node("Identity", [key], ["1959"], name="1959"))
    graph = helper.make_graph(
        nodes, "colour_rule_sky_segmenter",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 320, 320])],
        [helper.make_tensor_value_info("1959", TensorProto.FLOAT, [1, 1, 320, 320])], inits)
    save(graph, path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    detector(os.path.join(out, "InitCategory.qlxdata"))
    sky_segmenter(os.path.join(out, "roi.qlxdata"))


if __name__ == "__main__":
    main()
