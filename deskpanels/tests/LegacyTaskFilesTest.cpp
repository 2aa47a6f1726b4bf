// The K7 and legacy task files in the system code page, and the legacy
// check that reads one back.
#include <gtest/gtest.h>

#include <QtCore/QMap>
#include <QtCore/QString>

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "deskpanels/RosMemorySharing.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace {

using KT::Widgets::RosMemorySharing;

// Keys and values are both taken as UTF-8. QMap::insert replaces an existing entry, so if a key is
// listed twice the later value wins.
QMap<QString, QString> legacyMap(std::initializer_list<std::pair<const char*, std::string>> entries) {
  QMap<QString, QString> values;
  for (const auto& [key, value] : entries) values.insert(QString::fromUtf8(key), QString::fromStdString(value));
  return values;
}

// Drops CR bytes wherever they stand, so expected texts can be written with plain \n. The size
// lost by this call is the number of CRs, which the K7 test uses to check the line breaks.
std::string withoutCr(std::string bytes) {
  std::string out;
  for (const char c : bytes)
    if (c != '\r') out += c;
  return out;
}

// The K7 writer renames the three project keys and passes both QLXOrvik keys through unchanged.
// Values are kept as given: the newline ending ProjectTempPath survives as an escape inside a
// quoted scalar, whereas the legacy writer drops the one ending NAME. The product_type line has no
// entry in the map.
TEST(LegacyTaskFiles, K7KeysAsGivenThenItsProductType) {
  test_support::TempDir dir("k7_task");
  std::istringstream unused;
  RosMemorySharing().createK7YamlFiles(legacyMap({{"mapProfilePath", dir.file("k7.yaml")},
                                                  {"ProjectName", "site"},
                                                  {"ProjectSavePath", "D:/proj"},
                                                  {"ProjectTempPath", "D:/proj/temp\n"},
                                                  {"QLXOrvikK7ProfilePath", "/p/profile.yaml"},
                                                  {"QLXOrvikK7QlSlamPath", "/p/rec.qlxslam"}}),
                                       unused);
  const std::string bytes = test_support::readBytes(dir.file("k7.yaml"));
  EXPECT_EQ(withoutCr(bytes),
            "project_name: site\nproject_savePath: D:/proj\nproject_tempPath: \"D:/proj/temp\\n\"\n"
            "QLXOrvikK7ProfilePath: /p/profile.yaml\nQLXOrvikK7QlSlamPath: /p/rec.qlxslam\nproduct_type: 0");
  // Six keys with no break after the last one give five line breaks, hence five CR bytes.
  EXPECT_EQ(bytes.size(), withoutCr(bytes).size() + 5);  // every line break is CR LF
}

// Covers how the legacy writer converts values, which keys it fixes itself, and what its reader
// rejects. The three parts share one mapconfig.yaml, each rewriting it before checking it.
TEST(LegacyTaskFiles, LegacyKeysFixedValuesAndNumbers) {
  test_support::TempDir dir("legacy_task");
  std::istringstream unused;
  // The odd values each exercise a conversion. NAME loses its newline, SAVE and TEMPPATH each gain
  // a slash even where one is present (giving temp//), 12.345 comes out as 12.3450003 and the
  // non-numeric "x" as 0. Flags of "1" become true, and ControlFilePath, absent here, is written
  // as an empty string.
  const auto base = legacyMap({{"YAMLPATH", dir.file("mapconfig.yaml")},
                               {"NAME", "site\n"},
                               {"SAVE", "/data/site"},
                               {"TEMPPATH", "/data/site/temp/"},
                               {"MappingScopeMin", "12.345"},
                               {"MappingScopeMax", "x"},
                               {"SIZE", "1200"},
                               {"qlslamYAML", "/data/site/qlslam.yaml"},
                               {"Correction", ""},
                               {"gpsEnableFlag", "1"},
                               {"ControlEnableFlag", "1"}});
  RosMemorySharing().createYamlFiles(base, unused);
  const std::string expected =
      "project_name: site\nproject_savePath: /data/site/\nslam_mode: 2\nignore_startTime: 0\nignore_endTime: 0\n"
      "reconstruction_scope_min: 12.3450003\nreconstruction_scope_max: 0\nqlslam_filename: qlSlamTempFile\n"
      "total_pcdNum: 1200\nproject_tempPath: /data/site/temp//\nqlslamfilepath: /data/site/qlslam.yaml\n"
      "correctionfilepath: \"\"\ngpsEnableFlag: true\nControlEnableFlag: true\nControlFilePath: \"\"";
  EXPECT_EQ(withoutCr(test_support::readBytes(dir.file("mapconfig.yaml"))), expected);

  // The fixed keys ignore the map; an empty SIZE counts 0.
  auto more = base;
  for (const char* key : {"MODE", "START", "END", "FILENAME"}) more.insert(key, "7");
  more.insert("SIZE", "");
  RosMemorySharing().createYamlFiles(more, unused);
  std::string with_zero = expected;
  // The text "total_pcdNum: 1200" is 18 characters long, so exactly that entry is swapped and the
  // rest of the expectation stays the same.
  with_zero.replace(with_zero.find("total_pcdNum: 1200"), 18, "total_pcdNum: 0");
  EXPECT_EQ(withoutCr(test_support::readBytes(dir.file("mapconfig.yaml"))), with_zero);

  // The check reads the file back; a folder without its separator, or a key
  // of the wrong kind, throws.
  RosMemorySharing().createYamlFiles(base, unused);
  EXPECT_NO_THROW(RosMemorySharing().slamGetyamlData(dir.str() + "/"));
  // Without the slash the folder and file name run together into a path that does not exist.
  EXPECT_THROW(RosMemorySharing().slamGetyamlData(dir.str()), YAML::Exception);
  // The offset is found in `expected` but applied to the bytes read from the file. That holds only
  // because the file was just rewritten from `base`, whose CR-free text was shown equal to
  // `expected`. The read finishes before writeBytes starts, so reusing the same path is fine.
  test_support::writeBytes(dir.file("mapconfig.yaml"),
                           withoutCr(test_support::readBytes(dir.file("mapconfig.yaml")))
                               .replace(expected.find("slam_mode: 2"), 12, "slam_mode: true"));
  EXPECT_THROW(RosMemorySharing().slamGetyamlData(dir.str() + "/"), YAML::Exception);
}

// A Chinese project name: UTF-8 bytes by default, GBK bytes when the system
// code page is 936 (as iconv writes them).
TEST(LegacyTaskFiles, NamesAreWrittenInTheSystemCodePage) {
  test_support::TempDir dir("legacy_codepage");
  std::istringstream unused;
  const std::string name = "\xE6\xB5\x8B\xE8\xAF\x95";  // two CJK characters in UTF-8
  // Writing to stdout.buffer sends the raw encoded bytes, so Python's own output encoding plays no
  // part.
  const std::string gbk = ql_test::runPythonCode("import sys; sys.stdout.buffer.write(sys.argv[1].encode('gbk'))", {name}).out;
  // Two characters at two bytes each. Stopping here keeps a failed Python run, with empty output,
  // from becoming the expected value.
  ASSERT_EQ(gbk.size(), 4u);
  for (const char* page : {"", "936"}) {
    SCOPED_TRACE(page);
    // The variable belongs to the whole process, so it is set for one round and removed straight
    // after both files are written.
    if (*page) ::setenv("QLX_SYSTEM_CODE_PAGE", page, 1);
    RosMemorySharing().createYamlFiles(legacyMap({{"YAMLPATH", dir.file("mapconfig.yaml")}, {"NAME", name}}), unused);
    RosMemorySharing().createK7YamlFiles(legacyMap({{"mapProfilePath", dir.file("k7.yaml")}, {"ProjectName", name}}),
                                         unused);
    ::unsetenv("QLX_SYSTEM_CODE_PAGE");
    const std::string expected = "project_name: " + std::string(*page ? gbk : name) + "\r\n";
    // rfind with position 0 can match only at the start, so a result of 0 means the file begins
    // with the name line. The raw bytes are compared here, CR included.
    EXPECT_EQ(test_support::readBytes(dir.file("mapconfig.yaml")).rfind(expected, 0), 0u);
    EXPECT_EQ(test_support::readBytes(dir.file("k7.yaml")).rfind(expected, 0), 0u);
  }
  // The name arrives as $0 of the shell script, so the shell does not parse its bytes, and printf
  // '%s' adds no newline that would spoil the comparison.
  const std::string iconv = ql_test::runCommand({"sh", "-c", "printf '%s' \"$0\" | iconv -f UTF-8 -t GBK", name}).out;
  EXPECT_EQ(iconv, gbk);
}

}  // namespace
