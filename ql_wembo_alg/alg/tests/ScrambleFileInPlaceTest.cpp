// The in-place scramble of the run's result texts: its byte pattern, that it
// undoes itself, that the container library reads its files (and the other
// way round), and that a failed rewrite leaves the file as it was.
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "SlamJobTestSupport.h"
#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_codec.h"
#include "run/scramble_file_in_place.h"
#include "run/slam_job.h"

namespace fs = std::filesystem;
using input_test::ScratchDir;
using slam_job_test::read_file;
using slam_job_test::write_text;

namespace {

// Byte i XOR key byte (i mod 2).
std::string scrambled(std::string text) {
  // Builds the expected bytes apart from the function under test, sharing only the key. The key
  // index follows the offset in the whole text, so it must not restart at a piece boundary.
  const auto key = ql::common::scrambleKeyBytes();
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ key[i % 2]);
  return text;
}

// Passes the same path as input and output, so the container library also rewrites the file in
// place.
bool codec_scramble(const std::string& path) {
  Qldata_codec codec;
  const std::wstring wide = ql::common::utf8ToWide(path);
  return codec.encrypt_decrypt_file(wide, wide);
}

// Names in the folder other than the given file: leftovers of a rewrite.
std::size_t other_entries(const ScratchDir& dir, const std::string& file) {
  // Folders and links count too. An empty file name matches no entry, so passing "" counts
  // everything in the folder.
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().u8string() != file) ++n;
  return n;
}

}  // namespace

TEST(ScrambleFileInPlace, CombinesEveryByteWithTheTwoKeyBytesAndUndoesItself) {
  const auto key = ql::common::scrambleKeyBytes();
  ASSERT_EQ(key.size(), 2u);
  ASSERT_NE(key[0], key[1]) << "the pattern below needs two different key bytes";
  ScratchDir dir;
  const std::string big(3 * 1024 * 1024 / 2 + 3, 'q');  // crosses the 1 MiB piece, odd length
  // The explicit length 3 is needed because the literal starts with a NUL, at which the plain
  // constructor would stop and give an empty string.
  const std::string cases[] = {"", "A", "AB", "line one\nline two\r\n", std::string("\0\xff\x01", 3), big};
  for (const std::string& plain : cases) {
    SCOPED_TRACE(plain.size());
    const std::string path = dir.file("结果.txt");
    write_text(path, plain);
    ASSERT_TRUE(scramble_file_in_place(path, path));
    const std::string once = read_file(path);
    EXPECT_EQ(once, scrambled(plain));
    // Checks one byte directly against the key, without going through the scrambled helper.
    if (plain.size() == 1) EXPECT_EQ(static_cast<unsigned char>(once[0]), static_cast<unsigned char>('A' ^ key[0]));
    // XOR with the same key bytes at the same offsets cancels out, so the second call restores the
    // text.
    ASSERT_TRUE(scramble_file_in_place(path, path));
    EXPECT_EQ(read_file(path), plain);
    EXPECT_EQ(other_entries(dir, "结果.txt"), 0u);
  }
}

TEST(ScrambleFileInPlace, InteroperatesWithTheContainerLibrary) {
  ScratchDir dir;
  std::string plain;
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats. The length
  // goes 5 bytes past 1 MiB.
  for (int i = 0; i < 1024 * 1024 + 5; ++i) plain += static_cast<char>(i * 7 + 3);
  const std::string path = dir.file("log.txt");
  write_text(path, plain);

  ASSERT_TRUE(scramble_file_in_place(path, path));
  // Without this check, two calls that both did nothing would pass the round trip.
  EXPECT_NE(read_file(path), plain);
  ASSERT_TRUE(codec_scramble(path));
  EXPECT_EQ(read_file(path), plain) << "the container library reads the run's texts";

  ASSERT_TRUE(codec_scramble(path));
  ASSERT_TRUE(scramble_file_in_place(path, path));
  EXPECT_EQ(read_file(path), plain) << "and the run reads the container library's files";
}

TEST(ScrambleFileInPlace, WritesToAnotherDestinationLeavingTheSource) {
  ScratchDir dir;
  const std::string source = dir.file("plain.txt");
  const std::string destination = dir.file("scrambled.txt");
  write_text(source, "result text");
  // Longer than the new text, so leftover bytes would show if the destination were overwritten
  // without being cut to the new length.
  write_text(destination, "a much longer previous content of the destination");
  // The destination comes first, the source second.
  ASSERT_TRUE(scramble_file_in_place(destination, source));
  EXPECT_EQ(read_file(source), "result text");
  EXPECT_EQ(read_file(destination), scrambled("result text"));
}

TEST(ScrambleFileInPlace, MissingFileGivesFalseAndCreatesNothing) {
  ScratchDir dir;
  const std::string path = dir.file("missing.txt");
  EXPECT_FALSE(scramble_file_in_place(path, path));
  EXPECT_FALSE(scramble_file_in_place(dir.file("out.txt"), path));
  EXPECT_EQ(other_entries(dir, ""), 0u);
}

TEST(ScrambleFileInPlace, FileSystemErrorsNameTheOperation) {
  ScratchDir dir;
  fs::create_symlink("loop", dir.path() / "loop");  // resolving it fails: not a "not found"
  fs::create_directories(dir.path() / "folder");
  // The folder does exist, so it gets past the existence check and fails when its size is asked
  // for. Both cases throw, unlike a missing file, which gives false.
  const struct {
    std::string path;
    const char* operation;
  } cases[] = {{dir.file("loop"), "exists"}, {dir.file("folder"), "file_size"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    try {
      scramble_file_in_place(c.path, c.path);
      ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.operation), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
}

// A rewrite that cannot be written in full (here: the process may write no
// file beyond 1 MiB) reports false and leaves the plain file whole.
TEST(ScrambleFileInPlace, FailedWriteLeavesTheFileWhole) {
  ScratchDir dir;
  const std::string path = dir.file("log.txt");
  // Written before the limit is lowered, because at 2 MiB + 1 byte it is itself beyond the 1 MiB
  // allowed later.
  const std::string plain(2 * 1024 * 1024 + 1, 'p');
  write_text(path, plain);

  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limited = previous;
  // Only the soft limit drops; the hard limit stays, so the process may raise the soft one again
  // without privileges.
  limited.rlim_cur = 1024 * 1024;
  // By default SIGXFSZ ends the process. Ignored, it lets the oversized write fail with an error
  // that the function can report.
  auto* const previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The result is kept and checked only after limit and handler are restored, so a failing check
  // does not leave later tests under the limit.
  const bool result = scramble_file_in_place(path, path);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_FALSE(result);
  EXPECT_EQ(read_file(path), plain);
  EXPECT_EQ(other_entries(dir, "log.txt"), 0u) << "no temporary file is left";
}

TEST(ScrambleRunTexts, ScramblesTheThreeTextsAndSkipsWhatIsMissing) {
  ScratchDir dir;
  // The trailing slash matters, as file names are appended to this string directly.
  const std::string log_dir = dir.file("site1") + "/";
  fs::create_directories(fs::u8path(log_dir));
  write_text(log_dir + "lidar_frame_info.txt", "frame info");
  write_text(log_dir + "wembo_refine_log.txt", "log text");
  write_text(log_dir + "other.txt", "not a result");
  // A folder under the name of a result text makes that one entry fail; the other two must still
  // be scrambled and nothing may be thrown.
  fs::create_directories(fs::u8path(log_dir + "match_result.txt"));  // cannot be scrambled

  EXPECT_NO_THROW(scramble_run_texts(log_dir));
  EXPECT_EQ(read_file(log_dir + "lidar_frame_info.txt"), scrambled("frame info"));
  EXPECT_EQ(read_file(log_dir + "wembo_refine_log.txt"), scrambled("log text"));
  EXPECT_EQ(read_file(log_dir + "other.txt"), "not a result");

  fs::remove(fs::u8path(log_dir + "match_result.txt"));
  EXPECT_NO_THROW(scramble_run_texts(log_dir));
  // A second call turns the texts back to plain, so a run must scramble them an odd number of
  // times, normally once.
  EXPECT_EQ(read_file(log_dir + "lidar_frame_info.txt"), "frame info");
  EXPECT_FALSE(fs::exists(fs::u8path(log_dir + "match_result.txt"))) << "a missing text is not created";
}
