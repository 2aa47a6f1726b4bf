// The surveyed control points: text files, spreadsheets (written by openpyxl
// and viewed by xlsx2csv as independent oracles), the extension and count
// checks, near-duplicates and the distance matrix.
#include "wembo_refine/Control_Point.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RunCommand.h"

using input_test::ScratchDir;

namespace {

// Compares point lists with two tolerances. isApprox scales its 1e-6 by the length of the vectors,
// so against a zero vector, such as the first point in each expected list here, it accepts nothing
// but an exact match; the absolute 1e-6 test covers points at or near zero. The size check ends
// this helper before an index can run past got, but the calling test carries on.
void expectPoints(const std::vector<Eigen::Vector3f>& got, const std::vector<Eigen::Vector3f>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(got[i].isApprox(want[i], 1e-6f) || (got[i] - want[i]).norm() < 1e-6f)
        << i << ": " << got[i].transpose() << " vs " << want[i].transpose();
}

}  // namespace

// Each line of the file is a different separator or defect, and the expected list shows which
// lines survive and how they read.
TEST(ControlPointInputs, TextLinesSplitAtCommasTabsAndBlanks) {
  ScratchDir dir("控制点");
  const std::string path = dir.write("points.txt",
                                     "K1,100.5,200.25,10\r\n"   // comma
                                     "K2 101.5 201.25 11\n"     // blank
                                     "K3, 102.5, 203.25, 12\n"  // comma plus blank
                                     "K4;1;2;3\n"               // one piece: skipped
                                     "K5 7\n"                   // name and one number: skipped
                                     "\n"
                                     "\tK6\t\t104.5  ,205.25,14 extra 9\n"  // runs of separators, extra piece
                                     "K7 x 200.25 10\n");                   // a piece that is no number reads as 0
  Control_Point cp;
  // Every capture has to be closed with GetCapturedStdout before the next one starts, since
  // GoogleTest allows a single stdout capture at a time and aborts on a second.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(cp.loadControlPoints(path, true, false));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cp.status, 0);
  EXPECT_TRUE(cp.enabled);
  // Exact comparison works because 100.5, 200.25 and 10 have exact binary forms.
  EXPECT_EQ(cp.origin, Eigen::Vector3d(100.5, 200.25, 10));
  // The first point read becomes the origin and the rest are stored relative to it. K6 gives 104.5
  // - 100.5 = 4, 205.25 - 200.25 = 5, 14 - 10 = 4; K7 has its x read as 0, hence 0 - 100.5 =
  // -100.5. K4 and K5 leave no entry.
  expectPoints(cp.truth_values, {{0, 0, 0}, {1, 1, 1}, {2, 3, 2}, {4, 5, 4}, {-100.5f, 0, 0}});
  EXPECT_NE(out.find("[WEMBO][INFO] Marks_pose_path: " + path + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[WEMBO][INFO] markpose data done\n"), std::string::npos) << out;
}

TEST(ControlPointInputs, ExtensionAndPointCountDecideStatus) {
  const std::string four = "A 0 0 0\nB 3 4 0\nC 0 0 12\nD 1 1 1\n";
  struct Case {
    const char* what;
    const char* name;
    const char* text;  // nullptr: no file
    bool result;
    int status;
    std::size_t truth_values;
  };
  // Too few points and an unusable file both end in status 2, but three points stay in
  // truth_values while a refused extension leaves it empty. The rows hold pointers into four, so
  // that string must outlive the table.
  const Case cases[] = {
      {"four distinct points", "p.txt", four.c_str(), true, 0, 4},
      {"three points", "p.txt", "A 0 0 0\nB 3 4 0\nC 0 0 12\n", false, 2, 3},
      {"no line with a point", "p.txt", "A;0;0;0\nB 1\n", false, 2, 0},
      {"missing file", "p.txt", nullptr, false, 2, 0},
      {"capital extension", "p.TXT", four.c_str(), false, 2, 0},
      {"old-style workbook", "p.xls", four.c_str(), false, 2, 0},
      {"only dot first: no extension", ".txt", four.c_str(), false, 2, 0},
      {"no extension", "points", four.c_str(), false, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // With a null text only the path is built, so the loader meets a name with no file behind it.
    const std::string path = c.text ? dir.write(c.name, c.text) : dir.file(c.name);
    Control_Point cp;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cp.loadControlPoints(path, true, true), c.result);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cp.status, c.status);
    EXPECT_EQ(cp.truth_values.size(), c.truth_values);
    // Distances exist only after a successful load: the three-point case keeps 3 points but 0
    // rows.
    EXPECT_EQ(cp.truth_distances.size(), c.result ? c.truth_values : 0u);
    // Comparing two booleans checks both directions: the message must appear for the nonexistent
    // file and must not appear when the extension or the count is the reason for refusal.
    EXPECT_EQ(out.find("can not open markinfo_pose file: " + path) != std::string::npos, c.text == nullptr) << out;
  }
}

TEST(ControlPointInputs, FilesWithMorePointsThanASurveyAreRefused) {
  // The distance table takes the square of the point count: a sheet whose
  // used range reaches the last row would ask for terabytes.
  ScratchDir dir;
  // Neighbouring points lie at least 1 m apart in x, so automatic sorting finds no near-duplicates
  // to drop and cannot bring 1001 points back under the limit.
  const auto points = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "P" + std::to_string(i) + "," + std::to_string(i) + ",0," + std::to_string(i % 7) + "\n";
    return text;
  };
  const std::string last_row = dir.file("last_row.xlsx");
  ql_test::PythonOracle oracle;
  // Only row 1 and one cell in row 1048576, the last an xlsx sheet can have, are filled. The used
  // range still spans every row between them, and that is what must trigger the refusal.
  ASSERT_EQ(oracle.run("import openpyxl\n"
                       "wb = openpyxl.Workbook(); ws = wb.active\n"
                       "for c, v in enumerate(['K1', 1.5, 2.5, 3.5]): ws.cell(row=1, column=c + 1, value=v)\n"
                       "ws.cell(row=1048576, column=4, value=9)\n"
                       "wb.save(r'''" +
                       last_row + "''')\n"),
            0)
      << oracle.log();
  struct Case {
    const char* what;
    std::string path;
    bool sorting;
    bool result;
  };
  const Case cases[] = {
      {"as many as allowed", dir.write("max.txt", points(Control_Point::kMaxControlPoints)), false, true},
      {"one more", dir.write("more.txt", points(Control_Point::kMaxControlPoints + 1)), false, false},
      {"one more, sorted", dir.write("more_sorted.txt", points(Control_Point::kMaxControlPoints + 1)), true, false},
      {"sheet to the last row", last_row, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Control_Point cp;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cp.loadControlPoints(c.path, true, c.sorting), c.result);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cp.status, c.result ? 0 : 2);
    // Going over the limit leaves no points at all, unlike a file with too few, which keeps what
    // it read.
    EXPECT_EQ(cp.truth_values.size(), c.result ? static_cast<std::size_t>(Control_Point::kMaxControlPoints) : 0u);
    // The searched text spells out 1000 while the cases use kMaxControlPoints, so a change of the
    // limit has to be carried into this string too.
    EXPECT_EQ(out.find("holds more than 1000 points, not used") != std::string::npos, !c.result) << out;
  }
}

TEST(ControlPointInputs, NearDuplicatesDroppedOnlyWithAutomaticSorting) {
  // B lies 5 mm from A in every axis; C is 5 mm off in x and y but 20 mm in z.
  ScratchDir dir;
  // The offsets from A must be taken in double before narrowing to float. Near 1000 a float steps
  // by about 0.00006, so 1000.005 rounded first would give an offset about 0.000005 off, beyond
  // the 1e-6 that expectPoints allows.
  const std::string path = dir.write("p.txt",
                                     "A 1000 2000 30\nB 1000.005 2000.005 30.005\nC 1000.005 2000.005 30.02\n"
                                     "D 1003 2004 30\nE 1000 2000 42\n");
  struct Case {
    bool sorting;
    std::vector<Eigen::Vector3f> kept;
  };
  const Case cases[] = {
      {true, {{0, 0, 0}, {0.005f, 0.005f, 0.02f}, {3, 4, 0}, {0, 0, 12}}},
      {false, {{0, 0, 0}, {0.005f, 0.005f, 0.005f}, {0.005f, 0.005f, 0.02f}, {3, 4, 0}, {0, 0, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sorting ? "automatic sorting" : "file order");
    Control_Point cp;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(cp.loadControlPoints(path, true, c.sorting));
    // The text is not needed, but the call ends the capture so the next case can start its own.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cp.automatic_sorting, c.sorting);
    expectPoints(cp.truth_values, c.kept);
    // Distance matrix: symmetric, zero diagonal, A-D 5 (3-4-5), D-E 13 (3-4-12).
    const auto& d = cp.truth_distances;
    const std::size_t n = c.kept.size();
    ASSERT_EQ(d.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(d[i].size(), n);
      EXPECT_EQ(d[i][i], 0.0);
      for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(d[i][j], d[j][i]);
    }
    // Counting from the end finds D and E in both cases: D is index 2 of 4 when B is dropped and
    // index 3 of 5 when it is kept. Exact equality holds because the squared sums, 25 and 169, are
    // perfect squares.
    EXPECT_EQ(d[0][n - 2], 5.0);
    EXPECT_EQ(d[n - 2][n - 1], 13.0);
  }
}

// The path is both nonexistent and of a refused extension, so a result of true shows that the
// disabled flag is decided before either is looked at. Status is preset to 3, a value no other
// test here expects, to reveal any write to it. The sorting flag is stored even so.
TEST(ControlPointInputs, DisabledReadsNothingAndKeepsStatus) {
  Control_Point cp;
  cp.status = 3;
  EXPECT_TRUE(cp.loadControlPoints("/nonexistent/points.xls", false, true));
  EXPECT_EQ(cp.status, 3);
  EXPECT_FALSE(cp.enabled);
  EXPECT_TRUE(cp.automatic_sorting);
  EXPECT_TRUE(cp.truth_values.empty());
}

// openpyxl writes the same points once from A1 and once from C3. The reader
// reads each range from its own first cell: both give the points xlsx2csv
// shows, and the A1 sheet gives what reading from A1 always gave.
TEST(ControlPointInputs, WorkbookReadFromItsOwnFirstCell) {
  ScratchDir dir("表格");
  ql_test::PythonOracle oracle;
  const std::string a1 = dir.file("a1.xlsx"), c3 = dir.file("c3.xlsx"), narrow = dir.file("narrow.xlsx");
  // The rows mix cell kinds on purpose: a number stored as text in K2, a non-ASCII name, and no z
  // cell for K5. The width argument cuts each row, so the narrow sheet loses its z column.
  ASSERT_EQ(oracle.run("import openpyxl\n"
                       "rows = [['K1', 512345.125, 3301234.5, 12.25], ['K2', 512350, '3301240.75', 13],\n"
                       "        ['控制点3', 512340.5, 3301230, 11.5], ['K4', 512360, 3301250.25, -2], ['K5', 512345, 3301234, None]]\n"
                       "def save(path, top, left, width):\n"
                       "    wb = openpyxl.Workbook(); ws = wb.active\n"
                       "    for r, row in enumerate(rows):\n"
                       "        for c, v in enumerate(row[:width]):\n"
                       "            if v is not None: ws.cell(row=top + r, column=left + c, value=v)\n"
                       "    wb.save(path)\n"
                       "save(r'''" +
                       a1 + "''', 1, 1, 4)\n"
                            "save(r'''" +
                       c3 + "''', 3, 3, 4)\n"
                            "save(r'''" +
                       narrow + "''', 1, 1, 3)\n"),
            0)
      << oracle.log();

  // The oracle's view of the C3 sheet: the non-empty rows from the first
  // non-empty column on; x, y, z are the three fields after the name.
  const ql_test::CommandResult csv = ql_test::runCommand({"xlsx2csv", c3});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  std::vector<Eigen::Vector3d> absolute;
  std::istringstream lines(csv.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    // getline yields no field after a final separator, so the added comma keeps an empty last
    // cell: "K5,1,2," splits into three fields as it stands and into four with the comma.
    std::istringstream cells(line + ",");
    std::string field;
    while (std::getline(cells, field, ',')) fields.push_back(field);
    std::size_t first = 0;
    while (first < fields.size() && fields[first].empty()) ++first;
    if (first == fields.size()) continue;
    // Name, x and y must be present; z may be absent because number() turns an absent or empty
    // field into 0.
    ASSERT_GE(fields.size(), first + 3) << line;
    auto number = [&](std::size_t i) { return i < fields.size() && !fields[i].empty() ? std::stod(fields[i]) : 0.0; };
    absolute.emplace_back(number(first + 1), number(first + 2), number(first + 3));
  }
  ASSERT_EQ(absolute.size(), 5u) << csv.out;
  std::vector<Eigen::Vector3f> expected;
  // K5 shows the effect of the empty z: (512345 - 512345.125, 3301234 - 3301234.5, 0 - 12.25) =
  // (-0.125, -0.5, -12.25).
  for (const auto& p : absolute) expected.push_back((p - absolute[0]).cast<float>());

  // Both workbooks are held to the values taken from the C3 sheet, so where the table starts must
  // not affect the result.
  for (const std::string& path : {c3, a1}) {
    SCOPED_TRACE(path);
    Control_Point cp;
    EXPECT_TRUE(cp.loadControlPoints(path, true, false));
    EXPECT_EQ(cp.status, 0);
    EXPECT_EQ(cp.origin, absolute[0]);
    expectPoints(cp.truth_values, expected);
  }

  Control_Point cp;
  EXPECT_FALSE(cp.loadControlPoints(narrow, true, false));  // three columns: no point
  EXPECT_EQ(cp.status, 2);
  Control_Point damaged;
  // The text begins with the ZIP signature that xlsx files carry but no archive follows, so the
  // load has to fail with status 2 rather than throw or crash.
  EXPECT_FALSE(damaged.loadControlPoints(dir.write("damaged.xlsx", "PK\x03\x04 not really"), true, false));
  EXPECT_EQ(damaged.status, 2);
}
