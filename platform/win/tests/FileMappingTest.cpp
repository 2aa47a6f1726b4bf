#include "platform_win/FileMapping.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ql_test/RecordingTestSupport.h"

namespace filemapping_test {

namespace pw = ql::platform::win;

// The view holds the file's bytes; unmapping and closing leave both empty.
TEST(FileMapping, MapsTheWholeFileReadOnly) {
  test_support::TempDir dir("file_mapping");
  const std::string bytes("header\nbody\0with nul", 20);
  test_support::writeBytes(dir.file("f.bin"), bytes);
  pw::ReadOnlyFile file = pw::openReadOnlyFile(dir.path / "f.bin");
  ASSERT_TRUE(file);
  pw::ReadOnlyFileView view = pw::mapReadOnlyView(file);
  ASSERT_TRUE(view);
  EXPECT_EQ(std::string(view.data, view.size), bytes);
  pw::unmapReadOnlyView(view);
  EXPECT_FALSE(view);
  pw::closeReadOnlyFile(file);
  EXPECT_FALSE(file);
}

// A missing file and a folder do not open; an empty file opens but gives no
// view; a closed file maps nothing.
TEST(FileMapping, FailuresGiveEmptyHandles) {
  test_support::TempDir dir("file_mapping_fail");
  EXPECT_FALSE(pw::openReadOnlyFile(dir.path / "missing"));
  EXPECT_FALSE(pw::openReadOnlyFile(dir.path));
  test_support::writeBytes(dir.file("empty"), "");
  pw::ReadOnlyFile empty = pw::openReadOnlyFile(dir.path / "empty");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(pw::mapReadOnlyView(empty));
  pw::closeReadOnlyFile(empty);
  EXPECT_FALSE(pw::mapReadOnlyView(empty));
}

// A name with non-ASCII characters opens through its UTF-8 path.
TEST(FileMapping, OpensNonAsciiNames) {
  test_support::TempDir dir("file_mapping_utf8");
  const std::filesystem::path p = dir.path / std::filesystem::u8path(u8"帧 é.pcd");
  test_support::writeBytes(p.string(), "xyz");
  pw::ReadOnlyFile file = pw::openReadOnlyFile(p);
  ASSERT_TRUE(file);
  pw::ReadOnlyFileView view = pw::mapReadOnlyView(file);
  ASSERT_TRUE(view);
  EXPECT_EQ(std::string(view.data, view.size), "xyz");
  pw::unmapReadOnlyView(view);
  pw::closeReadOnlyFile(file);
}

}  // namespace filemapping_test
