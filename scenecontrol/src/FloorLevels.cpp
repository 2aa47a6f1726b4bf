/*
 * Finds floor levels as peaks in a histogram of point heights and collects the points in the band
 * above each. findFloorSlices converts each height once through floorHeightCentimetres and keeps
 * the results twice: in point order for the slices, and as a sorted copy for counting. Peaks are
 * taken from the fullest bin down, then put in height order before the slices are cut.
 */
#include "FloorLevels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace KT {
namespace SceneControl {

namespace {

// Heights beyond +-671 km are taken for garbage: they would stretch the
// histogram (one int per centimetre of span) past what memory holds.
constexpr float kHeightLimitCm = 67108864.0f;  // 2^26
// Real heights stay within 2^26 of zero, so none can equal this marker.
constexpr int kNoHeight = INT_MIN;
// Two accepted levels lie 2 m apart or more.
constexpr int kMinLevelDistanceCm = 200;
// The band of a level, centimetres above it, both ends included.
constexpr int kBandLowCm = 10;
constexpr int kBandHighCm = 130;

}  // namespace

bool floorHeightCentimetres(float z, int* centimetres) {
  const float scaled = std::roundf(z * 100.0f);
  // The negated form also refuses NaN, for which <= is false, before the cast to int.
  if (!(std::fabs(scaled) <= kHeightLimitCm))
    return false;
  *centimetres = static_cast<int>(scaled);
  return true;
}

FloorSlices findFloorSlices(const std::vector<float>& z, float ratio) {
  FloorSlices result;
  std::vector<int> heights(z.size(), kNoHeight);
  std::vector<int> sorted;
  sorted.reserve(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) {
    int cm = 0;
    if (floorHeightCentimetres(z[i], &cm)) {
      heights[i] = cm;
      sorted.push_back(cm);
    }
  }
  if (sorted.empty())
    return result;
  std::sort(sorted.begin(), sorted.end());

  const int lowest = sorted.front();
  const std::size_t bins = static_cast<std::size_t>(static_cast<long long>(sorted.back()) - lowest + 1);
  std::vector<int> histogram(bins, 0);
  for (int cm : sorted)
    ++histogram[static_cast<std::size_t>(cm - lowest)];
  // Frees the sorted copy before the pair list is allocated.
  sorted = std::vector<int>();

  // (count, bin), largest count first; equal counts by bin so that runs
  // repeat.
  std::vector<std::pair<int, int>> pairs(bins);
  for (std::size_t b = 0; b < bins; ++b)
    pairs[b] = {histogram[b], static_cast<int>(b)};
  std::sort(pairs.begin(), pairs.end(), [](const std::pair<int, int>& a, const std::pair<int, int>& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });

  std::vector<std::pair<int, int>> accepted;
  auto accept = [&accepted](const std::pair<int, int>& p) {
    accepted.push_back(p);
    std::printf("> cur_bar_points: %d, cur_bar_id: %d\n\r", p.first, p.second);
  };
  accept(pairs.front());
  for (std::size_t k = 1; k < pairs.size(); ++k) {
    // The divisor is the last accepted count, not the largest. With ratio 0.5 and well separated
    // bins of 1000, 600 and 400 points, 400 passes as 400/600 = 0.67, though it is only 0.4 of the
    // first.
    const float r = static_cast<float>(pairs[k].first) / static_cast<float>(accepted.back().first);
    if (r < ratio)
      break;
    bool near = false;
    for (const auto& a : accepted)
      near = near || std::abs(pairs[k].second - a.second) < kMinLevelDistanceCm;
    if (!near)
      accept(pairs[k]);
  }

  for (const auto& a : accepted) {
    FloorLevel level;
    level.centimetres = lowest + a.second;
    level.metres = static_cast<float>(level.centimetres / 100.0);
    level.count = a.first;
    std::printf("> ground %d cm\n\r", level.centimetres);
    result.levels.push_back(level);
  }
  std::fflush(stdout);
  std::stable_sort(result.levels.begin(), result.levels.end(),
                   [](const FloorLevel& a, const FloorLevel& b) { return a.metres < b.metres; });

  for (const FloorLevel& level : result.levels) {
    // A level of 250 cm is 2.5 m and gives the band 260 to 380. Bands span 120 cm and levels lie
    // about 2 m apart, so no point falls into two slices.
    const int base = static_cast<int>(std::trunc(level.metres * 100.0f));
    const int low = base + kBandLowCm;
    const int high = base + kBandHighCm;
    std::vector<unsigned> slice;
    for (std::size_t i = 0; i < heights.size(); ++i)
      if (heights[i] != kNoHeight && heights[i] >= low && heights[i] <= high)
        slice.push_back(static_cast<unsigned>(i));
    result.slices.push_back(std::move(slice));
  }
  return result;
}

}  // namespace SceneControl
}  // namespace KT
