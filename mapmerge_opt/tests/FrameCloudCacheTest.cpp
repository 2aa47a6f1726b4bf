// The frame-cloud cache: files written at once, clouds loaded on demand and
// evicted first loaded, first out, changed clouds written on eviction.
#include "MergeCloudTestSupport.h"

#include "map/FrameCloudCache.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using merge_test::expectSamePoints;
using merge_test::makeCloud;
using merge_test::ScratchDir;
namespace fs = std::filesystem;

MergeCloud readFile(const FrameCloudCache& cache, std::uint64_t i) {
  MergeCloud c;
  EXPECT_TRUE(FrameCloudCache::read_cloud_file(cache.file_of(i), c));
  return c;
}

TEST(FrameCloudCache, AddWritesAtOnceAndGetReadsBackFromDisk) {
  ScratchDir dir("cache_add");
  FrameCloudCache cache(5000, dir.folder());
  const MergeCloud first = makeCloud(50, 1.f);
  cache.add(first);
  cache.add(MergeCloud());  // no points: no file
  cache.add_empty();        // never a file
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_TRUE(fs::exists(dir.file("0.pcd")));
  EXPECT_FALSE(fs::exists(dir.file("1.pcd")));
  EXPECT_FALSE(fs::exists(dir.file("2.pcd")));
  EXPECT_FALSE(cache.is_loaded(0));
  expectSamePoints(readFile(cache, 0), first);

  // The cloud comes from the file, not from a copy kept in memory.
  const MergeCloud onDisk = makeCloud(20, 4.f);
  ASSERT_TRUE(FrameCloudCache::write_cloud_file(cache.file_of(0), onDisk, 999));
  expectSamePoints(cache.get(0), onDisk);
  EXPECT_TRUE(cache.is_loaded(0));
  EXPECT_TRUE(cache.get(1).points.empty());
  EXPECT_TRUE(cache.get(2).points.empty());
}

TEST(FrameCloudCache, EvictsFirstLoadedAndWritesChangedCloudsThen) {
  ScratchDir dir("cache_evict");
  FrameCloudCache cache(2, dir.folder());
  for (int i = 0; i < 3; ++i) cache.add(makeCloud(10 + i, static_cast<float>(i)));
  const MergeCloud changed = makeCloud(33, 100.f);

  cache.set(0, changed);                                     // loads 0
  expectSamePoints(readFile(cache, 0), makeCloud(10, 0.f));  // not written yet
  cache.get(1);
  cache.get(0);  // reading again does not refresh its place
  EXPECT_TRUE(cache.is_loaded(0));
  cache.get(2);  // evicts 0, the first loaded
  EXPECT_FALSE(cache.is_loaded(0));
  EXPECT_TRUE(cache.is_loaded(1));
  EXPECT_TRUE(cache.is_loaded(2));
  expectSamePoints(readFile(cache, 0), changed);
  expectSamePoints(cache.get(0), changed);
}

TEST(FrameCloudCache, ClearedCloudIsReadAgainAfterEviction) {
  ScratchDir dir("cache_clear");
  FrameCloudCache cache(1, dir.folder());
  const MergeCloud original = makeCloud(12, 2.f);
  cache.add(original);
  cache.add(makeCloud(5));
  cache.get(0);
  cache.clear(0);
  EXPECT_TRUE(cache.get(0).points.empty());  // still loaded, now empty
  cache.get(1);                              // evicts 0 without writing
  expectSamePoints(cache.get(0), original);
}

// A cloud changed to empty must not bring back its old points: its file goes
// on write-back.
TEST(FrameCloudCache, CloudChangedToEmptyDoesNotComeBack) {
  ScratchDir dir("cache_stale");
  FrameCloudCache cache(1, dir.folder());
  cache.add(makeCloud(8));
  cache.add(makeCloud(9));
  cache.set(0, MergeCloud());
  cache.get(1);  // evicts 0
  EXPECT_FALSE(fs::exists(dir.file("0.pcd")));
  EXPECT_TRUE(cache.get(0).points.empty());
}

// Capacity 0 keeps nothing in memory but still hands out and stores clouds.
TEST(FrameCloudCache, CapacityZeroStillServesClouds) {
  ScratchDir dir("cache_zero");
  FrameCloudCache cache(0, dir.folder());
  const MergeCloud cloud = makeCloud(6, 3.f);
  cache.add(cloud);
  expectSamePoints(cache.get(0), cloud);
  EXPECT_FALSE(cache.is_loaded(0));
  const MergeCloud changed = makeCloud(7, 8.f);
  cache.set(0, changed);
  expectSamePoints(cache.get(0), changed);
}

TEST(FrameCloudCache, IndicesBeyondTheEntriesThrow) {
  ScratchDir dir("cache_range");
  FrameCloudCache cache(5, dir.folder());
  cache.add(makeCloud(3));
  EXPECT_THROW(cache.get(1), std::out_of_range);
  EXPECT_THROW(cache.set(1, makeCloud(2)), std::out_of_range);
  EXPECT_THROW(cache.clear(1), std::out_of_range);
  EXPECT_THROW(cache.is_loaded(1), std::out_of_range);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(fs::exists(dir.file("1.pcd")));
}

}  // namespace
