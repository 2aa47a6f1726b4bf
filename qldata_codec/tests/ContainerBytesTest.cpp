// Containers keep their bytes: a deterministic pack and a container of
// hand-written text parts full of awkward numbers are written, loaded and
// written again, and every record is compared with the hash it had when the
// part readers and writers were first settled. A changed hash means the
// container format changed: that is never a side effect of a speed-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "TestSupport.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Imu_raw_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_Imu_raw_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"
#include "qldata_record/RecordReader.h"

using qltest::ScratchDir;
namespace fs = std::filesystem;

namespace {

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// "type:hash" of every record of the container, in file order; each record
// hashed whole (header and payload as stored).
std::vector<std::string> recordHashes(const fs::path& container) {
  const std::string bytes = qltest::readFile(container);
  std::vector<std::string> out;
  ql::qldata_record::RecordReader reader(container);
  ql::qldata_record::RecordInfo r;
  while (reader.next(r)) {
    char text[40];
    std::snprintf(text, sizeof(text), "%llu:%016llx", static_cast<unsigned long long>(r.type),
                  static_cast<unsigned long long>(fnv1a(bytes.substr(r.offset, r.record_length))));
    out.push_back(text);
  }
  return out;
}

// Values around the edges of "%f" (six decimals): exact ties, signs of zero,
// rounding carries, the largest and smallest magnitudes, NaN and infinity.
const double kAwkward[] = {0.0078125,
                           0.0234375,
                           -0.0078125,
                           -0.0,
                           -1e-9,
                           9.9999995,
                           0.9999996,
                           1700000123.123456789,
                           -123456.7890125,
                           1e15 + 0.5,
                           9007199254740993.0,
                           1e20,
                           -1.7976931348623157e308,
                           5e-324,
                           0.1,
                           2.5e-7,
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::infinity()};
constexpr std::size_t kAwkwardCount = sizeof(kAwkward) / sizeof(kAwkward[0]);

double awkward(std::size_t i) { return kAwkward[i % kAwkwardCount]; }

void fillAwkwardPack(Qldata_pack& pack) {
  Basetime_qldata_pack basetime;
  basetime.base_time = 1700000000;
  Imu_raw_qldata_pack imu;
  Rtk_Imu_raw_qldata_pack rtk_imu;
  Trajectory_info_qldata_pack info;
  info.base_time = 42;
  Trajectory_las_qldata_pack las;
  las.offset_x = 500000;
  las.offset_y = 4000000;
  for (std::size_t i = 0; i < 3 * kAwkwardCount; ++i) {
    basetime.dq_basetime_data.push_back(
        {awkward(i), awkward(i + 1), awkward(i + 2), awkward(i + 3), awkward(i + 4), awkward(i + 5), awkward(i + 6)});
    Imu_raw_file_cell c;
    c.timestamp = awkward(i + 7);
    c.quat = Eigen::Vector4d(awkward(i), awkward(i + 2), awkward(i + 4), awkward(i + 6));
    c.vec_a = Eigen::Vector3d(awkward(i + 1), awkward(i + 3), awkward(i + 5));
    c.vec_b = Eigen::Vector3d(awkward(i + 8), awkward(i + 9), awkward(i + 10));
    imu.dq_imu_raw_data.push_back(c);
    Rtk_imu_file_cell r;
    r.timestamp = awkward(i + 3);
    for (std::size_t k = 0; k < r.values.size(); ++k) r.values[k] = awkward(i + 2 * k);
    rtk_imu.dq_rtk_imu_data.push_back(r);
    Trajectory_info_file_cell t;
    t.timestamp = awkward(i + 11);
    t.x = awkward(i);
    t.y = awkward(i + 1);
    t.z = awkward(i + 2);
    t.quat = Eigen::Quaterniond(awkward(i + 3), awkward(i + 4), awkward(i + 5), awkward(i + 6));
    t.aux_int1 = static_cast<std::int32_t>(i) - 20;
    t.aux_int2 = std::numeric_limits<std::int32_t>::min() + static_cast<std::int32_t>(i);
    t.aux_int3 = std::numeric_limits<std::int32_t>::max() - static_cast<std::int32_t>(i);
    info.dq_trajectory_info_data.push_back(t);
    Point_qldata_cell p{};
    p.gps_time = 1.0e5 + static_cast<double>(i) * 0.005;
    p.x = static_cast<double>(i) * 1.25;
    p.y = -static_cast<double>(i) * 0.0001;
    p.z = static_cast<double>(i % 5) * 0.00019999;
    p.red = p.green = p.blue = static_cast<double>(i * 4099 % 65536);
    p.intensity = static_cast<double>(i * 7);
    las.dq_point_cell.push_back(p);
  }
  las.flush_min_max();
  for (const Base_qldata_sub_pack* sub : std::initializer_list<const Base_qldata_sub_pack*>{
           &basetime, &imu, &rtk_imu, &info, &las})
    pack.readd_sub_data_by_copy(sub);
}

// Writes the pack at `name`.qldata, loads it into a new pack and writes that
// at `name`_again.qldata.
void writeLoadWrite(Qldata_pack& pack, const ScratchDir& dir, const std::string& name) {
  ASSERT_TRUE(fs::create_directories(dir / (name + "_w")));
  ASSERT_TRUE(fs::create_directories(dir / (name + "_r")));
  ASSERT_TRUE(pack.encode_to_qldata(dir.w(name + ".qldata"), dir.w(name + "_w")));
  Qldata_pack loaded;
  loaded.reload_data_from_qldata_file(dir.w(name + ".qldata"), dir.w(name + "_r"));
  ASSERT_TRUE(loaded.encode_to_qldata(dir.w(name + "_again.qldata"), dir.w(name + "_w")));
}

}  // namespace

TEST(ContainerBytes, AwkwardValuesWriteAndReloadToTheSameBytes) {
  ScratchDir dir;
  Qldata_pack pack;
  fillAwkwardPack(pack);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  writeLoadWrite(pack, dir, "awkward");
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> written = {"1:01212325dda6141d", "2:d2c5e6b79d12a279", "8:8ee7c90e75c918ed",
                                            "10:1b1ffd0bc6e0b9e9", "12:e28c87c0023be1ee"};
  EXPECT_EQ(recordHashes(dir / "awkward.qldata"), written);
  // The text parts do not come back whole: "nan" and "-inf" are no numbers
  // to the part readers, so the rest of their lines reads as 0.
  const std::vector<std::string> again = {"1:01212325dda6141d", "2:1f3b47fd22deef4f", "8:2de3de7ee79a3c56",
                                          "10:e0b14efd76150fcf", "12:e28c87c0023be1ee"};
  EXPECT_EQ(recordHashes(dir / "awkward_again.qldata"), again);
}

TEST(ContainerBytes, HandWrittenTextPartsLoadToTheSameBytes) {
  ScratchDir dir;
  // Numbers as people and other programs write them: signs, bare points,
  // exponents with and without digits, hexadecimal, words, overflow and
  // underflow, runs of points, blank and short lines, tabs and lone CRs.
  const std::string imu =
      "1.5 +2 -3 4e2 .5 6. 7E-1 8e+1 0x10 9 10\r\n"
      "   2 1e 3 4 5 6 7 8 9 10 11\r\n"
      "3 1e999 5 6\n"
      "4 nan inf 1\n"
      "abc 1 2\n"
      "\r\n"
      "5 1e-400 -0 - 7\n"
      "6 00012.50 1.2.3 4 --1 +-1 5\n"
      "8 1e5x 2\n"
      "9\t2\v3\f4 5 6 7 8 9 10 11 12 13\r"
      "10 12345678901234567890123 0.000000000000000000000000000001 1e-5 123456.7890125 -99999999999.9999995\n"
      "11 1e+5 1E-2 1e+ 3\n"
      "12 .e1 0e5 5. e3\n"
      "13 -.5 +.5e1 1.e2 9\n"
      "14";
  const std::string info =
      "1700000000 trailing\r\n"
      "1 2 3 4 1 0 0 0 7 +8 -9\r\n"
      "2 2 3 4 1 0 0 0 2147483648 5 6\r\n"
      "3 2 3 4 1 0 0 0 -2147483649 5 6\r\n"
      "4 2 3 4 1 0 0 0 12.5 5 6\r\n"
      "5 2 3 4 1 0 0 0 00 0012 -0\r\n"
      "6 2 3 4 1 0 0 0 1e3 5 6\r\n"
      "7 2 3\r\n"
      "x 1 2\r\n"
      "8 2 3 4 1 0 0 0 99999999999999999999 1 2\r\n";
  const std::string basetime =
      "  1700000000\r1.5 2 3 4 5 6 7\r\n"
      "\r\r2 -0 1e 3\r\n"
      "3 4 5 6 7 8 9 10 11\n"
      "4 .5 . 1\n";
  qltest::writeFile(dir / "imu.txt", imu);
  qltest::writeFile(dir / "rtk_imu.txt", imu);
  qltest::writeFile(dir / "info.txt", info);
  qltest::writeFile(dir / "basetime.txt", basetime);
  Qldata_codec codec;
  const std::wstring none = dir.w("missing");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(codec.encode(dir.w("text.qldata"), dir.w("basetime.txt"), dir.w("imu.txt"), dir.w("rtk_imu.txt"),
                           none, none, none, none, none, none, dir.w("info.txt"), none, none, none, none, none));
  ASSERT_TRUE(fs::create_directories(dir / "r"));
  ASSERT_TRUE(fs::create_directories(dir / "w"));
  Qldata_pack loaded;
  loaded.reload_data_from_qldata_file(dir.w("text.qldata"), dir.w("r"));
  ASSERT_TRUE(loaded.encode_to_qldata(dir.w("text_again.qldata"), dir.w("w")));
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> expected = {"1:55accbdf8e0307a6", "2:4641821cda86d532", "8:e708ee690ebae348",
                                             "10:a4a13561b7124fb9"};
  EXPECT_EQ(recordHashes(dir / "text_again.qldata"), expected);
}
