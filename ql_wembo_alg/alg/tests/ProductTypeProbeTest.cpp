/*
 * Runs getProductTypeOfQlxslam on recordings built on the spot and checks the number it returns:
 * zero and up for a product, below zero for a refusal. The fixture gives each test a scratch root
 * with an empty work folder for the probe to unpack into. One helper packs a container through
 * HtZephrinWriter, the other writes bare bytes, both beside the work folder. Tests check the
 * returned code and often what was left in work, because anything lying there makes the next probe
 * return -5.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Utf8Path.h"
#include "ht_zephrin/HtZephrinWriter.h"
#include "wembo_refine/getProductTypeOfQlxslam.h"

namespace fs = std::filesystem;

namespace {

class ProductTypeProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ql::common::pathFromUtf8(std::string("probe_产品_") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short skips TearDown, and its leftovers in work would turn the expected
    // codes into -5.
    fs::remove_all(root);
    work = root / "work";
    fs::create_directories(work);
  }
  void TearDown() override { fs::remove_all(root); }

  // A device-data container; status empty means no slam-status part.
  fs::path container(const std::string& status, const std::string& name = "rec.qlxslam") {
    ht_zephrin::HtZephrinWriter w("M4", "SN1");
    // This part is written even when status is empty, so that such a container still holds
    // something and only lacks its status.
    EXPECT_TRUE(w.add({"imu_raw", "imu.txt", {'1', ' ', '0', '\n'}}));
    if (!status.empty()) EXPECT_TRUE(w.add({"slam_status_log", "status.yaml", {status.begin(), status.end()}}));
    const fs::path p = root / name;
    std::string error;
    EXPECT_TRUE(w.write(p, &error)) << error;
    return p;
  }
  fs::path raw(const std::vector<unsigned char>& bytes, const std::string& name = "old.qlslam") {
    const fs::path p = root / name;
    // The stream is a temporary, so the file is closed by the end of this statement, before the
    // probe opens it. An empty vector gives a file of zero bytes.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return p;
  }

  fs::path root, work;
};

TEST_F(ProductTypeProbe, StatusTextGivesTheModelOrTheFault) {
  struct Case {
    const char* status;
    int want;
  };
  const Case cases[] = {
      {"product_type: m2\n", 1},
      {"product_type: m4\nlidar_type: XT32\n", 3},
      {"product_type: k9\n", 2},
      {"product_type: M2\n", -7},  // case-sensitive
      {"product_type:\n", -7},     // empty counts as "null"
      {"product_type: ~\n", -7},
      {"product_type: [m2]\n", -8},  // not a single value
      {"product_type: {a: m2}\n", -8},
      {"lidar_type: XT16\n", -8},  // no key
      {"- m2\n", -8},              // not a map
  };
  // The cases share one work folder, so a file left by one of them would make the next return -5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const fs::path rec = container(c.status);
    EXPECT_EQ(getProductTypeOfQlxslam(rec, work), c.want);
    // Whatever the result, a parsed status file never stays behind.
    EXPECT_TRUE(fs::is_empty(work));
  }
}

TEST_F(ProductTypeProbe, StatusThatIsNoYamlStaysAndBlocksTheNextProbe) {
  // The open bracket makes the YAML parser itself fail. The code is the same -8 as for a parsed
  // status of the wrong shape, but here the unpacked file stays.
  const fs::path bad = container("product_type: [m2\n", "bad.qlxslam");
  EXPECT_EQ(getProductTypeOfQlxslam(bad, work), -8);
  EXPECT_TRUE(fs::exists(work / "slam_status.yaml"));
  // In an empty folder this recording would give 1; the leftover file decides the result.
  EXPECT_EQ(getProductTypeOfQlxslam(container("product_type: m2\n"), work), -5);
}

TEST_F(ProductTypeProbe, PathsAndFoldersGiveTheirCodes) {
  const fs::path good = container("product_type: m4\n");
  EXPECT_EQ(getProductTypeOfQlxslam(root / "missing.qlxslam", work), -1);
  EXPECT_EQ(getProductTypeOfQlxslam(raw({}), work), -2);
  EXPECT_EQ(getProductTypeOfQlxslam(good, root / "no-folder"), -3);
  // The recording doubles as the work folder: the path exists but is no folder, which is told
  // apart from a missing one (-3).
  EXPECT_EQ(getProductTypeOfQlxslam(good, good), -4);
  EXPECT_EQ(getProductTypeOfQlxslam(container(""), work), -6);
  EXPECT_TRUE(fs::is_empty(work));
  std::ofstream(work / "leftover.txt") << "x";
  EXPECT_EQ(getProductTypeOfQlxslam(good, work), -5);
}

TEST_F(ProductTypeProbe, OlderSingleFilesAreToldApartByTheirFirstFourBytes) {
  struct Case {
    std::vector<unsigned char> bytes;
    int want;
  };
  // The first four bytes count as a little-endian number: up to 100 gives 1, above that 0. So {0,
  // 0, 0, 1} is 16777216 and gives 0, while a shorter file is filled up with zeros.
  const Case cases[] = {
      {{2, 0, 0, 0, 9, 9}, 1},
      {{100, 0, 0, 0}, 1},
      {{101, 0, 0, 0}, 0},
      {{0, 0, 0, 1}, 0},                     // high byte counts
      {{'l', 'i', 'd', 'a', 'r', '\n'}, 0},  // a text line
      {{100, 0, 0}, 1},                      // three bytes: the high byte is zero
      {{0, 1, 0}, 0},                        // 256
      {{7}, 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(getProductTypeOfQlxslam(raw(cases[i].bytes, "old" + std::to_string(i)), work), cases[i].want);
    EXPECT_TRUE(fs::is_empty(work));
  }
}

TEST_F(ProductTypeProbe, FileSystemErrorsOtherThanNotFoundAreRaisedNamingTheOperation) {
  try {
    getProductTypeOfQlxslam(work, root);  // a folder as the recording
    FAIL() << "no exception";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("file_size"), std::string::npos) << e.what();
  }
  const fs::path good = container("product_type: m2\n");
  // A link that leads to itself cannot be followed: not "not found" but a fault.
  const fs::path loop = root / "loop";
  // Asking for the status of such a link fails with an error other than "not found", so the
  // standard library throws instead of reporting a missing folder, which would be -3.
  fs::create_symlink(loop, loop);
  try {
    getProductTypeOfQlxslam(good, loop);
    FAIL() << "no exception";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("status"), std::string::npos) << e.what();
  }
}

}  // namespace
