// The part files of the registration's work folder: a container made
// through Qldata_pack written for decoding and split into its parts, the RTK
// text read as geodetic points and written back, and the file check.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <string>
#include <unistd.h>

#include "ProjectDecodeFolder.h"
#include "QtMessageCapture.h"
#include "TestApplication.h"
#include "conversion/RtkCoordinateConversionPrivate.h"
#include "coordinates/AlgorithmFileParsing.h"
#include "ktwidgets/OrvikBasicUtil.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "ql_test/RunCommand.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Tra_match_mat_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"

using KT::Widgets::AlgorithmFileParsing;
using KT::Widgets::RtkCoordinateConversionPrivate;

namespace {

// A pack filled by fillContainer is written by encodeQldataForDecoding as decode.qldata, and
// beginParseInfoData splits that file into parts that land in the project's decode folder, even
// when the container lies elsewhere. The five names here come out of every successful split, while
// matrix.txt is added only when the second argument is true. The container tests compare sorted
// folder listings after each step. The tests of the RTK text and of the file check write their own
// small files in the temporary folder and need no container.
const QStringList kFiveParts{QStringLiteral("basetime.txt"), QStringLiteral("rtk.txt"),
                             QStringLiteral("loop_markinfo.txt"), QStringLiteral("slam_status_log.yaml"),
                             QStringLiteral("trajectory_info.txt")};

// Base time, RTK, loop marks, status, trajectory info and match matrix.
void fillContainer(Qldata_pack& pack) {
  // Encoding depends on this part: a later test takes it out again and expects a refusal.
  Basetime_qldata_pack basetime;
  basetime.base_time = 1700000000;
  basetime.dq_basetime_data.push_back({0.1, 1.0, 2.0, 3.0, 0.01, 0.02, 0.03});
  pack.readd_sub_data_by_copy(&basetime);
  Rtk_qldata_pack rtk;
  Rtk_file_cell fix;
  fix.latitude = 0.5;
  fix.longitude = 2.0;
  fix.status = 4;
  rtk.dq_rtk_data.push_back(fix);
  pack.readd_sub_data_by_copy(&rtk);
  Loop_markinfo_qldata_pack loop;
  loop.dq_loop_markinfo_data.push_back({5000.5, 90.25});
  pack.readd_sub_data_by_copy(&loop);
  Slam_status_yaml_qldata_pack status;
  status.node = YAML::Load("post_proc:\n  merged_cloud: true\n");
  pack.readd_sub_data_by_copy(&status);
  Trajectory_info_qldata_pack trajectory;
  trajectory.base_time = 1700000000;
  Trajectory_info_file_cell cell;
  cell.timestamp = 1.5;
  trajectory.dq_trajectory_info_data.push_back(cell);
  pack.readd_sub_data_by_copy(&trajectory);
  // The matrix is in every container made here, so a split without matrix.txt comes from the flag
  // and not from lacking data.
  Tra_match_mat_qldata_pack matrix;
  matrix.rt_matrix.setIdentity();
  pack.readd_sub_data_by_copy(&matrix);
}

// Lists plain files only: folders and names starting with a dot are left out, and a missing folder
// gives an empty list. Sorting makes the result comparable with the expected lists, which are
// sorted the same way.
QStringList filesIn(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Files);
  names.sort();
  return names;
}

// Bytes go out unchanged, so "\r\n" stays as written. A failed open ends only this helper; the
// calling test goes on.
void writeText(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// The marker text keeps a file that cannot be opened apart from an empty one.
QByteArray readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// A temporary and application-data folder of the test's own, so the decode
// folder is private, and a project stamp.
class RtkWorkFolderParts : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensureTestApplication(); }
  void SetUp() override {
    ASSERT_TRUE(project_.valid()) << project_.decode.toStdString();
    decode_ = project_.decode;
  }
  // Leaves decode.qldata in place so that the same container can be split again.
  void removeParts() {
    for (const QString& name : filesIn(decode_))
      if (name != QLatin1String("decode.qldata")) QFile::remove(decode_ + QLatin1Char('/') + name);
  }

  QtMessageCapture messages_;
  ProjectDecodeFolder project_;
  // Refers into project_, which therefore has to be declared before it.
  QTemporaryDir& temp_ = project_.temp;
  QString decode_;
  RtkCoordinateConversionPrivate parts_;
};

}  // namespace

TEST_F(RtkWorkFolderParts, TheContainerIsWrittenOverStaleFilesAndSplitIntoItsParts) {
  Qldata_pack pack;
  fillContainer(pack);
  // Both files must be gone after encoding. A leftover old.qldata would put two containers in the
  // folder, and the split accepts a folder with one only.
  writeText(decode_ + QStringLiteral("/rtk.txt"), "stale\n");
  writeText(decode_ + QStringLiteral("/old.qldata"), "stale\n");
  ASSERT_TRUE(RtkCoordinateConversionPrivate::encodeQldataForDecoding(&pack, decode_));
  EXPECT_EQ(filesIn(decode_), QStringList{QStringLiteral("decode.qldata")});

  QStringList withoutMatrix = kFiveParts + QStringList{QStringLiteral("decode.qldata")};
  // Appending a name breaks the order, so each list is sorted again before it is compared with
  // filesIn.
  withoutMatrix.sort();
  QStringList withMatrix = withoutMatrix + QStringList{QStringLiteral("matrix.txt")};
  withMatrix.sort();
  ASSERT_TRUE(AlgorithmFileParsing::beginParseInfoData(decode_, false));
  EXPECT_EQ(filesIn(decode_), withoutMatrix);
  EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("decode begin!")));
  EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("decode endl!")));
  EXPECT_TRUE(parts_.hasAllFiles(decode_, kFiveParts));
  removeParts();
  // Here the path names the container itself instead of its folder; the true adds matrix.txt to
  // the parts.
  ASSERT_TRUE(AlgorithmFileParsing::beginParseInfoData(decode_ + QStringLiteral("/decode.qldata"), true));
  EXPECT_EQ(filesIn(decode_), withMatrix);

  // A container file whose name does not end in ".qldata" is decoded too.
  removeParts();
  const QString other = temp_.filePath(QStringLiteral("container.bin"));
  ASSERT_TRUE(QFile::copy(decode_ + QStringLiteral("/decode.qldata"), other));
  // The container now lies outside the decode folder, yet its parts appear there. The removal
  // above also deleted matrix.txt, so its absence afterwards is due to the false.
  ASSERT_TRUE(AlgorithmFileParsing::beginParseInfoData(other, false));
  EXPECT_EQ(filesIn(decode_), withoutMatrix);
}

TEST_F(RtkWorkFolderParts, OnlyAFolderWithOneContainerIsSplit) {
  Qldata_pack pack;
  fillContainer(pack);
  const QString two = temp_.filePath(QStringLiteral("two"));
  ASSERT_TRUE(QDir().mkpath(two));
  ASSERT_TRUE(RtkCoordinateConversionPrivate::encodeQldataForDecoding(&pack, two));
  // The second container is a valid copy, so the refusal can only come from the count, which the
  // message reports as 2.
  ASSERT_TRUE(QFile::copy(two + QStringLiteral("/decode.qldata"), two + QStringLiteral("/second.qldata")));
  EXPECT_FALSE(AlgorithmFileParsing::beginParseInfoData(two, true));
  EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("qldata file Num is: 2")));
  // The refusal comes before any part is written.
  EXPECT_TRUE(filesIn(decode_).isEmpty());

  const QString missing = temp_.filePath(QStringLiteral("missing"));
  EXPECT_FALSE(AlgorithmFileParsing::beginParseInfoData(missing, true));
  EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("infodataPath failed: ") + missing));
  EXPECT_TRUE(filesIn(decode_).isEmpty());
}

TEST_F(RtkWorkFolderParts, EncodingRefusesAnEmptyFolderAndNeedsABaseTime) {
  // The empty text would have meant the root; here the current folder is a
  // scratch one whose sentinel shows that nothing was deleted anywhere near.
  const QString scratch = temp_.filePath(QStringLiteral("current"));
  ASSERT_TRUE(QDir().mkpath(scratch));
  writeText(scratch + QStringLiteral("/sentinel.txt"), "keep\n");
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(scratch));
  Qldata_pack pack;
  fillContainer(pack);
  // EXPECT rather than ASSERT, so that a failure still reaches the line restoring the current
  // folder. Otherwise later tests would run inside a temporary folder that is about to be deleted.
  EXPECT_FALSE(RtkCoordinateConversionPrivate::encodeQldataForDecoding(&pack, QString()));
  QDir::setCurrent(previous);
  EXPECT_EQ(filesIn(scratch), QStringList{QStringLiteral("sentinel.txt")});

  EXPECT_FALSE(RtkCoordinateConversionPrivate::encodeQldataForDecoding(nullptr, decode_));
  Qldata_pack noBaseTime;
  fillContainer(noBaseTime);
  noBaseTime.remove_sub_data_by_type(QLDATA_BASETIME);
  EXPECT_FALSE(RtkCoordinateConversionPrivate::encodeQldataForDecoding(&noBaseTime, decode_));
  // Neither the null pack nor the one without a base time may leave a container behind.
  EXPECT_FALSE(QFileInfo::exists(decode_ + QStringLiteral("/decode.qldata")));
}

TEST_F(RtkWorkFolderParts, RtkLinesGiveGeodeticPoints) {
  // Degrees per radian, 180 / pi: the text holds radians and the points hold degrees.
  constexpr double k = 57.29577951308232;
  struct Case {
    const char* line;
    bool point;
    double longitude, latitude, height;
  };
  // Counting fields from 0, field 4 is the latitude, field 5 the longitude, and the height is the
  // sum of fields 6 and 10. The first line gives 0.5 rad = 28.65 degrees, 2.0 rad = 114.59 degrees
  // and 30.25 + 1.75 = 32.0. Eleven fields are the least a line needs.
  const Case cases[] = {
      {"10.5 1 2 3 0.5 2.0 30.25 4 1 0 1.75", true, 2.0 * k, 0.5 * k, 32.0},
      {"10.5  1 2   3 0.5 2.0 30.25 4 1 0 1.75 9 9", true, 2.0 * k, 0.5 * k, 32.0},  // extra blanks, extra fields
      {"10.5 1 2 3 0.5 2.0 30.25 4 1 0", false, 0, 0, 0},                            // ten parts
      {"10.5 1 2 3 x 2.0 30.25 4 1 0 1.75", false, 0, 0, 0},                         // no number
      {"", false, 0, 0, 0},
  };
  QByteArray text;
  for (const Case& c : cases) text += QByteArray(c.line) + "\r\n";
  const QString path = temp_.filePath(QStringLiteral("rtk.txt"));
  writeText(path, text);
  const std::vector<BLHCoordinate> points = parts_.convertRTKdataToCoordinateFormat(path);
  // Counts the accepted lines only, because a skipped line leaves no gap among the points: case i
  // and point i need not belong together.
  std::size_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A skipped line is logged with its text.
    const QString logged = (QStringLiteral("rtkText vonvert error ") + QString::fromLatin1(c.line)).trimmed();
    // Exactly one message is expected per skipped line. For the empty line that is the bare
    // prefix, so the line break at the end of the file must not count as one more empty line.
    int lines = 0;
    for (const QtMessageCapture::Message& m : QtMessageCapture::all())
      lines += m.type == QtCriticalMsg && m.text.trimmed() == logged;
    EXPECT_EQ(lines, c.point ? 0 : 1);
    if (!c.point) continue;
    // Stops the test before points is read past its end.
    ASSERT_LT(next, points.size());
    EXPECT_DOUBLE_EQ(points[next].longitude, c.longitude);
    EXPECT_DOUBLE_EQ(points[next].latitude, c.latitude);
    EXPECT_DOUBLE_EQ(points[next].height, c.height);
    ++next;
  }
  EXPECT_EQ(points.size(), next);
  EXPECT_TRUE(parts_.convertRTKdataToCoordinateFormat(temp_.filePath(QStringLiteral("none.txt"))).empty());
}

TEST_F(RtkWorkFolderParts, ConvertedPointsReplaceFieldsOneToThree) {
  const QString path = temp_.filePath(QStringLiteral("rtk.txt"));
  writeText(path, "a b c d e\r\na b\n\n  t  1 2 3 4 5  \n");
  // One point is used up per line, even where the line cannot take it. The second line has room
  // for the east value only, and the empty third line swallows {9, 9, 9}, so the last line gets
  // the fourth point.
  const std::vector<ENUCoordinate> points{{1.5, 2, 3}, {1.5, 2, 3}, {9, 9, 9}, {500000.123456789012, -0.1, 1e-7}};
  ASSERT_TRUE(parts_.writeConvertedCoordinates(path, points));
  // Runs of blanks shrink to one and the carriage return disappears. Numbers carry at most 15
  // significant digits, so 500000.123456789012 becomes 500000.123456789 and 1e-7 becomes 1e-07.
  EXPECT_EQ(readText(path), QByteArray("a 1.5 2 3 e\na 1.5\n\nt 500000.123456789 -0.1 1e-07 4 5\n"));

  // More lines than points: false, and the file byte-equal.
  const QString copy = temp_.filePath(QStringLiteral("before.txt"));
  ASSERT_TRUE(QFile::copy(path, copy));
  // Four lines against one point. The count must be settled before the file is touched, since a
  // partly rewritten file would mix both kinds of coordinates.
  EXPECT_FALSE(parts_.writeConvertedCoordinates(path, {{1, 2, 3}}));
  EXPECT_EQ(ql_test::runCommand({"cmp", path.toStdString(), copy.toStdString()}).exitCode, 0);
  // A missing file is not made.
  const QString missing = temp_.filePath(QStringLiteral("missing.txt"));
  EXPECT_FALSE(parts_.writeConvertedCoordinates(missing, points));
  EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(RtkWorkFolderParts, AllFilesMeansEveryNameAmongThePlainFiles) {
  const QString empty = temp_.filePath(QStringLiteral("empty"));
  const QString full = temp_.filePath(QStringLiteral("full"));
  ASSERT_TRUE(QDir().mkpath(empty));
  ASSERT_TRUE(QDir().mkpath(full + QStringLiteral("/basetime.txt")));  // a folder, not a file
  // The capitals matter: asking for "rtk.txt" must fail, also where the match is made against a
  // listing.
  writeText(full + QStringLiteral("/RTK.txt"), "x");
  writeText(full + QStringLiteral("/slam_status_log.yaml"), "x");
  writeText(full + QStringLiteral("/.hidden.txt"), "x");
  struct Case {
    QString folder;
    QStringList names;
    bool result;
  };
  // An empty list of names succeeds only if the folder holds at least one plain file, hence false
  // for the empty folder and true for the full one. Folders and hidden files do not count as
  // present, even when their name is asked for.
  const Case cases[] = {
      {empty, {}, false},
      {full, {}, true},
      {full, {QStringLiteral("slam_status_log.yaml")}, true},
      {full, {QStringLiteral("rtk.txt")}, false},
      {full, {QStringLiteral("basetime.txt")}, false},
      {full, {QStringLiteral(".hidden.txt")}, false},
      {temp_.filePath(QStringLiteral("missing")), {}, false},
      {QString(), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.folder + QLatin1Char(' ') + c.names.join(QLatin1Char(','))).toStdString());
    EXPECT_EQ(parts_.hasAllFiles(c.folder, c.names), c.result);
  }
}
