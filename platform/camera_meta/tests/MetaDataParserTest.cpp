/*
 * Checks the parser against real sidecar files in temporary folders. Well-formed sidecars come
 * from WriteMetaSidecar, so the round trip tests writer and reader together, while malformed ones
 * are written as raw text. The tests also pin down when a parser's data changes: a failed Parse
 * empties it, and a sidecar rewritten on disk shows up after the next Parse. The last test covers
 * the writer's own failures.
 */
#include "ins_metadata/MetaDataParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/Utf8Path.h"
#include "ins_metadata/MetaSidecar.h"
#include "ql_test/RecordingTestSupport.h"

using namespace ins_metadata;

namespace {

// Flattens the entries into plain integers, so that they compare directly with a sidecar's list.
std::vector<std::int64_t> stampsOf(const MetaDataParser& parser) {
  std::vector<TimelapsePtsData> entries{{7}};  // replaced, not appended to
  parser.GetTimelapsePtsData(entries);
  std::vector<std::int64_t> stamps;
  for (const TimelapsePtsData& e : entries) stamps.push_back(e.pts);
  return stamps;
}

// Writes the bytes unchecked, which WriteMetaSidecar would not do for text that is no UTF-8. The
// stream is a temporary: it closes at the end of the statement, so the file is complete before a
// parser opens it.
void writeText(const std::string& utf8Path, const std::string& text) {
  std::ofstream(ql::common::pathFromUtf8(utf8Path), std::ios::binary) << text;
}

}  // namespace

TEST(MetaDataParser, ReadsWhatTheSidecarWriterWrote) {
  test_support::TempDir dir("camera_meta");
  // A non-ASCII folder: paths travel as UTF-8.
  const std::filesystem::path folder = dir.path / ql::common::pathFromUtf8("相机 data");
  std::filesystem::create_directories(folder);
  const std::string camera = ql::common::pathToUtf8(folder / "VID_1.insv");
  // The values strain the text format: quotes and a space in the offset need escaping, the stamps
  // include both ends of the 64-bit range, and -3 after 40000 shows that the order is kept and
  // nothing is sorted.
  const MetaSidecar written{"2_-0.5_1e3_x y_\"q\"_",
                            std::numeric_limits<std::int64_t>::min(),
                            {0, 40000, -3, std::numeric_limits<std::int64_t>::max()}};
  ASSERT_TRUE(WriteMetaSidecar(camera, written));
  EXPECT_TRUE(std::filesystem::exists(ql::common::pathFromUtf8(camera + ".meta.yaml")));
  EXPECT_FALSE(std::filesystem::exists(ql::common::pathFromUtf8(camera)));  // only the sidecar is read

  MetaDataParser parser;
  ASSERT_TRUE(parser.Parse(camera));
  EXPECT_EQ(parser.GetV3Offset(), written.v3Offset);
  EXPECT_EQ(parser.GetFirstTimeStamp(), written.firstTimestamp);
  EXPECT_EQ(stampsOf(parser), written.timelapsePtsUs);
}

TEST(MetaDataParser, MissingOrMalformedSidecarFailsAndForgetsEarlierData) {
  test_support::TempDir dir("camera_meta_bad");
  const std::string good = dir.file("good.insv");
  ASSERT_TRUE(WriteMetaSidecar(good, {"1_2", 5, {1, 2}}));
  struct Case {
    const char* name;
    const char* sidecar;  // null: no sidecar at all
  };
  // Each entry spoils a sidecar in one way. 9223372036854775808 is one more than the largest
  // signed 64-bit integer, and [1, x] starts with a valid stamp, so a reader that kept partial
  // results would be caught.
  const Case cases[] = {
      {"no sidecar", nullptr},
      {"not YAML", "v3_offset: [1, 2\n"},
      {"empty file", ""},
      {"top level is a list", "- 1\n- 2\n"},
      {"offset missing", "first_timestamp: 1\ntimelapse_pts_us: []\n"},
      {"offset null", "v3_offset: ~\nfirst_timestamp: 1\ntimelapse_pts_us: []\n"},
      {"offset is a list", "v3_offset: [1]\nfirst_timestamp: 1\ntimelapse_pts_us: []\n"},
      {"offset not UTF-8", "v3_offset: \"1_\x80_2\"\nfirst_timestamp: 1\ntimelapse_pts_us: []\n"},
      {"first stamp missing", "v3_offset: a\ntimelapse_pts_us: []\n"},
      {"first stamp is real", "v3_offset: a\nfirst_timestamp: 1.5\ntimelapse_pts_us: []\n"},
      {"first stamp beyond 64 bits", "v3_offset: a\nfirst_timestamp: 9223372036854775808\ntimelapse_pts_us: []\n"},
      {"stamps missing", "v3_offset: a\nfirst_timestamp: 1\n"},
      {"stamps a scalar", "v3_offset: a\nfirst_timestamp: 1\ntimelapse_pts_us: 5\n"},
      {"stamp not a number", "v3_offset: a\nfirst_timestamp: 1\ntimelapse_pts_us: [1, x]\n"},
      {"stamp a list", "v3_offset: a\nfirst_timestamp: 1\ntimelapse_pts_us: [1, [2]]\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name per case (bad0.insv, bad1.insv, ...) keeps one case from finding the sidecar of
    // another.
    const std::string camera = dir.file("bad" + std::to_string(n++) + ".insv");
    if (c.sidecar) writeText(camera + ".meta.yaml", c.sidecar);
    MetaDataParser parser;
    // Loading good data first makes the empty answers below prove that the failed Parse cleared
    // them; a new parser would give them anyway.
    ASSERT_TRUE(parser.Parse(good));
    EXPECT_FALSE(parser.Parse(camera));
    EXPECT_EQ(parser.GetV3Offset(), "");
    EXPECT_EQ(parser.GetFirstTimeStamp(), 0);
    EXPECT_TRUE(stampsOf(parser).empty());
  }
}

TEST(MetaDataParser, EachParseReadsTheFileAnew) {
  test_support::TempDir dir("camera_meta_fresh");
  const std::string camera = dir.file("a.insv");
  ASSERT_TRUE(WriteMetaSidecar(camera, {"old", 1, {10}}));
  MetaDataParser first;
  ASSERT_TRUE(first.Parse(camera));
  ASSERT_TRUE(WriteMetaSidecar(camera, {"new", 2, {}}));  // replaces the whole sidecar
  MetaDataParser second;
  ASSERT_TRUE(second.Parse(camera));
  EXPECT_EQ(second.GetV3Offset(), "new");
  EXPECT_EQ(second.GetFirstTimeStamp(), 2);
  EXPECT_TRUE(stampsOf(second).empty());
  EXPECT_EQ(first.GetV3Offset(), "old");  // what a parser read stays until it parses again
  ASSERT_TRUE(first.Parse(camera));
  EXPECT_EQ(first.GetV3Offset(), "new");
}

TEST(MetaDataParser, WriterFailsIntoAMissingFolderAndLeavesNoFile) {
  test_support::TempDir dir("camera_meta_write");
  EXPECT_FALSE(WriteMetaSidecar(dir.file("no/such/folder/a.insv"), {"1", 0, {}}));
  // The emitter would write replacement characters for these bytes.
  EXPECT_FALSE(WriteMetaSidecar(dir.file("a.insv"), {"1_\x80\xf1_2", 0, {}}));
  // An empty folder proves more than a missing sidecar: no temporary file and no newly created
  // subfolder stayed behind either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}
