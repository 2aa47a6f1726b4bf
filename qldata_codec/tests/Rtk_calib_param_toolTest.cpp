/*
 * Drives Rtk_calib_param_tool through two jobs: choosing an RTK offset from a status YAML file,
 * the caller's product and mode and the presets, and checking that two text files start at nearby
 * times. The table tests write small files into a scratch folder and give each row a new tool,
 * because a tool remembers its last offset. The tests about that memory reuse one tool instead, so
 * there the order of calls is what is being checked. Failure shows in two ways: a missing file
 * gives NaN or false, while unreadable YAML or a failed file query throws.
 */
#include "qldata_codec/Rtk_calib_param_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {

using qltest::ScratchDir;
using qltest::writeFile;

// The presets are compared with exact equality, so these digits must give the same doubles as the
// library's own values; rounding one of them breaks the tests.
const Eigen::Vector3d kPreset1(0, 0.18465, 0.4949);
const Eigen::Vector3d kPreset2(0.07999, 0.17702, 0.25835);
const Eigen::Vector3d kPreset6(-0.404353, 0, -0.0641545);

// NaN never equals itself, so a missing offset cannot be checked with ==. Requiring NaN on three
// axes also rejects a half-filled vector.
bool allNan(const Eigen::Vector3d& v) { return std::isnan(v.x()) && std::isnan(v.y()) && std::isnan(v.z()); }

// Crossed with the four modes below, this gives twelve argument pairs for the recorded-offset
// test.
const RTK_CALIB_PRODUCT_TYPE kProducts[] = {RTK_CALIB_M2, RTK_CALIB_K7, RTK_CALIB_PRODUCT_FROM_FILE};
const RTK_CALIB_SCAN_MODE kModes[] = {RTK_CALIB_HANDHELD, RTK_CALIB_ONBOARD, static_cast<RTK_CALIB_SCAN_MODE>(2),
                                      RTK_CALIB_SCAN_MODE_FROM_FILE};

}  // namespace

TEST(Rtk_calib_param_tool, FreshObjectHoldsNoOffset) {
  Rtk_calib_param_tool tool;
  EXPECT_FALSE(tool.is_calib_param_valid());
}

// An argument other than the FROM_FILE values overrides the file. For example, product_type k7
// with work_mode onboard, called with RTK_CALIB_M2 and the mode from the file, is treated as M2
// onboard and gives kPreset2. The override needs a model in the file: without product_type, even a
// K7 argument ends at kPreset1.
TEST(Rtk_calib_param_tool, ChoosesOffsetFromStatusFileOrPresets) {
  ScratchDir dir;
  const double nan = std::nan("");
  struct Case {
    const char* yaml;
    RTK_CALIB_PRODUCT_TYPE product;
    RTK_CALIB_SCAN_MODE mode;
    Eigen::Vector3d expected;  // NaN: no offset on a fresh object
  };
  const Case cases[] = {
      // No model in the file: preset 1 whatever the arguments and offsets.
      {"rtk_calib_xyz: [0.1, 0.2, 0.3]\n", RTK_CALIB_K7, RTK_CALIB_ONBOARD, kPreset1},
      {"work_mode: onboard\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_SCAN_MODE_FROM_FILE, kPreset1},
      {"", RTK_CALIB_K7, RTK_CALIB_ONBOARD, kPreset1},
      // M2 by work mode.
      {"product_type: m2\nwork_mode: onboard\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_SCAN_MODE_FROM_FILE, kPreset2},
      {"product_type: m2\nwork_mode: backpack\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_SCAN_MODE_FROM_FILE, kPreset1},
      {"product_type: m2\nwork_mode: hand\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_SCAN_MODE_FROM_FILE, kPreset1},
      {"product_type: m2\nwork_mode: walking\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_SCAN_MODE_FROM_FILE, {nan, nan, nan}},
      {"product_type: m2\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_SCAN_MODE_FROM_FILE, {nan, nan, nan}},
      {"product_type: m2\nwork_mode: onboard\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_HANDHELD, kPreset1},
      {"product_type: k7\nwork_mode: onboard\n", RTK_CALIB_M2, RTK_CALIB_SCAN_MODE_FROM_FILE, kPreset2},
      // K7 whatever the work mode.
      {"product_type: k7\nwork_mode: hand\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_SCAN_MODE_FROM_FILE, kPreset6},
      {"product_type: k7\nwork_mode: zzz\n", RTK_CALIB_PRODUCT_FROM_FILE, static_cast<RTK_CALIB_SCAN_MODE>(2),
       kPreset6},
      // Unknown or differently cased models resolve to nothing.
      {"product_type: m4\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_HANDHELD, {nan, nan, nan}},
      {"product_type: K7\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_HANDHELD, {nan, nan, nan}},
      {"product_type: m4\n", static_cast<RTK_CALIB_PRODUCT_TYPE>(7), RTK_CALIB_HANDHELD, {nan, nan, nan}},
      // A list of fewer than three numbers is no offset: the presets decide.
      {"product_type: k7\nrtk_calib_xyz: [1, 2]\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_HANDHELD, kPreset6},
      {"product_type: m4\nrtk_calib_xyz: [1, 2, 3, 4]\n", RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_HANDHELD, {1, 2, 3}},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The counter gives each row its own file, status_0.yaml for the first, so no row can read
    // what an earlier one wrote.
    const std::string name = "status_" + std::to_string(i++) + ".yaml";
    writeFile(dir / name, c.yaml);
    // A choice that resolves to nothing keeps the tool's earlier offset, so a tool shared between
    // rows would return the previous row's preset where NaN is expected.
    Rtk_calib_param_tool tool;
    const Eigen::Vector3d got = tool.return_rtk_calib_param(dir.w(name), c.product, c.mode);
    // Looking at x is enough, since an expected vector in the table is either NaN on three axes or
    // has none.
    if (std::isnan(c.expected.x())) {
      EXPECT_TRUE(allNan(got)) << c.yaml << " -> " << got.transpose();
      EXPECT_FALSE(tool.is_calib_param_valid()) << c.yaml;
    } else {
      EXPECT_EQ(got, c.expected) << c.yaml;
      EXPECT_TRUE(tool.is_calib_param_valid()) << c.yaml;
    }
  }
}

// Without its list this file would give kPreset6 for K7 and kPreset2 for M2 onboard, so getting
// 0.1, 0.2, 0.3 shows that the list was used before the model or mode was considered.
TEST(Rtk_calib_param_tool, RecordedOffsetWinsForEveryModelAndMode) {
  ScratchDir dir;
  writeFile(dir / "status.yaml", "product_type: k7\nwork_mode: onboard\nrtk_calib_xyz: [0.1, 0.2, 0.3]\n");
  for (auto product : kProducts) {
    for (auto mode : kModes) {
      // A new tool for each pair keeps an offset from the previous pass from hiding a pair that
      // resolves to nothing.
      Rtk_calib_param_tool tool;
      EXPECT_EQ(tool.return_rtk_calib_param(dir.w("status.yaml"), product, mode), Eigen::Vector3d(0.1, 0.2, 0.3))
          << product << " " << mode;
    }
  }
}

// Two kinds of failure are told apart on one tool: a readable file whose model and mode match no
// preset leaves the old offset in place, while a path that is no file wipes it.
TEST(Rtk_calib_param_tool, UnresolvedChoiceKeepsEarlierResultButMissingFileClearsIt) {
  ScratchDir dir;
  writeFile(dir / "k7.yaml", "product_type: k7\n");
  writeFile(dir / "m2.yaml", "product_type: m2\nwork_mode: onboard\n");
  Rtk_calib_param_tool tool;
  // Seeds the tool with kPreset6, a value M2 never selects in these tests, so seeing it again
  // after the M2 call can only mean it was kept.
  EXPECT_EQ(tool.return_rtk_calib_param(dir.w("k7.yaml"), RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_HANDHELD), kPreset6);
  // M2 with the mode value that has no member selects no preset.
  EXPECT_EQ(tool.return_rtk_calib_param(dir.w("m2.yaml"), RTK_CALIB_M2, static_cast<RTK_CALIB_SCAN_MODE>(2)),
            kPreset6);
  EXPECT_TRUE(tool.is_calib_param_valid());

  // The K7 argument would select kPreset6 if a file were there; without one the presets are not
  // consulted.
  EXPECT_TRUE(allNan(tool.return_rtk_calib_param(dir.w("missing.yaml"), RTK_CALIB_K7, RTK_CALIB_HANDHELD)));
  EXPECT_FALSE(tool.is_calib_param_valid());
  // A folder is no status file.
  tool.return_rtk_calib_param(dir.w("k7.yaml"), RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_HANDHELD);
  // The call before this one restores a valid offset, so the NaN here comes from the folder path
  // and is not left over from the missing file.
  EXPECT_TRUE(allNan(tool.return_rtk_calib_param(dir.w(), RTK_CALIB_K7, RTK_CALIB_HANDHELD)));

  // reset clears the result too.
  tool.return_rtk_calib_param(dir.w("k7.yaml"), RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_HANDHELD);
  // The tool holds kPreset6 again at this point; otherwise the false below would prove nothing
  // about reset.
  tool.reset();
  EXPECT_FALSE(tool.is_calib_param_valid());
}

// The first bad file fails in parsing, because its bracket is never closed. The second parses, but
// its three entries are not numbers. That differs from a list of two numbers, which is passed over
// in favour of the presets without an error.
TEST(Rtk_calib_param_tool, BrokenStatusFileThrowsAndKeepsResult) {
  ScratchDir dir;
  writeFile(dir / "k7.yaml", "product_type: k7\n");
  writeFile(dir / "bad.yaml", "product_type: [k7\n");
  writeFile(dir / "badxyz.yaml", "product_type: k7\nrtk_calib_xyz: [a, b, c]\n");
  Rtk_calib_param_tool tool;
  tool.return_rtk_calib_param(dir.w("k7.yaml"), RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_HANDHELD);
  for (const char* name : {"bad.yaml", "badxyz.yaml"}) {
    EXPECT_ANY_THROW(tool.return_rtk_calib_param(dir.w(name), RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_HANDHELD))
        << name;
    // A throw leaves the state valid, unlike a missing file, which clears it. The second pass
    // depends on this, since the tool is loaded once before the loop.
    EXPECT_TRUE(tool.is_calib_param_valid()) << name;
  }
}

TEST(Rtk_calib_param_tool, FailedExistenceQueryThrowsNamingExists) {
  ScratchDir dir;
  // A file name longer than any file system allows makes the query itself fail.
  const std::wstring too_long = dir.w() + L"/" + std::wstring(300, L'a');
  Rtk_calib_param_tool tool;
  // The message has to be inspected as well as the type, so the exception is caught by hand; FAIL
  // covers the case where nothing is thrown.
  try {
    tool.return_rtk_calib_param(too_long, RTK_CALIB_K7, RTK_CALIB_HANDHELD);
    FAIL() << "no error";
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("exists"), std::string::npos) << e.what();
  }
  // The time check lets the same error through instead of answering false, the answer it gives for
  // a file that is merely absent.
  EXPECT_THROW(tool.rtk_file_timestamp_matched(too_long, too_long), std::filesystem::filesystem_error);
}

TEST(Rtk_calib_param_tool, TimeCheckAcceptsRtkDataWithin100OfBaseTime) {
  ScratchDir dir;
  struct Case {
    const char* basetime;
    const char* rtk;
    bool matched;
  };
  // The limit is inclusive and works in both directions: 1000 and 1100 differ by exactly 100 and
  // match, while 1000 and 899.999 differ by 100.001 and do not. A negative time is refused even
  // when close, as -3 against 0 shows, yet 0 is a valid time. In the last row the first number of
  // each file counts, giving a difference of 50.25.
  const Case cases[] = {
      {"1000", "1100", true},
      {"1100", "1000", true},
      {"1000", "1100.5", false},
      {"1000", "899.999", false},
      {"0", "0", true},
      {"-3", "0", false},
      {"0", "-3", false},
      {"", "5", false},
      {"5", "", false},
      // Text that is no number gives no time at all (not time 0).
      {"abc", "50", false},
      {"1700000000\r0.100000 1 2 3 0 0 0\r\n", "1700000050.25 1 2 3 0.5 0.1 10 4 21 0 0 \r\n", true},
  };
  for (const auto& c : cases) {
    writeFile(dir / "basetime.txt", c.basetime);
    writeFile(dir / "rtk.txt", c.rtk);
    Rtk_calib_param_tool tool;
    // The RTK file comes first and the base time second. The two files are rewritten on each pass.
    EXPECT_EQ(tool.rtk_file_timestamp_matched(dir.w("rtk.txt"), dir.w("basetime.txt")), c.matched)
        << c.basetime << " / " << c.rtk;
  }
  // Both files still hold the last row, which matches, so the two false answers below can only
  // come from the missing partner.
  Rtk_calib_param_tool tool;
  EXPECT_FALSE(tool.rtk_file_timestamp_matched(dir.w("none.txt"), dir.w("basetime.txt")));
  EXPECT_FALSE(tool.rtk_file_timestamp_matched(dir.w("rtk.txt"), dir.w("none.txt")));
}
