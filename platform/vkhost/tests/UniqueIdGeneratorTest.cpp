// The process-wide ID generator shared by scene objects, and point writes
// from several threads.
#include "vkPointCloud.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(UniqueIdGenerator, ObjectsAndDirectFetchesShareOneCounter) {
  const vkUniqueIDGenerator::Shared generator = vkObject::GetUniqueIDGenerator();
  ASSERT_TRUE(generator);
  EXPECT_EQ(generator.data(), vkObject::GetUniqueIDGenerator().data());
  const unsigned n = generator->fetchOne();
  EXPECT_EQ(n, generator->getLast());
  vkHObject object;
  const unsigned after = generator->fetchOne();
  EXPECT_EQ(n + 1, object.getUniqueID());
  EXPECT_EQ(n + 2, after);
  EXPECT_EQ(after, vkObject::lastUniqueID());

  // The reserved ID asks for the next one; any other is kept as given.
  vkPointCloud automatic(QString(), vkUniqueIDGenerator::InvalidUniqueID);
  EXPECT_EQ(after + 1, automatic.getUniqueID());
  vkPointCloud given("given", 77u);
  EXPECT_EQ(77u, given.getUniqueID());
  EXPECT_EQ(after + 1, generator->getLast());
  EXPECT_TRUE(given.isEnabled());
}

TEST(UniqueIdGenerator, EightThreadsMixingFetchesAndObjectsGetDistinctIds) {
  constexpr int kThreads = 8, kPerThread = 400;
  std::vector<std::vector<unsigned>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if ((i + t) % 2 == 0) {
          ids[t].push_back(vkObject::GetUniqueIDGenerator()->fetchOne());
        } else {
          vkPointCloud cloud;
          ids[t].push_back(vkPointCloud(cloud).getUniqueID());  // a copy fetches too
          ids[t].push_back(cloud.getUniqueID());
        }
      }
    });
  for (auto& th : threads)
    th.join();
  std::set<unsigned> all;
  std::size_t total = 0;
  for (const auto& v : ids) {
    all.insert(v.begin(), v.end());
    total += v.size();
  }
  EXPECT_EQ(total, all.size());
}

TEST(ParallelPointWrites, OpenMpSetPointVecOverAMillionPoints) {
  constexpr int kPoints = 1000000;
  vkPointCloud cloud;
  cloud.reserve(kPoints);
  for (int i = 0; i < kPoints; ++i)
    cloud.addPoint(CCVector3(0, 0, 0));
  // Each thread's release below orders its writes before the checks, in a way
  // the thread sanitizer sees (it cannot see the OpenMP team's barrier).
  std::atomic<int> finished{0};
#pragma omp parallel num_threads(8)
  {
#pragma omp for schedule(static, 4096)
    for (int i = 0; i < kPoints; ++i)
      cloud.setPointVec(static_cast<unsigned>(i), CCVector3(static_cast<float>(i), -static_cast<float>(i), 1.0f));
    finished.fetch_add(1, std::memory_order_release);
  }
  ASSERT_GE(finished.load(std::memory_order_acquire), 1);
  for (int i = 0; i < kPoints; ++i)
    ASSERT_EQ(CCVector3(static_cast<float>(i), -static_cast<float>(i), 1.0f), *cloud.getPoint(i)) << i;
  cloud.setPointVec(kPoints, CCVector3(1, 1, 1));  // past the end: nothing happens
  EXPECT_EQ(static_cast<unsigned>(kPoints), cloud.size());
}

}  // namespace
