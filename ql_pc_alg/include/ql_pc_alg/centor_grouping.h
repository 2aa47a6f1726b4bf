// One-dimensional, count-weighted grouping of histogram bars around a few
// centres: one step of a weighted k-means on bar indices, and three helpers
// that answer single questions about bars and centres.
//
// A bar list is dense: the bar at list position p has index p (a histogram
// of N bins gives the bars {p, float(histogram[p])}). A centre's count is
// read from the bar at the list position equal to the centre's new index,
// which is that bin only under this contract.
//
// The arithmetic is kept exactly as the callers' results depend on it:
// - nearest centre: integer distance |bar - centre|, compared as float with a
//   strict '<', so a bar equally far from two centres joins the earlier one;
// - weighted mean: the running total of the counts is truncated to an int
//   after every addition (counts 0.5 and 0.5 total 0), the index-times-count
//   sum is kept in float, and the quotient is truncated toward zero; an
//   empty group or a zero total gives index 0.
//
// Lists the callers never pass are handled without reading outside them:
// with no centre, divide_bar_and_flash_centor does nothing and
// return_which_class answers -1 (no position); return_max_centor_index
// answers 0. A centre whose new index is no position of the bar list (an
// empty bar list, or one that is not dense) gets count 0.
#pragma once

#include <vector>

#include "ql_pc_alg_export.h"

// One bar of a histogram.
class QL_PC_ALG_EXPORT Point_each_bar {
 public:
  int index = 0;    // bin number on the histogram axis
  float count = 0;  // number of samples in the bin
};

// The centre of one group of bars.
class QL_PC_ALG_EXPORT Centor_info {
 public:
  int index = 0;    // position on the histogram axis
  float count = 0;  // count of the bar at that position
};

// One grouping step: every bar joins its nearest centre, then every centre
// moves to its group's weighted mean index and takes the count of the bar
// there. The bars are only read.
QL_PC_ALG_EXPORT void divide_bar_and_flash_centor(std::vector<Centor_info>& centors,
                                                  std::vector<Point_each_bar>& bars);

// The weighted mean index of one group of bars (0 for an empty group).
QL_PC_ALG_EXPORT int return_class_centor_index(std::vector<Point_each_bar>& bars);

// The largest centre index (signed comparison).
QL_PC_ALG_EXPORT int return_max_centor_index(std::vector<Centor_info>& centors);

// The list position of the centre nearest to the bar.
QL_PC_ALG_EXPORT int return_which_class(std::vector<Centor_info>& centors, Point_each_bar& bar);
