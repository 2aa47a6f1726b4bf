/*
 * Checks how a camera file's metadata sidecar becomes text pieces, a lens record of forty fields
 * and a list of frame intervals, and how wide text is converted to the system code page. The
 * helpers write a sidecar into a temporary folder and build valid piece lists that single cases
 * then spoil. The record is flattened back into a list, so that piece k can be compared with field
 * k. Tests that read timestamps capture standard output, because that call prints the offset text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZeroInitMatchRecord.h"
#include "common/Utf8Path.h"
#include "ins_metadata/MetaSidecar.h"
#include "platform_win/CodePage.h"
#include "ql_cloudtint/Insv2Mp4.h"
#include "ql_test/RecordingTestSupport.h"

using namespace cloudtint;

namespace {

using Fields = std::vector<std::string>;

// Every field of the record in offset-text order, as doubles.
std::vector<double> fieldsInOrder(const cameraIntrinsics& c) {
  // The layout is head at 0, the first lens at 1 to 16, its integers at 17 to 19, the second lens
  // at 20 to 35 and its integers at 36 to 39.
  std::vector<double> v = {double(c.head)};
  for (const cameraLensBlock* lens : {&c.lens0, &c.lens1}) {
    const cameraLensBlock& l = *lens;
    const std::vector<double> block = {l.xi, l.fx, l.fy, l.cx, l.cy, l.aux[0], l.aux[1], l.aux[2],
                                       l.aux[3], l.aux[4], l.aux[5], l.k1, l.k2, l.k3, l.p1, l.p2};
    v.insert(v.end(), block.begin(), block.end());
    // The first lens's integers sit between the two lens blocks, so they are added inside the
    // loop.
    if (lens == &c.lens0) {
      for (const std::int32_t i : c.lens0Ints) v.push_back(i);
    }
  }
  for (const std::int32_t i : c.lens1Ints) v.push_back(i);
  return v;
}

bool isIntegerField(std::size_t k) { return k == 0 || (k >= 17 && k <= 19) || k >= 36; }

// Forty valid pieces: position k holds k (integer fields) or k + 0.25.
Fields validFields() {
  // Each position gets its own value, so swapped fields show up: piece 1 is "1.25", piece 17 is
  // "17", piece 20 is "20.25". A quarter is exact in binary, which allows comparison with ==.
  Fields f;
  for (std::size_t k = 0; k < 40; ++k) f.push_back(isIntegerField(k) ? std::to_string(k) : std::to_string(k) + ".25");
  return f;
}

std::string join(const Fields& fields) {
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "_" : "") + fields[i];
  return text;
}

// The members are initialized in declaration order and each needs the one before it: the folder,
// then the path in it, then the wide form. They must stay in this order.
struct CameraFile {
  test_support::TempDir dir{"camera_file"};
  std::string path = dir.file("VID_0001_00_001.insv");
  std::wstring wide = ql::common::utf8ToWide(path);
  explicit CameraFile(const ins_metadata::MetaSidecar& meta) { EXPECT_TRUE(ins_metadata::WriteMetaSidecar(path, meta)); }
  CameraFile() = default;  // no sidecar
};

}  // namespace

TEST(CameraFileMetadata, OffsetTextIsCutAtEveryUnderscore) {
  struct Case {
    std::string text;
    Fields expected;
  };
  // An empty piece is kept at the start or in the middle, but nothing follows a final underscore:
  // "a__" gives "a" and an empty piece, "_" gives one empty piece, and an empty text gives none.
  const Case cases[] = {
      {"a_b_", {"a", "b"}},
      {"_a", {"", "a"}},
      {"a__b", {"a", "", "b"}},
      {"a", {"a"}},
      {"", {}},
      {"a__", {"a", ""}},
      {"_", {""}},
      {"1.5_ -2_x", {"1.5", " -2", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset text \"" + c.text + "\"");
    CameraFile file({c.text, 0, {}});
    EXPECT_EQ(Insv2Mp4::parsingInsvFile(file.wide), c.expected);
  }
}

TEST(CameraFileMetadata, FortyFirstPiecesFillTheRecordInOrder) {
  Fields fields = validFields();
  // Most of these extras would raise an error if they were parsed, so a clean result shows that
  // reading stops at forty. The last one is not empty, so the cut text still yields all 45 pieces.
  for (const char* extra : {"x", "", "1e999", "-", "99"}) fields.push_back(extra);  // never read
  CameraFile file({join(fields), 0, {}});
  const Fields pieces = Insv2Mp4::parsingInsvFile(file.wide);
  ASSERT_EQ(pieces.size(), 45u);
  const std::vector<double> got = fieldsInOrder(Insv2Mp4::getCameraDistort(pieces));
  ASSERT_EQ(got.size(), 40u);
  for (std::size_t k = 0; k < 40; ++k) {
    SCOPED_TRACE("position " + std::to_string(k));
    EXPECT_EQ(got[k], isIntegerField(k) ? double(k) : k + 0.25);
  }
}

TEST(CameraFileMetadata, PiecesAreReadFromTheirStart) {
  struct Case {
    std::size_t position;
    std::string piece;
    double expected;
  };
  // The same text reads differently by field type: "12.5abc" gives 12.5 at position 1 but 12 at
  // position 0, where the integer ends at the point. An incomplete exponent is left unread, so
  // "1e" gives 1.
  const Case cases[] = {
      {1, "12.5abc", 12.5},
      {0, "12.5abc", 12},
      {17, " \t-7_", -7},
      {39, "+2147483647", INT32_MAX},
      {36, "-2147483648", INT32_MIN},
      {5, "  -.5e1x", -5},
      {6, "+3.", 3},
      {7, "1e", 1},
      {8, "0x1p4", 0},  // decimal notation only
      {9, "-0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("piece \"" + c.piece + "\" at " + std::to_string(c.position));
    Fields fields = validFields();
    fields[c.position] = c.piece;
    // A thrown error is turned into a failure of this case, so the remaining cases still run.
    try {
      EXPECT_EQ(fieldsInOrder(Insv2Mp4::getCameraDistort(fields))[c.position], c.expected);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(CameraFileMetadata, BadPiecesRaiseTheirErrors) {
  enum Error { kInvalid,
               kOutOfRange };
  struct Case {
    std::size_t position;
    std::string piece;
    Error error;
  };
  // A piece that does not start with a number is invalid; one whose number does not fit the field
  // is out of range. 2147483648 is one more than a 32-bit integer holds.
  const Case cases[] = {
      {3, "", kInvalid},
      {0, "", kInvalid},
      {39, "abc", kInvalid},
      {2, ".", kInvalid},
      {4, "-x", kInvalid},
      {18, "+-5", kInvalid},
      {21, "nan", kInvalid},
      {22, "inf", kInvalid},
      {23, "++1", kInvalid},
      {24, "--1", kInvalid},
      {19, "2147483648", kOutOfRange},
      {0, "-2147483649", kOutOfRange},
      {10, "1e-400", kOutOfRange},  // too small for a double
      {20, "1e400", kOutOfRange},
      {35, "-1e400", kOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("piece \"" + c.piece + "\" at " + std::to_string(c.position));
    Fields fields = validFields();
    fields[c.position] = c.piece;
    if (c.error == kInvalid)
      EXPECT_THROW(Insv2Mp4::getCameraDistort(fields), std::invalid_argument);
    else
      EXPECT_THROW(Insv2Mp4::getCameraDistort(fields), std::out_of_range);
  }
}

TEST(CameraFileMetadata, FewerThanFortyPiecesRaiseBeforeReading) {
  // The pieces present are all valid, so only the count can cause the error; 39 is the largest
  // count refused.
  for (const std::size_t count : {0u, 1u, 39u}) {
    SCOPED_TRACE(count);
    Fields fields = validFields();
    fields.resize(count);
    EXPECT_THROW(Insv2Mp4::getCameraDistort(fields), std::invalid_argument);
  }
  // The list of a camera file without metadata.
  CameraFile none;
  EXPECT_THROW(Insv2Mp4::getCameraDistort(Insv2Mp4::parsingInsvFile(none.wide)), std::invalid_argument);
}

// Stamps are in microseconds, so a step of 40000 gives 0.04 s, and n stamps give n - 1 intervals.
// From INT64_MIN to INT64_MAX the difference is 2^64 - 1, which wraps to -1 and gives -1e-6.
TEST(CameraFileMetadata, FrameIntervalsAreStampDifferencesInSeconds) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> stamps;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"steady", {0, 40000, 80000}, {0.04, 0.04}},
      {"going back", {0, 40000, 30000}, {0.04, -0.01}},
      {"one stamp", {123}, {}},
      {"none", {}, {}},
      {"far apart", {INT64_MIN, INT64_MAX}, {-1e-6}},  // the signed 64-bit difference wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraFile file({"1_2", 77, c.stamps});
    // Capturing starts before the call so that the printed offset line can be checked along with
    // the intervals.
    testing::internal::CaptureStdout();
    const std::vector<double> got = Insv2Mp4::getCameraTimestamp(file.wide);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "V3 Offset: 1_2\n");
    EXPECT_EQ(got, c.expected);
  }
}

TEST(CameraFileMetadata, WithoutSidecarResultsAreEmptyAndNothingIsPrinted) {
  CameraFile none;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Insv2Mp4::parsingInsvFile(none.wide).empty());
  EXPECT_TRUE(Insv2Mp4::getCameraTimestamp(none.wide).empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CameraFileMetadata, CameraFileInNonAsciiFolder) {
  test_support::TempDir dir("camera_file_utf8");
  const std::string folder = dir.file("全景 相机");
  // The folder has to exist before the sidecar can be written into it.
  std::filesystem::create_directories(ql::common::pathFromUtf8(folder));
  const std::string path = folder + "/VID.insv";
  ASSERT_TRUE(ins_metadata::WriteMetaSidecar(path, {"5_6", 0, {0, 200000}}));
  const std::wstring wide = ql::common::utf8ToWide(path);
  EXPECT_EQ(Insv2Mp4::parsingInsvFile(wide), (Fields{"5", "6"}));
  testing::internal::CaptureStdout();
  EXPECT_EQ(Insv2Mp4::getCameraTimestamp(wide), std::vector<double>{0.2});
  // Ends the capture begun above; the text itself is not checked here.
  testing::internal::GetCapturedStdout();
}

TEST(CameraFileMetadata, WideTextToSystemCodePage) {
  struct Case {
    const char* name;
    std::wstring text;
    unsigned int codePage;
    std::string expected;
  };
  // Texts with an embedded zero are built with an explicit length, since a plain literal would
  // already stop at the zero. A character that the page lacks becomes a single question mark.
  const Case cases[] = {
      {"empty", L"", ql::platform::win::CP_UTF8, ""},
      {"embedded zero cuts", std::wstring(L"ab\0cd", 5), ql::platform::win::CP_UTF8, "ab"},
      {"leading zero", std::wstring(L"\0x", 2), ql::platform::win::CP_UTF8, ""},
      {"UTF-8 system page", L"D:/数据/a.insv", ql::platform::win::CP_UTF8, "D:/数据/a.insv"},
      {"outside the BMP", L"\U0001F600", ql::platform::win::CP_UTF8, "\xF0\x9F\x98\x80"},
      {"GBK system page", L"数", ql::platform::win::CP_GBK, "\xCA\xFD"},
      {"character GBK lacks", L"a\U0001F600b", ql::platform::win::CP_GBK, "a?b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned int page = c.codePage;
    ql::platform::win::setAnsiCodePageSource([page] { return page; });
    EXPECT_EQ(Insv2Mp4::wstringToString(c.text), c.expected);
  }
  // The source set by the last case returns GBK, so it is replaced here to keep it from reaching
  // later tests.
  ql::platform::win::setAnsiCodePageSource({});
}

TEST(CameraFileMetadata, ZeroInitClearsEveryField) {
  cameraIntrinsics record;
  // Starting from non-zero bytes makes any field that the call leaves untouched show up below.
  std::memset(&record, 0xA5, sizeof record);  // every byte, padding included, non-zero
  cameraIntrinsics& same = zero_init_match_record(record);
  EXPECT_EQ(&same, &record);
  for (const double v : fieldsInOrder(record)) EXPECT_EQ(v, 0.0);
}
