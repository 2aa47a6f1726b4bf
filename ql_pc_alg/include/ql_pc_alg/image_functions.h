// Small image functions that recolour, pad, stack and scale cv::Mat images.
// Colour inputs are blue-green-red; "grey" is OpenCV's BGR-to-grey
// conversion. Nothing is caught: OpenCV's exceptions (unequal sizes, a
// one-channel image where colour is needed) reach the caller.
#pragma once

#include <opencv2/core.hpp>

#include "ql_pc_alg_export.h"

// A new 8-bit three-channel image of the first's size with blue = 0,
// green = grey of the second and red = grey of the first. Both inputs must be
// 8-bit and of equal size; they are not changed.
QL_PC_ALG_EXPORT cv::Mat combine_r_and_g_channel(cv::Mat& first, cv::Mat& second);

// A new image of three times the rows and columns, of the input's type, with
// the input in the centre cell of a 3 x 3 grid and zeros elsewhere.
QL_PC_ALG_EXPORT cv::Mat make_overlap(cv::Mat& image);

// Replaces the image by a three-channel image whose red is its grey
// conversion and whose blue and green are 0.
QL_PC_ALG_EXPORT void make_single_channel_image(cv::Mat& image);

// Pads the image with fewer rows at the bottom, then the one with fewer
// columns on the right, with zeros of its own type, so both end with the
// larger row and column counts; the content keeps its top-left position.
// Images of equal size are left untouched.
QL_PC_ALG_EXPORT void make_two_image_same_size(cv::Mat& a, cv::Mat& b);

// A bilinear resized copy of width = columns x factor and height = rows x
// factor, each multiplied in single precision and truncated toward zero.
// Every image keeps its orientation: a 40-row, 60-column image scaled by 0.5
// becomes 20 rows by 30 columns.
QL_PC_ALG_EXPORT cv::Mat resize_by_alpha(cv::Mat& image, float factor);
