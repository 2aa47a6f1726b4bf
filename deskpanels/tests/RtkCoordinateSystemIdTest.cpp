// getId on a SQLite file made by the sqlite3 program, and the converted
// point files written by Python's struct.
#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>

#include <functional>
#include <string>

#include "QtMessageCapture.h"
#include "TestApplication.h"
#include "conversion/RtkCoordinateConversionPrivate.h"
#include "ql_test/RunCommand.h"

using KT::Widgets::RtkCoordinateConversionPrivate;

namespace {

// Checks the lookup of a coordinate system's id by name and the reading of converted point files.
// Before each of its tests the fixture has the sqlite3 program build a small database and hands
// its path to the conversion object, so the lookup meets a file that Qt did not write. The tests
// then judge both the returned id and the Qt messages captured meanwhile. The point file test
// needs no database: it writes binary files with known values, some cut short, and compares what
// the reader appends.
class RtkCoordinateSystemId : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensureTestApplication(); }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    file_ = dir_.filePath(QStringLiteral("QLXCoordinate.db")).toStdString();
    // Only "Twice" is ambiguous: ids 7 and 9 share the name and differ in district, so a lookup by
    // name alone finds two rows.
    const ql_test::CommandResult made = ql_test::runCommand(
        {"sqlite3", file_,
         "CREATE TABLE coordinate_system(id INTEGER PRIMARY KEY, coordinate_name TEXT, district TEXT, "
         "coordinate_param TEXT);"
         "INSERT INTO coordinate_system VALUES(4, 'Beijing 1954', 'China', '{}');"
         "INSERT INTO coordinate_system VALUES(7, 'Twice', 'China', '{}');"
         "INSERT INTO coordinate_system VALUES(9, 'Twice', 'Gabon', '{}');"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    conversion_.setCoordinateDatabase(QString::fromStdString(file_), true);
  }
  // Counts in a separate process, so the result shows what the file holds and not what the tested
  // connection believes.
  std::string rows() const {
    return ql_test::runCommand({"sqlite3", file_, "SELECT count(*) FROM coordinate_system;"}).out;
  }

  // Members are destroyed in reverse order: conversion_ goes first, then the folder with the
  // database, and the capture last.
  QtMessageCapture messages_;
  QTemporaryDir dir_;
  std::string file_;
  RtkCoordinateConversionPrivate conversion_;
};

// The same text is expected when no row matches, not just for several, as the "Unknown" case
// shows.
const QString kMultiple = QStringLiteral("One coordinate system corresponds to multiple IDs");

}  // namespace

TEST_F(RtkCoordinateSystemId, GivesTheFirstIdAndLogsUnlessExactlyOneRowMatches) {
  struct Case {
    QString name;
    int id;
    bool critical;
  };
  const Case cases[] = {
      {QStringLiteral("Beijing 1954"), 4, false},
      {QStringLiteral("Twice"), 7, true},
      {QStringLiteral("Unknown"), 0, true},
      {QStringLiteral("O'Brien \"x\"; DROP TABLE coordinate_system; --"), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    // Without this, the message left by "Twice" would let "Unknown" pass even if it logged
    // nothing.
    QtMessageCapture::clear();
    // Starts at -1 because 0 is a real answer, so a job that never ran cannot pass for "not
    // found".
    int id = -1;
    // From a pool thread, as the registration job calls it.
    QThreadPool pool;
    // The job writes id by reference; it may be read only after waitForDone.
    pool.start(std::function<void()>([&] { id = conversion_.getId(c.name); }));
    ASSERT_TRUE(pool.waitForDone(60000));
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(QtMessageCapture::contains(kMultiple, QtCriticalMsg), c.critical);
    EXPECT_TRUE(QtMessageCapture::threadWarnings().isEmpty()) << QtMessageCapture::joined().toStdString();
  }
  // Three rows left means the name with the quote and DROP TABLE was treated as a value, not run
  // as SQL.
  EXPECT_EQ(rows(), "3\n");
}

TEST_F(RtkCoordinateSystemId, AClosedDatabaseGivesZero) {
  // The name is in this file with id 4, so the 0 comes from the false flag and not from a missing
  // row.
  conversion_.setCoordinateDatabase(QString::fromStdString(file_), false);
  EXPECT_EQ(conversion_.getId(QStringLiteral("Beijing 1954")), 0);
  EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("Database error: ")));
  // A file that is not there is not made.
  QtMessageCapture::clear();
  const QString missing = dir_.filePath(QStringLiteral("missing.db"));
  conversion_.setCoordinateDatabase(missing, true);
  EXPECT_EQ(conversion_.getId(QStringLiteral("Beijing 1954")), 0);
  EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("Database error: ")));
  // SQLite by default creates a missing file on opening, which the returned 0 alone would not
  // reveal.
  EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(RtkConvertedPointFile, GivesOnlyTheRecordsTheFileHolds) {
  QTemporaryDir dir;
  // count, whole records, extra bytes of the next record (its values 1, 2, ...)
  struct Case {
    const char* name;
    // -1 stands for 4000000000, which does not fit an int; the script swaps it in.
    int count;
    int records;
    int extraBytes;
    std::size_t points;
    bool shortLogged;
  };
  // "cut44" has 64 header bytes, three records of 88 and 44 bytes more, 372 in all. Those 44 bytes
  // still hold the second to fourth doubles, which become east, north and up, so four points
  // result. The 16 bytes of "cut16" end after east, so that record is dropped.
  const Case cases[] = {
      {"empty", 0, 0, 0, 0, false}, {"three", 3, 3, 0, 3, false}, {"cut44", 5, 3, 44, 4, true}, {"cut16", 5, 3, 16, 3, true}, {"huge", -1, 1, 0, 1, true},  // count 4e9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.filePath(QString::fromLatin1(c.name) + ".target.qlxrkt").toStdString();
    const ql_test::CommandResult made = ql_test::runPythonCode(R"(
import struct, sys
path, count, records, extra = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
if count < 0:
    count = 4000000000
data = struct.pack("<III", count, 11, 0) + bytes(52)
for r in range(records + (1 if extra else 0)):
    data += struct.pack("<11d", *[100 * r + v for v in range(1, 12)])
cut = len(data) - ((88 - extra) if extra else 0)
open(path, "wb").write(data[:cut])
)",
                                                               {path, std::to_string(c.count),
                                                                std::to_string(c.records), std::to_string(c.extraBytes)});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    QtMessageCapture messages;
    // The point already there must survive: new ones are expected from index 1 on.
    std::vector<ENUCoordinate> out{{-1.0, -1.0, -1.0}};
    RtkCoordinateConversionPrivate().readConvertedPointFile(path, out);
    ASSERT_EQ(out.size(), 1 + c.points);
    for (std::size_t r = 0; r < c.points; ++r) {
      EXPECT_EQ(out[1 + r].east, 100.0 * r + 2);
      EXPECT_EQ(out[1 + r].north, 100.0 * r + 3);
      EXPECT_EQ(out[1 + r].up, 100.0 * r + 4);
    }
    EXPECT_EQ(QtMessageCapture::contains(QStringLiteral(" of ")), c.shortLogged) << QtMessageCapture::joined().toStdString();
    if (std::string(c.name) == "cut44")
      EXPECT_TRUE(QtMessageCapture::contains(QStringLiteral("holds 4 of 5 records")));
  }
  std::vector<ENUCoordinate> out;
  RtkCoordinateConversionPrivate().readConvertedPointFile(dir.filePath(QStringLiteral("none")).toStdString(), out);
  EXPECT_TRUE(out.empty());
}
