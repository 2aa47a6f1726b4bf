// Score histogram of the scan point sampler: candidates sorted into equal-width
// bins, picked one at a time round-robin over the bins from the highest bin
// down, each pick taking the highest remaining score of its bin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wembo_refine_export.h"

// A point index of the scanned cloud with its normalised score in [0, 1].
struct ScoredCandidate {
  std::uint64_t index = 0;
  float score = 0.0f;
};

class WEMBO_REFINE_EXPORT Histogram1D {
 public:
  // bin_count below 1 is taken as 1.
  Histogram1D(int bin_count, float lower_bound, float upper_bound, const std::vector<ScoredCandidate>& candidates);

  // Bin of a score. A score below the lower bound (or NaN) goes to bin 0 and
  // one above the upper bound to the last bin, each with a line on stdout;
  // the upper bound itself belongs to the last bin.
  int getBin(float score) const;

  // Picks the next candidate (none once all are picked) and returns the
  // base-10 entropy of the distribution of the picks over the bins.
  float select_next();

  std::size_t remaining() const { return remaining_; }
  std::size_t selected() const { return selected_; }
  int bin_count() const { return bin_count_; }
  // Per bin, the picked candidates in pick order.
  const std::vector<std::vector<ScoredCandidate>>& selected_lists() const { return selected_lists_; }
  // Per bin, the candidates not yet picked, by ascending score.
  const std::vector<std::vector<ScoredCandidate>>& candidate_lists() const { return candidate_lists_; }

 private:
  int bin_count_;
  float lower_;
  float upper_;
  float width_;
  std::vector<std::vector<ScoredCandidate>> candidate_lists_;
  std::vector<std::vector<ScoredCandidate>> selected_lists_;
  std::size_t remaining_ = 0;
  std::size_t selected_ = 0;
  int cursor_;
};
