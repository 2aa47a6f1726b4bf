/*
 * Spreads scored candidates over equal-width score bins and picks them in turns, so that the picks
 * cover the score range. The constructor fills and sorts the bins; each select_next call takes the
 * best candidate of the next non-empty bin, going from the highest bin down and round again, and
 * returns the entropy of the picks so far.
 */
#include "frontend/Histogram1D.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

Histogram1D::Histogram1D(int bin_count, float lower_bound, float upper_bound,
                         const std::vector<ScoredCandidate>& candidates)
    : bin_count_(std::max(bin_count, 1)),
      lower_(lower_bound),
      upper_(upper_bound),
      width_((upper_bound - lower_bound) / static_cast<float>(std::max(bin_count, 1))),
      candidate_lists_(static_cast<std::size_t>(bin_count_)),
      selected_lists_(static_cast<std::size_t>(bin_count_)),
      remaining_(candidates.size()),
      cursor_(bin_count_ - 1) {
  for (const ScoredCandidate& c : candidates) candidate_lists_[static_cast<std::size_t>(getBin(c.score))].push_back(c);
  // Ascending order puts the best score at the back, where pop_back is cheap; among equal scores
  // the one given last is picked first.
  for (auto& list : candidate_lists_)
    std::stable_sort(list.begin(), list.end(),
                     [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.score < b.score; });
}

int Histogram1D::getBin(float score) const {
  // The negated test also sends NaN to bin 0.
  if (!(score >= lower_)) {
    std::printf("[Histogram1D::getBin] Given parameter is lower than minimal bound, returning first bin.\n");
    return 0;
  }
  if (score > upper_) {
    std::printf("[Histogram1D::getBin] Given parameter is greater than maximal bound, returning last bin.\n");
    return bin_count_ - 1;
  }
  // Single precision on purpose: a score on a bin edge may land in the bin below.
  const int bin = static_cast<int>(std::floor((score - lower_) / width_));
  // A score equal to the upper bound needs the cap: for 0 to 1 in 4 bins, 1.0 gives 4 and becomes
  // 3.
  return std::min(bin, bin_count_ - 1);
}

float Histogram1D::select_next() {
  if (remaining_ > 0) {
    // The search below ends because remaining_ > 0 guarantees a non-empty bin.
    int bin = cursor_;
    while (candidate_lists_[static_cast<std::size_t>(bin)].empty()) bin = bin == 0 ? bin_count_ - 1 : bin - 1;
    auto& from = candidate_lists_[static_cast<std::size_t>(bin)];
    selected_lists_[static_cast<std::size_t>(bin)].push_back(from.back());
    from.pop_back();
    --remaining_;
    ++selected_;
    cursor_ = bin == 0 ? bin_count_ - 1 : bin - 1;
  }
  if (selected_ == 0) return 0.0f;
  float entropy = 0.0f;
  const float total = static_cast<float>(selected_);
  for (const auto& list : selected_lists_) {
    // Empty bins are skipped because log10(0) is not finite.
    if (list.empty()) continue;
    const float p = static_cast<float>(list.size()) / total;
    entropy -= p * std::log10(p);
  }
  return entropy;
}
