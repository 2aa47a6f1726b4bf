// Stepped progress over the host's progress callback.
#include "VKCoreLib/GenericProgressCallback.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

TEST(NormalizedProgress, ReportsEachNewIntegerPercent) {
  struct Case {
    unsigned steps;
    unsigned percent;
    std::vector<float> expected;
  };
  // Each step adds percent / steps. Four steps over 10 % add 2.5 each, and the integer parts 2, 5,
  // 7 and 10 all differ, so each step reports. Eight steps over 2 % add 0.25 each, so only the
  // fourth and the eighth reach a new integer.
  const Case cases[] = {
      {4, 10, {2.5f, 5.0f, 7.5f, 10.0f}},
      {3, 100, {100.0f / 3.0f, 200.0f / 3.0f, 100.0f}},
      {8, 2, {1.0f, 2.0f}},  // 0.25, 0.5, 0.75 share the integer part 0
  };
  for (const Case& c : cases) {
    vkhost_testkit::RecordingProgress callback;
    VKCoreLib::NormalizedProgress progress(&callback, c.steps, c.percent);
    for (unsigned i = 0; i < c.steps; ++i)
      EXPECT_TRUE(progress.oneStep());
    EXPECT_EQ(c.expected, callback.percents()) << c.steps << " steps over " << c.percent << " %";
    // The cancel query is made on each step, also on those that report nothing: the last case has
    // eight queries for two reports.
    EXPECT_EQ(c.steps, callback.queries());
    // Steps past the count stay at the total.
    EXPECT_TRUE(progress.oneStep());
    EXPECT_EQ(c.expected.size(), callback.percents().size());
  }
}

TEST(NormalizedProgress, ACancelFromTheThirdQueryStopsTheThirdStep) {
  // The recorder answers the first two queries with "go on" and cancels from the third, so steps
  // one and two succeed.
  vkhost_testkit::RecordingProgress callback(3);
  VKCoreLib::NormalizedProgress progress(&callback, 4, 10);
  EXPECT_TRUE(progress.oneStep());
  EXPECT_TRUE(progress.oneStep());
  EXPECT_FALSE(progress.oneStep());
  // The cancel persists: a further step is refused as well.
  EXPECT_FALSE(progress.oneStep());

  // Without a callback there is nobody to cancel, so each step returns true, even the six beyond
  // the count of 4.
  VKCoreLib::NormalizedProgress silent(nullptr, 4);
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(silent.oneStep());
  vkhost_testkit::RecordingProgress zeroSteps;
  // A step count of zero leaves no percentage to work out. The step still returns true, so a loop
  // over nothing is not taken for a cancelled one.
  VKCoreLib::NormalizedProgress none(&zeroSteps, 0);
  EXPECT_TRUE(none.oneStep());
  EXPECT_TRUE(zeroSteps.percents().empty());
}

TEST(NormalizedProgress, StepsFromSeveralThreadsAreEachCounted) {
  constexpr unsigned kThreads = 8, kPerThread = 250;
  vkhost_testkit::RecordingProgress callback;
  // These are 2000 steps over the default total of 100 %, so 20 steps share each integer percent
  // and the threads often compete for the same report.
  VKCoreLib::NormalizedProgress progress(&callback, kThreads * kPerThread);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&progress] {
      for (unsigned i = 0; i < kPerThread; ++i)
        progress.oneStep();
    });
  // All threads must be joined before the results are read, and before the progress object they
  // hold by reference goes out of scope.
  for (auto& th : threads)
    th.join();
  const std::vector<float> percents = callback.percents();
  // Each integer part at most once (a thread that falls behind drops its
  // report), and 100 reached: no step was lost.
  EXPECT_LE(percents.size(), 100u);
  EXPECT_NE(percents.end(), std::find(percents.begin(), percents.end(), 100.0f));
  EXPECT_EQ(kThreads * kPerThread, callback.queries());
}

}  // namespace
