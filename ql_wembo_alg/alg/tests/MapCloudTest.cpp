/*
 * Checks a cache of numbered point cells that holds a limited number in memory and pages the rest
 * out to "<id>.pcd" files. The MapCloud tests build a cache over a scratch folder and fill it with
 * cells whose content follows from their number, so a cell read back can be compared with a
 * freshly made one. Paging is observed from outside, through resident counts and bytes and by
 * reading, replacing or removing page files between calls. The order of calls matters in these
 * tests, because each add, get or set can decide which cell leaves memory next. The two capacity
 * tests check how the cell limit follows from available memory.
 */
#include "map/MapCloud.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "InputTestSupport.h"
#include "MapCellTestSupport.h"
#include "platform_win/Memory.h"
#include "wembo_refine/cloud_file.h"

using input_test::ScratchDir;
using mapcell_test::Cell;
using mapcell_test::differs;
using mapcell_test::make_cell;

namespace {

// Reads in binary mode so that line ends are not translated and the comparison is byte for byte. A
// file that cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A cache over a fresh folder; the root path ends with a separator.
struct CacheFixture {
  // Declared before the cache, so it is constructed first and destroyed last.
  ScratchDir dir;
  MapCloud cache;
  explicit CacheFixture(std::uint64_t capacity) {
    cache.set_capacity(capacity);
    cache.set_root_path(dir.path().u8string() + "/");
  }
  std::filesystem::path page(std::uint64_t id) const { return dir.path() / (std::to_string(id) + ".pcd"); }
  // Reads the page file directly, not through the cache, so looking at it does not change which
  // cells are resident.
  Cell page_content(std::uint64_t id) const {
    Cell c;
    EXPECT_TRUE(read_cloud_file(page(id).u8string(), c));
    return c;
  }
};

}  // namespace

// The expected values fit a reserve of 2 GiB or 20 %, whichever is larger: at 8 GiB 20 % is only
// 1.6, so 2 is held back, while at 20 GiB it is 4, leaving 16 * 2500 = 40000.
TEST(MapCacheCapacity, FollowsTheAvailableMemory) {
  constexpr std::uint64_t GiB = 1ull << 30;
  const struct {
    std::uint64_t bytes;
    std::uint64_t capacity;
  } cases[] = {
      {0, 200},                                      // memory unknown
      {static_cast<std::uint64_t>(3.9 * GiB), 200},  // below 4 GiB
      {4 * GiB, 5000},                               // reserve of 2 GiB
      {8 * GiB, 15000},                              // (8 - 2) * 2500
      {20 * GiB, 40000},                             // (20 - 4) * 2500, reserve 20 %
  };
  for (const auto& c : cases)
    EXPECT_EQ(map_cache_capacity(c.bytes), c.capacity) << c.bytes;
}

TEST(MapCacheCapacity, ReadsThisMachinesAvailableMemory) {
  namespace win = ql::platform::win;
  const struct {
    const char* mem_available_kb;
    std::uint64_t capacity;
  } cases[] = {{"4089446", 200}, {"8388608", 15000}, {"20971520", 40000}};  // 3.9, 8, 20 GiB
  for (const auto& c : cases) {
    // The lambda refers to this iteration's case, so the source has to be reset before the
    // iteration ends.
    win::setMemInfoSource([&] {
      return std::string("MemTotal:       67108864 kB\nMemFree:  1000 kB\nMemAvailable:   ") +
             c.mem_available_kb + " kB\n";
    });
    testing::internal::CaptureStdout();
    const std::uint64_t capacity = map_cache_capacity();
    const std::string printed = testing::internal::GetCapturedStdout();
    win::setMemInfoSource({});
    EXPECT_EQ(capacity, c.capacity);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(printed.rfind("available_memory in GB: ", 0), 0u) << printed;
  }
}

TEST(MapCloud, ThousandCellsAtCapacityTenStayWithinTenAndReadBack) {
  CacheFixture f(10);
  std::uint64_t most_resident = 0;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    f.cache.add(make_cell(i));
    most_resident = std::max(most_resident, f.cache.resident_count());
  }
  EXPECT_EQ(f.cache.size(), 1000u);
  for (std::uint64_t k = 0; k < 1000; ++k) {
    // 7919 and 1000 share no factor, so the products run through all 1000 numbers without
    // repeating: 0, 919, 838 and so on.
    const std::uint64_t i = (k * 7919) % 1000;  // every cell once, scattered
    Cell got;
    ASSERT_TRUE(f.cache.get(i, got));
    ASSERT_EQ(differs(got, make_cell(i)), "") << "cell " << i;
    // Sampled after each read as well, since loading a paged-out cell must also push another one
    // out.
    most_resident = std::max(most_resident, f.cache.resident_count());
  }
  EXPECT_EQ(differs(f.cache.at(999), make_cell(999)), "");
  EXPECT_EQ(differs(f.cache.at(0), make_cell(0)), "");
  EXPECT_LE(most_resident, 10u);
  EXPECT_EQ(f.cache.resident_count(), 10u);
}

TEST(MapCloud, ByteBudgetBoundsTheResidentPointsWhateverTheCapacity) {
  // Cells of 1 to 7 points (48 bytes each); a budget of 20 points' worth.
  constexpr std::uint64_t kPoint = sizeof(MapCloud::PointType);
  // The capacity is far above the 300 cells added, so only the byte budget can force paging here.
  CacheFixture f(100000);
  f.cache.set_byte_budget(20 * kPoint);
  std::uint64_t most = 0;
  const auto note = [&] { most = std::max(most, f.cache.resident_bytes()); };
  for (std::uint64_t i = 0; i < 300; ++i) {
    f.cache.add(make_cell(i));
    note();
  }
  Cell got;
  for (std::uint64_t k = 0; k < 300; ++k) {
    const std::uint64_t i = (k * 7919) % 300;
    ASSERT_TRUE(f.cache.get(i, got));
    ASSERT_EQ(differs(got, make_cell(i)), "") << "cell " << i;
    note();
  }
  // A changed cell keeps the count right: it grows from 1 to 7 points.
  ASSERT_TRUE(f.cache.set(0, make_cell(6)));
  note();
  EXPECT_EQ(differs(f.cache.at(0), make_cell(6)), "");
  EXPECT_LE(most, 20 * kPoint);
  EXPECT_GE(f.cache.resident_count(), 1u);

  // One cell larger than the budget stays resident on its own.
  f.cache.set_byte_budget(kPoint);
  // Cell 6 has 6 % 7 + 1 = 7 points, seven times the budget, so the other cells must leave while
  // it stays.
  ASSERT_TRUE(f.cache.get(6, got));
  EXPECT_EQ(f.cache.resident_count(), 1u);
  EXPECT_EQ(f.cache.resident_bytes(), 7 * kPoint);
  EXPECT_EQ(differs(got, make_cell(6)), "");
}

TEST(MapCloud, GetPagesOutTheOldestAndAResidentCellReadsNoFile) {
  CacheFixture f(2);
  for (std::uint64_t i = 0; i < 3; ++i)
    f.cache.add(make_cell(i));  // cell 0 paged out
  Cell got;
  f.cache.get(0, got);  // pages 1 out
  f.cache.get(1, got);  // pages 2 out; resident: 0 (older), 1
  // Cells 0 and 1 are resident and 0 is the older, so loading 2 pages 0 out and leaves 1 and 2 in
  // memory.
  ASSERT_TRUE(f.cache.get(2, got));
  EXPECT_EQ(differs(got, make_cell(2)), "");
  // Cell 1 must come from memory and cell 0 from its (now removed) file.
  std::filesystem::remove(f.page(0));
  // With its page file spoiled, cell 1 can compare equal only if it is served from memory.
  std::ofstream(f.page(1), std::ios::trunc) << "not a cloud file";
  ASSERT_TRUE(f.cache.get(1, got));
  EXPECT_EQ(differs(got, make_cell(1)), "");

  testing::internal::CaptureStdout();
  // A missing page file does not make get fail: the number is valid, so it returns true with an
  // empty cell and prints one miss line.
  ASSERT_TRUE(f.cache.get(0, got));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(printed, "> In MapCloud::Cloud::fetch, miss " + f.page(0).u8string() + "\r\n");
  EXPECT_EQ(f.cache.resident_count(), 2u);  // the missed cell counts as resident
}

TEST(MapCloud, OnlyChangedCellsAreWrittenWhenPagedOut) {
  CacheFixture f(1);
  f.cache.add(make_cell(0));
  f.cache.add(make_cell(1));  // writes cell 0
  EXPECT_EQ(differs(f.page_content(0), make_cell(0)), "");
  Cell got;
  f.cache.get(0, got);  // writes cell 1, loads cell 0
  // Writing cell 0 again would replace this marker, so its survival shows that a cell that was
  // only read is dropped without a write.
  std::ofstream(f.page(0), std::ios::trunc) << "marker";
  f.cache.get(1, got);  // pages cell 0 out: it was only read
  EXPECT_EQ(file_bytes(f.page(0)), "marker");

  const std::string page1_before = file_bytes(f.page(1));
  // The file of cell 0 holds only the marker now, so the points of cell 40 found later must come
  // from this set and the write that follows it.
  ASSERT_TRUE(f.cache.set(0, make_cell(40)));  // pages cell 1 out unchanged
  EXPECT_EQ(file_bytes(f.page(1)), page1_before);
  f.cache.get(1, got);  // pages the changed cell 0 out
  EXPECT_EQ(differs(f.page_content(0), make_cell(40)), "");
  EXPECT_EQ(differs(f.cache.at(0), make_cell(40)), "");
}

TEST(MapCloud, FailedPageWriteKeepsTheCellInMemory) {
  CacheFixture f(1);
  // A directory under the page file's name makes opening it for writing fail.
  std::filesystem::create_directory(f.page(0));  // cell 0's page file cannot be written
  f.cache.add(make_cell(0));
  f.cache.add(make_cell(1));
  // One over the capacity of 1: a cell whose write failed stays resident, as its points exist
  // nowhere else.
  EXPECT_EQ(f.cache.resident_count(), 2u);
  EXPECT_EQ(differs(f.cache.at(0), make_cell(0)), "");

  std::filesystem::remove(f.page(0));
  f.cache.add(make_cell(2));  // pages out cell 1
  f.cache.add(make_cell(3));  // cell 0 again, now written
  EXPECT_EQ(differs(f.page_content(0), make_cell(0)), "");
  EXPECT_EQ(differs(f.cache.at(0), make_cell(0)), "");
  EXPECT_EQ(differs(f.cache.at(1), make_cell(1)), "");
  EXPECT_LE(f.cache.resident_count(), 2u);
}

TEST(MapCloud, ChangedCellThatBecameEmptyIsWrittenEmpty) {
  CacheFixture f(1);
  f.cache.add(make_cell(0));
  f.cache.add(make_cell(1));  // page 0 holds cell 0's points
  // Clearing removes the points but keeps the header and sensor pose, which the final comparison
  // checks after the round trip through the file.
  Cell empty = make_cell(0);
  empty.clear();
  ASSERT_TRUE(f.cache.set(0, empty));
  Cell got;
  f.cache.get(1, got);  // pages the emptied cell 0 out
  EXPECT_TRUE(f.page_content(0).empty());
  ASSERT_TRUE(f.cache.get(0, got));
  EXPECT_EQ(differs(got, empty), "");  // never the old points
}

TEST(MapCloud, CellNumbersOutsideTheCacheAreRefused) {
  CacheFixture f(2);
  f.cache.add(make_cell(0));
  // Starts with points in it, so the check below proves that a refused get empties the output
  // cell.
  Cell got = make_cell(5);
  EXPECT_FALSE(f.cache.get(1, got));
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(f.cache.set(1, make_cell(1)));
  EXPECT_TRUE(f.cache.at(7).empty());
  EXPECT_EQ(f.cache.size(), 1u);
  f.cache.clear();
  EXPECT_EQ(f.cache.size(), 0u);
  EXPECT_EQ(f.cache.resident_count(), 0u);
}

TEST(MapCloud, ThreadsReadingAtOnceGetTheirCells) {
  CacheFixture f(5);
  constexpr std::uint64_t kCells = 200;
  for (std::uint64_t i = 0; i < kCells; ++i)
    f.cache.add(make_cell(i));
  // Shared by the four readers, hence atomic; it counts failed reads and wrong contents alike.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      Cell got;
      for (std::uint64_t k = 0; k < kCells; ++k) {
        // 37 and 200 share no factor, so each thread reads every cell once. The offset of 11 keeps
        // their sequences apart: thread 0 reads 0, 37, 74 and thread 1 reads 11, 48, 85.
        const std::uint64_t i = (k * 37 + t * 11) % kCells;
        if (!f.cache.get(i, got) || !differs(got, make_cell(i)).empty())
          ++wrong;
      }
    });
  }
  // The readers use the fixture and the counter by reference, so they must finish before the
  // result is read and the locals are destroyed.
  for (auto& r : readers)
    r.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(f.cache.resident_count(), 5u);
}

TEST(MapCloud, TakeHandsCellsOverWithoutPagingOthersOut) {
  constexpr std::uint64_t kPoint = sizeof(MapCloud::PointType);
  CacheFixture f(3);
  for (std::uint64_t i = 0; i < 5; ++i)
    f.cache.add(make_cell(i));  // 0 and 1 paged out; 2, 3, 4 resident and never written
  // Cells 2, 3 and 4 hold 3 + 4 + 5 = 12 points; taking cell 3 must leave 8 points' worth.
  const std::uint64_t bytes_before = f.cache.resident_bytes();
  Cell got = make_cell(9);
  ASSERT_TRUE(f.cache.take(3, got));
  EXPECT_EQ(differs(got, make_cell(3)), "");
  EXPECT_EQ(f.cache.resident_count(), 2u);
  EXPECT_EQ(f.cache.resident_bytes(), bytes_before - make_cell(3).size() * kPoint);

  // A paged-out cell comes from its file and joins no resident cells, so
  // the resident ones stay unwritten; the sort's order takes every cell once.
  for (const std::uint64_t i : {0u, 1u, 2u, 4u}) {
    ASSERT_TRUE(f.cache.take(i, got)) << i;
    EXPECT_EQ(differs(got, make_cell(i)), "") << i;
  }
  EXPECT_EQ(f.cache.resident_count(), 0u);
  EXPECT_EQ(f.cache.resident_bytes(), 0u);
  // No page file means these cells went straight from memory to the caller, and that taking 0 and
  // 1 from their files pushed none of them out.
  for (const std::uint64_t i : {2u, 3u, 4u})
    EXPECT_FALSE(std::filesystem::exists(f.page(i))) << i;

  got = make_cell(9);
  // Five cells were added, so 5 is the first number past the end; the refused take also empties
  // the output cell.
  EXPECT_FALSE(f.cache.take(5, got));
  EXPECT_TRUE(got.empty());
}
