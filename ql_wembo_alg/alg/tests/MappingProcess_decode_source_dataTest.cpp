// Splitting a K7 recording for the run: the reader's part paths, the IMU
// calibration rotation and the decode messages.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "K7RecordingTestSupport.h"
#include "run/MappingProcess.h"
#include "wembo_refine/K7_data_wrapper.h"

namespace fs = std::filesystem;
using input_test::ScratchDir;
using k7_recording::Part;

// A calibration text that breaks the rule does not fail the decode: the result is 500 in every
// case, and only the flag and the rotation tell whether the text was taken.
TEST(DecodeSourceData, ImuCalibrationIsTakenOnlyAsThreeRowsOfThreeNumbers) {
  const std::vector<double> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct Case {
    const char* what;
    std::string text;
    bool taken;
  };
  // Exactly three leading lines of three numbers are taken. An empty line ends the block, so the
  // numbers in the note after it do no harm, while a fourth numeric line directly below makes the
  // whole text refused. Spaces, tabs and CR are only separators, but a token must be a number to
  // its last character: "1m" is refused.
  const Case cases[] = {
      {"identity, empty line, then text", "1 0 0\n0 1 0\n0 0 1\n\nfactory note 3 4 5\n", true},
      {"identity without line end", "1 0 0\n0 1 0\n0 0 1", true},
      {"CR LF lines and tabs", "1\t0 0\r\n0  1 0\r\n0 0 1.0e0\r\n", true},
      {"fourth numeric line", "1 0 0\n0 1 0\n0 0 1\n0 0 1\n", false},
      {"two rows", "1 0 0\n0 1 0\n", false},
      {"row of two", "1 0 0\n0 1\n0 0 1\n", false},
      {"row of four", "1 0 0\n0 1 0 0\n0 0 1\n", false},
      {"token that is no number", "1 0 0\n0 one 0\n0 0 1\n", false},
      {"number with a tail", "1 0 0\n0 1m 0\n0 0 1\n", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // The trailing slash is required, because part names are appended to this string as they are.
    const std::string temp = dir.file("job") + "/";
    fs::create_directories(fs::u8path(temp));
    k7_recording::write_bytes(
        dir.file("site.qlxslam"),
        k7_recording::current_layout({{"post_data.lidar.pcap", "pcap"}, {"imu_calibration.txt", c.text}}));
    MappingProcess run;
    K7_data_wrapper reader;
    // Decoding prints its progress to stdout; it is captured and dropped here, as only the
    // reader's state matters.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run.decode_source_data(reader, dir.file("site.qlxslam"), temp), 500);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reader.has_imu_calib_flag, c.taken);
    // A refused text must leave the rotation empty, not partly filled with the rows read before
    // the fault.
    EXPECT_EQ(reader.imu_calib_rotation, c.taken ? identity : std::vector<double>{});
  }
}

// Folder names outside ASCII check that the UTF-8 paths survive both the file access and the
// joining of part paths.
TEST(DecodeSourceData, SuccessSetsPartPathsAndPrintsSizeAfterFinish) {
  ScratchDir dir("数据");
  const std::string temp = dir.file("临时") + "/";
  fs::create_directories(fs::u8path(temp));
  // The LiDAR part is 1234 bytes long, and this length must come back as lidar_byte_count and in
  // the printed line.
  k7_recording::write_bytes(dir.file("site.qlxslam"),
                            k7_recording::current_layout({{"post_data.lidar.pcap", std::string(1234, 'p')}}));
  MappingProcess run;
  K7_data_wrapper reader;
  testing::internal::CaptureStdout();
  const std::int64_t result = run.decode_source_data(reader, dir.file("site.qlxslam"), temp);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 500);
  EXPECT_EQ(reader.post_data_dir, temp);
  EXPECT_EQ(reader.lidar_pcap_path, temp + "post_data.lidar.pcap");
  // The path is set although this recording has no such part, so a path does not mean that the
  // file exists.
  EXPECT_EQ(reader.imu_data_path, temp + "post_data.imudata.txt");
  EXPECT_EQ(reader.lidar_byte_count, 1234u);
  EXPECT_FALSE(reader.has_imu_calib_flag);
  const auto finish = printed.find("[WEMBO][INFO] finish decode\n");
  const auto count = printed.find("[WEMBO][INFO] get byte num = 1234\n");
  // Both searches must succeed before the order is compared: npos is the largest value, so a
  // missing count line would otherwise pass as coming after the finish line.
  ASSERT_NE(finish, std::string::npos) << printed;
  ASSERT_NE(count, std::string::npos) << printed;
  EXPECT_LT(finish, count);
}

// The job folder is deliberately not created. A missing recording must give 51, leave the byte
// count at 0 and print neither of the two closing lines.
TEST(DecodeSourceData, MissingRecordingGives51WithoutFinishLine) {
  ScratchDir dir;
  const std::string temp = dir.file("job") + "/";
  MappingProcess run;
  K7_data_wrapper reader;
  testing::internal::CaptureStdout();
  const std::int64_t result = run.decode_source_data(reader, dir.file("none.qlxslam"), temp);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 51);
  EXPECT_EQ(printed.find("finish decode"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("get byte num"), std::string::npos) << printed;
  EXPECT_EQ(reader.lidar_byte_count, 0u);
  EXPECT_FALSE(reader.has_imu_calib_flag);
  EXPECT_EQ(reader.lidar_pcap_path, temp + "post_data.lidar.pcap");  // set before the split
}
