// The centroid grouping: the tie, empty-group and truncation rules on small
// hand-computed lists, and the seeding the classifiers use on a histogram.
#include "ql_pc_alg/centor_grouping.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<Point_each_bar> bars(const std::vector<float>& counts) {
  std::vector<Point_each_bar> out;
  for (std::size_t p = 0; p < counts.size(); ++p) out.push_back({static_cast<int>(p), counts[p]});
  return out;
}

std::vector<Centor_info> centors(const std::vector<int>& indices) {
  std::vector<Centor_info> out;
  for (int i : indices) out.push_back({i, -1.0f});
  return out;
}

TEST(CentorGroupingTest, OneStepFollowsTieTruncationAndEmptyGroupRules) {
  struct Case {
    std::string name;
    std::vector<float> counts;
    std::vector<int> start;
    std::vector<std::pair<int, float>> expected;  // index, count per centre
  };
  const std::vector<Case> cases = {
      // Bar 1 is as far from 0 as from 2 and joins 0: (0*5 + 1*5) / 10 = 0.5 -> 0.
      {"tie goes to the earlier centre", {5, 5, 5}, {0, 2}, {{0, 5}, {2, 5}}},
      // The later of two equal centres never wins a tie: empty, it drops to
      // index 0 with bar 0's count. The earlier takes (1*3 + 2*4 + 3*9) / 23 = 1.65 -> 1.
      {"equal centres", {7, 3, 4, 9}, {2, 2}, {{1, 3}, {0, 7}}},
      // Counts 0.5 + 0.5: the running total is truncated after each addition
      // (0.5 -> 0, then 0.5 -> 0), so the total is 0 and the centre goes to 0.
      // A float total (1) would give 1.5 -> 1.
      {"fractional counts total zero", {0, 0.5f, 0.5f}, {2}, {{0, 0}}},
      // Bars 2 and 3 join 3 and have no counts: that centre moves to 0.
      {"zero counts", {3, 0, 0, 0}, {0, 3}, {{0, 3}, {0, 3}}},
      // Counts 1.5 each: totals 1, 2, 3, 4 (not 6); sum 1.5 * (0 + 1 + 2 + 3) = 9;
      // 9 / 4 = 2.25 -> 2 (a float total would give 1.5 -> 1).
      {"running total truncated every step", {1.5f, 1.5f, 1.5f, 1.5f}, {0}, {{2, 1.5f}}},
      // 12.9 truncates to 12: bars 12 (count 1) and 13 (count 9) -> 129 / 10.
      {"quotient truncated", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 9}, {13}, {{12, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<Point_each_bar> b = bars(c.counts);
    std::vector<Centor_info> k = centors(c.start);
    divide_bar_and_flash_centor(k, b);
    ASSERT_EQ(k.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < k.size(); ++i) {
      EXPECT_EQ(k[i].index, c.expected[i].first) << c.name << ", centre " << i;
      EXPECT_EQ(k[i].count, c.expected[i].second) << c.name << ", centre " << i;
    }
    // The bars are only read.
    const std::vector<Point_each_bar> before = bars(c.counts);
    for (std::size_t p = 0; p < b.size(); ++p) {
      EXPECT_EQ(b[p].index, before[p].index) << c.name;
      EXPECT_EQ(b[p].count, before[p].count) << c.name;
    }
  }
}

TEST(CentorGroupingTest, HelpersAnswerSingleQuestions) {
  std::vector<Point_each_bar> none;
  EXPECT_EQ(return_class_centor_index(none), 0);
  std::vector<Point_each_bar> half = {{4, 0.5f}, {9, 0.5f}};
  EXPECT_EQ(return_class_centor_index(half), 0);
  std::vector<Point_each_bar> group = {{10, 2}, {20, 1}};  // 40 / 3 = 13.3
  EXPECT_EQ(return_class_centor_index(group), 13);

  std::vector<Centor_info> one = centors({50});
  for (int index : {-7, 0, 50, 1000}) {
    Point_each_bar bar{index, 1};
    EXPECT_EQ(return_which_class(one, bar), 0) << index;
  }
  std::vector<Centor_info> three = centors({0, 10, 20});
  struct Which {
    int index, position;
  };
  for (const Which& w : std::vector<Which>{{4, 0}, {5, 0}, {6, 1}, {15, 1}, {16, 2}, {-3, 0}, {99, 2}}) {
    Point_each_bar bar{w.index, 1};
    EXPECT_EQ(return_which_class(three, bar), w.position) << w.index;
  }

  // Signed comparison, starting from the first centre.
  std::vector<Centor_info> negative = centors({-5, -2, -9});
  EXPECT_EQ(return_max_centor_index(negative), -2);
  std::vector<Centor_info> mixed = centors({3, 140, 7});
  EXPECT_EQ(return_max_centor_index(mixed), 140);
}

// Lists no caller passes are answered without reading outside them.
TEST(CentorGroupingTest, EmptyListsReadNothingOutside) {
  std::vector<Centor_info> noCentors;
  std::vector<Point_each_bar> b = bars({1, 2, 3});
  divide_bar_and_flash_centor(noCentors, b);
  EXPECT_TRUE(noCentors.empty());
  Point_each_bar bar{1, 1};
  EXPECT_EQ(return_which_class(noCentors, bar), -1);
  EXPECT_EQ(return_max_centor_index(noCentors), 0);

  std::vector<Centor_info> k = centors({4});
  std::vector<Point_each_bar> noBars;
  divide_bar_and_flash_centor(k, noBars);
  EXPECT_EQ(k[0].index, 0);
  EXPECT_EQ(k[0].count, 0.0f);
}

// The classifiers' use: a histogram turned into dense bars, two centres
// seeded at 100 and 200, a fixed number of steps.
TEST(CentorGroupingTest, HistogramSeedingSettlesOnBothPeaks) {
  std::vector<float> counts(300, 0.0f);
  counts[5] = 40;
  counts[60] = 10;
  std::vector<Point_each_bar> b = bars(counts);
  std::vector<Centor_info> k = centors({100, 200});

  // Bars 0..150 join 100 (150 is a tie), the rest 200: (5*40 + 60*10) / 50 = 16
  // and an empty total for the second.
  divide_bar_and_flash_centor(k, b);
  EXPECT_EQ(k[0].index, 16);
  EXPECT_EQ(k[0].count, 0.0f);
  EXPECT_EQ(k[1].index, 0);
  EXPECT_EQ(k[1].count, 0.0f);

  for (int pass = 1; pass < 100; ++pass) divide_bar_and_flash_centor(k, b);
  EXPECT_EQ(k[0].index, 60);
  EXPECT_EQ(k[0].count, 10.0f);
  EXPECT_EQ(k[1].index, 5);
  EXPECT_EQ(k[1].count, 40.0f);
  EXPECT_EQ(return_max_centor_index(k), 60);
}

}  // namespace
