/*
 * Writes source files, runs the part writer, the copy function and the IMU text saver on them, and
 * compares the results byte for byte. A part is a header of three 64-bit numbers (total length,
 * type, content length) followed by the source's bytes, and Python reads it back independently of
 * the tested code. Several sources lie at or just past 1 MiB, so that both whole and partial
 * pieces get copied. Failing calls must leave existing files as they were and log what happened
 * where the capture is checked.
 */
#include "qlslam_mapper/Data_combine_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "QlslamMessageCapture.h"
#include "input/Imu_data_saver.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace {

using ql::qlslam_mapper::Data_combine_tool;

constexpr std::size_t kMiB = 1048576;

// A source of n bytes whose content differs at every offset modulo 251.
std::string combineSourceBytes(std::size_t n) {
  std::string bytes(n, '\0');
  // The period does not divide 1 MiB: at offset 1048576 the value is 149, not 0, so a second piece
  // that repeated the first would show up as a difference.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// The record header of a part file as Python reads it, "length type count",
// followed by " same" when the content after it equals the source's bytes.
std::string pythonRecordHeader(const std::string& part, const std::string& source) {
  // The "<" means little-endian without padding, so the three Q fields take exactly 24 bytes. A
  // shorter part makes unpack raise before anything is printed, and end='' keeps a newline out of
  // the compared text.
  return ql_test::runPythonCode(
             "import struct, sys\n"
             "data = open(sys.argv[1], 'rb').read()\n"
             "src = open(sys.argv[2], 'rb').read()\n"
             "n, t, c = struct.unpack('<QQQ', data[:24])\n"
             "print(n, t, c, 'same' if data[24:] == src else 'differs', end='')\n",
             {part, source})
      .out;
}

// With -s, cmp prints nothing for differing files and exits with 0 only for equal ones; a file it
// cannot read gives another code and so counts as different.
bool sameFileBytes(const std::string& a, const std::string& b) { return ql_test::runCommand({"cmp", "-s", a, b}).exitCode == 0; }

}  // namespace

TEST(DataCombineTool, PartRecordsOfSourcesAroundOneChunk) {
  struct Case {
    std::size_t bytes;
    std::uint64_t type;
  };
  // In pieces of 1 MiB these sizes leave no rest, a rest of one byte or a rest of 7 bytes; the
  // empty source gives a record of the header alone.
  const Case cases[] = {{10, 6}, {0, 3}, {kMiB, 2}, {kMiB + 1, 9}, {2 * kMiB + 7, 15}};
  test_support::TempDir dir("部分_parts");
  Data_combine_tool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string source = dir.file("源 " + std::to_string(c.bytes) + ".txt");
    const std::string part = dir.file("temp_" + std::to_string(c.bytes) + ".qldata");
    test_support::writeBytes(source, combineSourceBytes(c.bytes));
    // These 54 bytes are longer than the 34-byte record of the 10-byte source, so a part that was
    // not emptied first would keep an old tail.
    test_support::writeBytes(part, "an older and longer part file than some of the records");
    tool.txt_to_qldata_sub_part(part, source, c.type);
    // The first number counts the header too: 10 bytes of type 6 read as "34 6 10 same".
    EXPECT_EQ(pythonRecordHeader(part, source), std::to_string(c.bytes + 24) + " " + std::to_string(c.type) + " " +
                                                    std::to_string(c.bytes) + " same");
    EXPECT_EQ(std::filesystem::file_size(part), c.bytes + 24);
  }
}

TEST(DataCombineTool, CopiesReplaceOrAppendAndCreateTheDestination) {
  test_support::TempDir dir("copies");
  Data_combine_tool tool;
  for (const std::size_t n : {kMiB, kMiB + 1}) {
    SCOPED_TRACE(n);
    const std::string source = dir.file("s" + std::to_string(n));
    test_support::writeBytes(source, combineSourceBytes(n));
    std::string replaced = dir.file("replaced" + std::to_string(n));
    // The old content is longer than either source, so that a missing truncation leaves a visible
    // tail.
    test_support::writeBytes(replaced, std::string(3 * kMiB, 'x'));
    tool.write_to_file_with_binary(replaced, source, true);
    EXPECT_TRUE(sameFileBytes(replaced, source));
    std::string created = dir.file("新建/created" + std::to_string(n));
    // The copy creates the file but not its folder, so the folder has to exist beforehand.
    std::filesystem::create_directories(dir.path / "新建");
    tool.write_to_file_with_binary(created, source, false);
    EXPECT_TRUE(sameFileBytes(created, source));
  }
  std::string appended = dir.file("appended");
  test_support::writeBytes(appended, "head:");
  test_support::writeBytes(dir.file("tail"), "tail");
  tool.write_to_file_with_binary(appended, dir.file("tail"), false);
  EXPECT_EQ(test_support::readBytes(appended), "head:tail");
}

TEST(DataCombineTool, MissingSourceChangesNoByteAndLogsTheFile) {
  test_support::TempDir dir("missing");
  Data_combine_tool tool;
  const std::string missing = dir.file("缺失.txt");
  std::string destination = dir.file("container.qldata");
  const std::string before = combineSourceBytes(100);
  qlslam_test::QlslamMessageCapture capture;
  for (const bool truncate : {true, false}) {
    test_support::writeBytes(destination, before);
    capture.clear();
    // With truncate set, this shows that the destination is not emptied before the source is known
    // to open.
    tool.write_to_file_with_binary(destination, missing, truncate);
    EXPECT_EQ(test_support::readBytes(destination), before);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_NE(capture.text().find("\"" + missing + "\""), std::string::npos) << capture.text();
  }
  capture.clear();
  tool.txt_to_qldata_sub_part(destination, missing, 6);
  EXPECT_EQ(test_support::readBytes(destination), before);
  EXPECT_EQ(capture.messages().size(), 1u);
  // A folder is no source either.
  tool.write_to_file_with_binary(destination, dir.str(), true);
  EXPECT_EQ(test_support::readBytes(destination), before);
  // A destination that cannot be created: nothing is made.
  std::string unreachable = dir.file("no/such/folder/part.qldata");
  test_support::writeBytes(dir.file("src"), "abc");
  tool.write_to_file_with_binary(unreachable, dir.file("src"), true);
  tool.txt_to_qldata_sub_part(unreachable, dir.file("src"), 6);
  // Looking at the topmost missing folder proves that no part of the path was created.
  EXPECT_FALSE(std::filesystem::exists(dir.path / "no"));
}

TEST(DataCombineTool, PathAlignMatrixIsAppendedAsTypeNine) {
  test_support::TempDir dir("pathalign");
  const std::string work = dir.str() + "/work";
  std::filesystem::create_directories(work);
  const std::string container = dir.file("job.info.qldata");
  // Plain filler instead of real records; what counts is that these bytes stay unchanged in front
  // of the appended part.
  const std::string head = combineSourceBytes(40);
  test_support::writeBytes(container, head);
  Data_combine_tool tool;
  qlslam_test::QlslamMessageCapture capture;

  // No matrix file: the container and the work folder stay as they are.
  tool.encode_pathalign_result_mat_to_qldata(container, dir.file("missing.txt"), work);
  EXPECT_EQ(test_support::readBytes(container), head);
  EXPECT_TRUE(std::filesystem::is_empty(work));

  const std::string matrix = dir.file("matrix.txt");
  test_support::writeBytes(matrix, "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
  tool.encode_pathalign_result_mat_to_qldata(container, matrix, work);
  // Repeated slashes inside a path count as one, so this is temp_9.qldata in the work folder.
  const std::string part = work + "//temp_9.qldata";
  ASSERT_TRUE(std::filesystem::exists(part));
  // Four rows of 8 bytes, newline included, make 32, and the header brings the total to 56.
  EXPECT_EQ(pythonRecordHeader(part, matrix), "56 9 32 same");
  EXPECT_EQ(test_support::readBytes(container), head + test_support::readBytes(part));
}

TEST(DataCombineTool, LeftByteLengthAndCopiesOfTheTool) {
  test_support::TempDir dir("left");
  test_support::writeBytes(dir.file("ten"), "0123456789");
  Data_combine_tool tool;
  EXPECT_EQ(tool.return_file_left_byte_len(dir.file("ten"), 0), 10u);
  EXPECT_EQ(tool.return_file_left_byte_len(dir.file("ten"), 4), 6u);
  EXPECT_EQ(tool.return_file_left_byte_len(dir.file("ten"), 10), 0u);
  // A start beyond the end must give 0, where an unsigned 10 - 11 would wrap round to a huge
  // length.
  EXPECT_EQ(tool.return_file_left_byte_len(dir.file("ten"), 11), 0u);
  EXPECT_EQ(tool.return_file_left_byte_len(dir.file("none"), 0), 0u);
  EXPECT_EQ(tool.ToWstring("路径/ü"), L"路径/ü");

  // Copies have buffers of their own: each works after the others are gone.
  std::string out = dir.file("out");
  {
    Data_combine_tool copy(tool);
    Data_combine_tool assigned;
    assigned = copy;
    copy.write_to_file_with_binary(out, dir.file("ten"), true);
    assigned.write_to_file_with_binary(out, dir.file("ten"), false);
  }
  // The original writes last, when both copies are destroyed and a shared buffer would be gone.
  // The first write replaces and the next two append, which gives the ten digits three times.
  tool.write_to_file_with_binary(out, dir.file("ten"), false);
  EXPECT_EQ(test_support::readBytes(out), "012345678901234567890123456789");
}

TEST(ImuDataSaver, RecordOfTheImuTextEqualsTheTypeTwoPart) {
  test_support::TempDir dir("imu_ü");
  const std::string text = dir.file("post_data.imudata.txt");
  const std::string part = dir.file("temp_2.qldata");
  ql::qlslam_mapper::Imu_data_saver saver;

  test_support::writeBytes(text, "");
  saver.write_imu_part(part, text);
  EXPECT_EQ(pythonRecordHeader(part, text), "24 2 0 same");

  // A second call rewrites the part from empty.
  test_support::writeBytes(text, combineSourceBytes(kMiB + 3));
  // This record of more than 1 MiB is followed by a far shorter one, so bytes left from it would
  // show in the check below.
  saver.write_imu_part(part, text);
  const std::string samples = "1797465600.0 0 0 0 1 0.1 0.2 0.3 0 0 9.8\n";
  test_support::writeBytes(text, samples);
  saver.write_imu_part(part, text);
  EXPECT_EQ(pythonRecordHeader(part, text),
            std::to_string(samples.size() + 24) + " 2 " + std::to_string(samples.size()) + " same");
  Data_combine_tool tool;
  tool.txt_to_qldata_sub_part(dir.file("combined.qldata"), text, 2);
  // Both writers must give identical bytes for type 2, whichever of them made the part.
  EXPECT_TRUE(sameFileBytes(part, dir.file("combined.qldata")));

  EXPECT_EQ(saver.file_length(text), samples.size());
  test_support::writeBytes(dir.file("dst"), "old");
  saver.append_file(dir.file("dst"), text, false);
  EXPECT_EQ(test_support::readBytes(dir.file("dst")), "old" + test_support::readBytes(text));
  saver.append_file(dir.file("dst"), text, true);
  EXPECT_TRUE(sameFileBytes(dir.file("dst"), text));

  // A missing text leaves the part as it was.
  qlslam_test::QlslamMessageCapture capture;
  const std::string kept = test_support::readBytes(part);
  saver.write_imu_part(part, dir.file("missing.txt"));
  // Truncation is asked for here, yet the part keeps its bytes because the source is missing; each
  // of the two calls logs one message.
  saver.append_file(part, dir.file("missing.txt"), true);
  EXPECT_EQ(test_support::readBytes(part), kept);
  EXPECT_EQ(capture.messages().size(), 2u);
}
