/*
 * Does one step of one-dimensional k-means over histogram bars: each bar joins its nearest centre,
 * then each centre moves to the count-weighted mean index of its group. There is no loop or
 * convergence test here, so a caller repeats the step. The functions for a single bar or group use
 * the same two helpers and so follow the same tie and truncation rules.
 */
#include "ql_pc_alg/centor_grouping.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Distance on the histogram axis. The difference is taken in 64 bits so that
// no index pair overflows; for every pair whose int difference fits it is
// the same number.
float axisDistance(int a, int b) { return static_cast<float>(std::llabs(static_cast<long long>(a) - b)); }

int nearestCentor(const std::vector<Centor_info>& centors, const Point_each_bar& bar) {
  if (centors.empty()) return -1;
  float best = axisDistance(bar.index, centors[0].index);
  int position = 0;
  for (std::size_t j = 1; j < centors.size(); ++j) {
    const float d = axisDistance(bar.index, centors[j].index);
    if (d < best) {
      best = d;
      position = static_cast<int>(j);
    }
  }
  return position;
}

int weightedMeanIndex(const std::vector<Point_each_bar>& bars) {
  if (bars.empty()) return 0;
  int total = 0;
  float sum = 0;
  for (const Point_each_bar& bar : bars) {
    // The total is cut to an int after each bar: counts 1.5 and 1.5 give 1, then 2, not 3.
    total = static_cast<int>(static_cast<float>(total) + bar.count);
    sum = sum + static_cast<float>(bar.index) * bar.count;
  }
  if (total == 0) return 0;
  return static_cast<int>(sum / static_cast<float>(total));
}

}  // namespace

void divide_bar_and_flash_centor(std::vector<Centor_info>& centors, std::vector<Point_each_bar>& bars) {
  const int k = static_cast<int>(centors.size());
  const int n = static_cast<int>(bars.size());
  // Without centres nearestCentor returns -1, which must not become a subscript into groups.
  if (k == 0) return;
  std::vector<std::vector<Point_each_bar>> groups(static_cast<std::size_t>(k));
  for (int p = 0; p < n; ++p) groups[static_cast<std::size_t>(nearestCentor(centors, bars[p]))].push_back(bars[p]);
  for (int i = 0; i < k; ++i) {
    const int c = weightedMeanIndex(groups[static_cast<std::size_t>(i)]);
    centors[i].index = c;
    // The mean index serves as a position in bars, so the count belongs to that index only if bar
    // i is stored at position i.
    centors[i].count = (c >= 0 && c < n) ? bars[static_cast<std::size_t>(c)].count : 0.0f;
  }
}

int return_class_centor_index(std::vector<Point_each_bar>& bars) { return weightedMeanIndex(bars); }

int return_max_centor_index(std::vector<Centor_info>& centors) {
  if (centors.empty()) return 0;
  int best = centors[0].index;
  for (const Centor_info& c : centors)
    if (c.index > best) best = c.index;
  return best;
}

int return_which_class(std::vector<Centor_info>& centors, Point_each_bar& bar) { return nearestCentor(centors, bar); }
