/*
 * Checks the device data file round trip: HtZephrinWriter builds a recording in a temporary
 * folder, and HtZephrin opens it and extracts its content. Besides matching bytes, the tests pin
 * down what happens with missing kinds, altered lengths, damaged files and objects left unclosed.
 * The fixture sends the log to a string, so messages can be compared as well as return values.
 */
#include "ht_zephrin/HtZephrin.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "common/Utf8Path.h"
#include "ht_zephrin/HtZephrinFileKinds.h"
#include "ht_zephrin/HtZephrinWriter.h"

namespace fs = std::filesystem;
using ht_zephrin::HtZephrinWriter;
using ht_zephrin::SubFile;

namespace {

// Gives each test an empty folder named after it and a logger that writes to memory. Tests build a
// recording with write_file or with their own writer, then open it with HtZephrin using the same
// folder and logger.
class HtZephrinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("ht_zephrin_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was aborted never reached TearDown, so its leftovers are cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text);
    logger = std::make_shared<spdlog::logger>("ht_zephrin_test", sink);
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::vector<char> bytes_of(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }
  static std::vector<char> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Five part files of an M4 recording; the capture has zero bytes and is
  // split over several parts.
  std::vector<SubFile> five_parts() const {
    std::vector<char> pcap(1000);
    // Since 37 is odd, i * 37 % 256 takes all 256 byte values once in every 256 steps. The data
    // therefore holds zeros and line-end bytes, which a text-mode or zero-terminated copy would
    // damage.
    for (std::size_t i = 0; i < pcap.size(); ++i) pcap[i] = static_cast<char>(i * 37 % 256);
    return {{"hesai_lidar_data", "lidar.pcap", pcap},
            {"imu_raw", "imu.txt", bytes_of("1.0 0 0 0 1 0.1 0.2 0.3 0 0 9.8\r\n")},
            {"motor_raw_data", "motor.txt", bytes_of("1.0 350\n1.1 10\n")},
            {"slam_status_log", "status.yaml", bytes_of("lidar_type: XT32\nmotor_status: 1\n")},
            {"hesai_correction", "corr.csv", bytes_of("Laser id,Elevation,Azimuth\n1,15,0\n")}};
  }

  // With the default of 64, the 1000-byte capture takes 16 parts while the shortest texts fit in
  // one. The checks are EXPECT because ASSERT needs a function that returns void.
  fs::path write_file(const std::vector<SubFile>& files, std::size_t max_part = 64) {
    HtZephrinWriter w("M4", "SN0001");
    w.set_max_part_bytes(max_part);
    for (const auto& f : files) EXPECT_TRUE(w.add(f));
    fs::path p = dir / "rec.qlxslam";
    std::string error;
    EXPECT_TRUE(w.write(p, &error)) << error;
    return p;
  }

  std::string logged() {
    logger->flush();
    return log_text.str();
  }

  fs::path dir;
  // The sink keeps a reference to this stream, so it must be declared before the sink and thus be
  // destroyed after it.
  std::ostringstream log_text;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
  std::shared_ptr<spdlog::logger> logger;
};

TEST_F(HtZephrinTest, FileOfFivePartsDecodesBackByteForByte) {
  const auto parts = five_parts();
  fs::path file = write_file(parts, 64);
  HtZephrin z(file, HT_ZEPHRIN_OPEN_READ, dir, logger);
  ASSERT_TRUE(z.opened);
  // A work folder with a non-ASCII name.
  const fs::path out = ql::common::pathFromUtf8(ql::common::pathToUtf8(dir) + "/項目_tmp");
  // The result is the number of files written, one for each kind stored here. The folder does not
  // exist beforehand, so decoding has to create it.
  EXPECT_EQ(z.decode_for_slam(out), 5);
  const std::map<std::string, std::string> names = {{"hesai_lidar_data", "post_data.lidar.pcap"},
                                                    {"imu_raw", "post_data.imudata.txt"},
                                                    {"motor_raw_data", "loop_markinfo.txt"},
                                                    {"slam_status_log", "slam_status_log.yaml"},
                                                    {"hesai_correction", "correction.csv"}};
  for (const auto& p : parts) EXPECT_EQ(read_all(out / names.at(p.kind)), p.bytes) << p.kind;
  // No rtk part was stored, so decoding must not leave an empty file in its place.
  EXPECT_FALSE(fs::exists(out / "post_data.rtk.txt"));

  // A single kind can also be extracted to a name the caller picks, even after the whole file was
  // decoded.
  EXPECT_TRUE(z.get_regular_file(dir / "slam_status.yaml", "slam_status_log"));
  EXPECT_EQ(read_all(dir / "slam_status.yaml"), parts[3].bytes);
  EXPECT_EQ(z.close(), 0);
  EXPECT_EQ(z.close_pending, 0u);
}

// Files added from disk are read part by part while writing: the capture of
// 1000 bytes goes in 64-byte parts, and a source gone before the write
// fails it without leaving a file.
TEST_F(HtZephrinTest, FilesAddedFromDiskAreStoredPartByPart) {
  auto parts = five_parts();
  HtZephrinWriter w("M4", "SN0001");
  w.set_max_part_bytes(64);
  for (auto& part : parts) {
    // The prefix makes the stored names differ from the output names, so a match below shows that
    // the kind decides the output.
    const fs::path source = dir / ("src_" + part.name);
    std::ofstream(source, std::ios::binary).write(part.bytes.data(), static_cast<std::streamsize>(part.bytes.size()));
    ASSERT_TRUE(w.add_file(part.kind, source));
  }
  // A missing source is refused when added and is not queued, so the write below still succeeds
  // with five files.
  EXPECT_FALSE(w.add_file("imu_raw", dir / "absent.txt"));
  const fs::path file = dir / "rec.qlxslam";
  std::string error;
  ASSERT_TRUE(w.write(file, &error)) << error;
  HtZephrin z(file, HT_ZEPHRIN_OPEN_READ, dir, logger);
  ASSERT_TRUE(z.opened);
  const fs::path out = dir / "out";
  EXPECT_EQ(z.decode_for_slam(out), 5);
  EXPECT_EQ(read_all(out / "post_data.lidar.pcap"), parts[0].bytes);
  EXPECT_EQ(read_all(out / "loop_markinfo.txt"), parts[2].bytes);
  EXPECT_EQ(z.close(), 0);

  // Removes the second queued source. The capture before it is still readable, so the write fails
  // after rows were inserted and the rollback path is exercised.
  fs::remove(dir / ("src_" + parts[1].name));
  const fs::path second = dir / "rec2.qlxslam";
  // The same writer is used again: write reads the sources from disk each time, so the first
  // success does not help here.
  EXPECT_FALSE(w.write(second, &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(fs::exists(dir / "rec2.qlxslam.writing"));
}

TEST_F(HtZephrinTest, MissingKindAndEmptySubFile) {
  // The empty sub-file is stored as one part of length 0. That row separates a kind that is
  // present but empty, which gives a file of 0 bytes, from rtk, which has no row and gives no
  // file.
  fs::path file = write_file({{"calib_params", "calib_params.yaml", {}}});
  HtZephrin z(file, HT_ZEPHRIN_OPEN_READ, dir, logger);
  ASSERT_TRUE(z.opened);
  EXPECT_FALSE(z.get_regular_file(dir / "rtk.txt", "rtk"));
  EXPECT_FALSE(fs::exists(dir / "rtk.txt"));
  EXPECT_TRUE(z.get_regular_file(dir / "c.yaml", "calib_params"));
  EXPECT_EQ(fs::file_size(dir / "c.yaml"), 0u);
  z.close();
}

TEST_F(HtZephrinTest, PartWithWrongLengthFailsWithoutOutput) {
  // Parts of 100 bytes split the capture into 10, so a part with index 3 exists and is a full one.
  fs::path file = write_file(five_parts(), 100);
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "tamper");
    db.setDatabaseName(QString::fromStdString(file.string()));
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    // The recorded length becomes 105 while the stored data stays at 100 bytes, so the two
    // disagree for this one part.
    ASSERT_TRUE(query.exec(
        "UPDATE FILE_INFO SET BYTE_LEN = BYTE_LEN + 5 WHERE TYPE = 'hesai_lidar_data' AND "
        "PART_INDEX = 3"));
    // The query and the handle must be done with before the connection name is removed after this
    // block.
    query.finish();
    db.close();
  }
  QSqlDatabase::removeDatabase("tamper");
  HtZephrin z(file, HT_ZEPHRIN_OPEN_READ, dir, logger);
  ASSERT_TRUE(z.opened);
  EXPECT_FALSE(z.get_regular_file(dir / "cap.pcap", "hesai_lidar_data"));
  EXPECT_FALSE(fs::exists(dir / "cap.pcap"));
  // No partly written output may stay behind under the .part name either.
  EXPECT_FALSE(fs::exists(dir / "cap.pcap.part"));
  // One bad part fails the whole decode, although the other four kinds are intact.
  EXPECT_EQ(z.decode_for_slam(dir / "out"), -1);
  z.close();
}

TEST_F(HtZephrinTest, FilesThatAreNotDeviceDataFilesDoNotOpen) {
  struct Case {
    const char* name;
    std::string content;  // empty: file not created
    std::string problem;  // why it does not open
  };
  // An SQLite database without the identifying text.
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other");
    db.setDatabaseName(QString::fromStdString((dir / "other.db").string()));
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    // The LOG table has the expected shape and a step 0, so only the differing text can make this
    // database fail.
    ASSERT_TRUE(query.exec("CREATE TABLE LOG (STEP_INDEX INTEGER, TIME TEXT, DESCRIPTION TEXT)"));
    ASSERT_TRUE(query.exec("INSERT INTO LOG VALUES (0, '', 'something else')"));
    query.finish();
    db.close();
  }
  QSqlDatabase::removeDatabase("other");
  // A whole recording cut to half its bytes, and cut inside its header.
  std::string whole;
  {
    std::ifstream in(write_file(five_parts()), std::ios::binary);
    // Cutting a real recording keeps its valid beginning, so the failure comes from the missing
    // end and not from the first bytes.
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string half = whole.substr(0, whole.size() / 2);
  const Case cases[] = {
      {"missing.qlxslam", "", "no such file"},
      {"text.qlxslam", "not a database at all\n", "not a device data file (no database header)"},
      {"other.db", "", "not a device data file (no identifying log entry)"},
      {"half.qlxslam", half,
       "cut short: the file holds " + std::to_string(half.size()) + " of the " + std::to_string(whole.size()) +
           " bytes its header gives"},
      {"header.qlxslam", whole.substr(0, 60), "cut short: the file ends inside its header (60 bytes)"},
  };
  for (const Case& c : cases) {
    const fs::path p = dir / c.name;
    // Cases without content write nothing here: missing.qlxslam stays absent, and other.db keeps
    // the database made above.
    if (!c.content.empty()) std::ofstream(p, std::ios::binary) << c.content;
    // Clears the messages of the previous case, so a match below belongs to this one.
    log_text.str("");
    HtZephrin z(p, HT_ZEPHRIN_OPEN_READ, dir, logger);
    EXPECT_FALSE(z.opened) << c.name;
    EXPECT_EQ(z.open_error, c.problem);
    EXPECT_NE(logged().find(p.string() + " open fail: " + c.problem), std::string::npos) << logged();
    // An object that did not open can still be called and reports failure through its usual return
    // values.
    EXPECT_FALSE(z.get_regular_file(dir / "x", "slam_status_log"));
    EXPECT_EQ(z.decode_for_slam(dir / "out"), -1);
  }
  // A folder is no file either, and an object without a logger makes its own.
  HtZephrin z(dir, HT_ZEPHRIN_OPEN_READ, dir, nullptr);
  EXPECT_FALSE(z.opened);
  // The null logger passed above must have been replaced.
  EXPECT_NE(z.logger, nullptr);
}

TEST_F(HtZephrinTest, DestructorLogsWhenCloseWasNotCalled) {
  fs::path file = write_file(five_parts());
  const std::string line = "Check codes to call close function when finish use current file --- > " + file.string();
  {
    HtZephrin z(file, HT_ZEPHRIN_OPEN_READ, dir, logger);
    ASSERT_TRUE(z.opened);
    z.close();
  }
  // The log is not cleared between the two blocks, so this also shows that the later count starts
  // from zero.
  EXPECT_EQ(logged().find(line), std::string::npos);
  {
    HtZephrin z(file, HT_ZEPHRIN_OPEN_READ, dir, logger);
    // The copy shares the handle and the work path but keeps its own record of being closed, so
    // closing z does not count for it.
    HtZephrin copy(z);
    EXPECT_EQ(copy.file_handle, z.file_handle);
    EXPECT_EQ(copy.work_path, z.work_path);
    z.close();
    // The copy was not closed: its destructor complains once.
  }
  const std::string text = logged();
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  // A second hit would mean that z, which was closed, complained too.
  EXPECT_EQ(text.find(line, first + 1), std::string::npos);
  EXPECT_NE(text.find("[error]"), std::string::npos);
}

TEST_F(HtZephrinTest, WriterKnowsTheEighteenKindsOnly) {
  const auto& kinds = ht_zephrin::file_kinds();
  // The count must be right before the fixed index 8 below is used.
  ASSERT_EQ(kinds.size(), 18u);
  EXPECT_EQ(kinds.front(), "hesai_lidar_data");
  EXPECT_EQ(kinds[8], "slam_status_log");
  EXPECT_EQ(kinds.back(), "calib_params");
  HtZephrinWriter w("M4", "SN");
  EXPECT_FALSE(w.add({"../../etc/passwd", "x", {}}));
  // Adding checks the kind alone, so this name is accepted and stored as it is.
  EXPECT_TRUE(w.add({"rtk", "../../evil.txt", bytes_of("1 2 3\n")}));
  ASSERT_TRUE(w.write(dir / "f.qlxslam"));
  // Output names come from the kind, not from the stored NAME.
  HtZephrin z(dir / "f.qlxslam", HT_ZEPHRIN_OPEN_READ, dir, logger);
  EXPECT_EQ(z.decode_for_slam(dir / "out"), 1);
  EXPECT_TRUE(fs::exists(dir / "out" / "post_data.rtk.txt"));
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  z.close();
  // A failed write says so and leaves nothing behind.
  EXPECT_FALSE(w.write(dir / "no_such_dir" / "f.qlxslam"));
  EXPECT_FALSE(fs::exists(dir / "no_such_dir"));
}

}  // namespace
