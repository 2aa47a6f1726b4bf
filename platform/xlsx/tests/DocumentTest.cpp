// The workbook reader: sheets written by an independent writer (openpyxl) and
// read by an independent reader (xlsx2csv), hand-written packages for each
// kind of cell value, and damaged workbooks that must read as empty sheets.
#include "qxlsx/Document.h"

#include <zip.h>

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zippackage/ZipPackage.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace {

using Parts = std::map<std::string, std::string>;

// Writes the parts into a zip archive (deflated) with libzip.
void writeZip(const std::string& path, const Parts& parts) {
  int code = 0;
  // ZIP_TRUNCATE discards an archive already at this path. Tests write to one path repeatedly, and
  // parts of an earlier archive would otherwise remain in the new one.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  // ASSERT_* needs a void function and returns from this helper alone; the calling test carries on
  // after a failure here.
  ASSERT_NE(z, nullptr) << code;
  for (const auto& [name, bytes] : parts) {
    // The final 0 leaves ownership of the bytes with the map, so libzip does not free them and
    // parts must stay alive until the archive is closed.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0) << path;  // copies the buffers before the parts go
}

const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves twice: as the namespace bound to the r prefix in the workbook part, and as the front of
// the relationship types, whose last segment the reader compares.
const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The arguments go into the XML unescaped, so they must hold no quotes, ampersands or angle
// brackets.
std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kRel) + "/" + type + "\" Target=\"" + target + "\"/>";
}

// A workbook package whose first sheet is the given worksheet XML (and whose
// file sheet1.xml is a second, decoy sheet), with an optional shared-string
// part. Parts can be replaced or removed (empty text) by the caller.
Parts workbook(const std::string& sheetXml, const std::string& sharedXml = "", const Parts& changes = {}) {
  const std::string pkgRels = "http://schemas.openxmlformats.org/package/2006/relationships";
  Parts parts;
  parts["[Content_Types].xml"] = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  parts["_rels/.rels"] = "<Relationships xmlns=\"" + pkgRels + "\">" +
                         relationship("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>";
  // The sheet listed first has the higher sheetId and the relationship rId7. Choosing by sheetId,
  // by rId1 or by the file name sheet1.xml would all lead to the decoy and its 99.
  parts["xl/workbook.xml"] = "<workbook xmlns=\"" + std::string(kMain) + "\" xmlns:r=\"" + kRel +
                             "\"><sheets><sheet name=\"Points\" sheetId=\"2\" r:id=\"rId7\"/>"
                             "<sheet name=\"Other\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  // The rId7 target carries "." and ".." segments and must resolve to xl/worksheets/points.xml,
  // whereas the shared-string target below starts with a slash and counts from the package root.
  std::string rels = "<Relationships xmlns=\"" + pkgRels + "\">" + relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                     relationship("rId7", "worksheet", "./worksheets/../worksheets/points.xml");
  if (!sharedXml.empty()) rels += relationship("rId9", "sharedStrings", "/xl/sharedStrings.xml");
  parts["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
  parts["xl/worksheets/points.xml"] = sheetXml;
  parts["xl/worksheets/sheet1.xml"] = "<worksheet xmlns=\"" + std::string(kMain) +
                                      "\"><sheetData><row r=\"1\"><c r=\"A1\"><v>99</v></c></row></sheetData></worksheet>";
  if (!sharedXml.empty()) parts["xl/sharedStrings.xml"] = sharedXml;
  // Applied last, so a change can replace or remove any part built above, the sheet itself
  // included.
  for (const auto& [name, bytes] : changes) {
    if (bytes.empty())
      parts.erase(name);
    else
      parts[name] = bytes;
  }
  return parts;
}

// The declared dimension A1:Z99 is not the extent of the cells that the tests pass in. A reader
// that copied it would fail the dimension checks of the cell-kind test, which expect rows 2 to 5
// and columns 1 to 6.
std::string sheet(const std::string& sheetData) {
  return "<worksheet xmlns=\"" + std::string(kMain) + "\"><dimension ref=\"A1:Z99\"/><sheetData>" + sheetData +
         "</sheetData></worksheet>";
}

QString qpath(const std::string& utf8) { return QString::fromUtf8(utf8.c_str()); }

// Splits the CSV that xlsx2csv writes (the fixtures hold no quotes or commas).
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline() removes the line feed but keeps the carriage return of a CRLF ending, which would
    // otherwise stick to the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, ',')) fields.push_back(field);
    // getline() yields nothing after a final comma: "a," gives one field, and the extra empty one
    // restores the second column. An empty line stays a row without fields.
    if (!line.empty() && line.back() == ',') fields.push_back("");
    rows.push_back(fields);
  }
  return rows;
}

}  // namespace

TEST(XlsxDocument, OpenpyxlSheetReadsFromItsFirstCellLikeXlsx2csv) {
  ql_test::PythonOracle oracle;
  test_support::TempDir dir("表格");
  const std::string path = dir.file("控制点.xlsx");
  // Writing starts at row 3, column 3, so the range must begin there and not at A1. The last row
  // has three values where the others have four, which leaves F5 empty inside the range.
  ASSERT_EQ(oracle.run("import openpyxl\n"
                       "wb = openpyxl.Workbook(); ws = wb.active\n"
                       "rows = [['K1', 512345.125, 3301234.5, 12.25], ['控制点2', -7, 0.1, 1e6], ['K3', 8, 9]]\n"
                       "for r, row in enumerate(rows):\n"
                       "    for c, v in enumerate(row):\n"
                       "        ws.cell(row=3 + r, column=3 + c, value=v)\n"
                       "wb.save(r\"" +
                       path + "\")\n"),
            0)
      << oracle.log();

  QXlsx::Document doc(qpath(path));
  ASSERT_TRUE(doc.isLoaded()) << doc.errorString().toStdString();
  const QXlsx::CellRange range = doc.dimension();
  EXPECT_EQ(range.firstRow(), 3);
  EXPECT_EQ(range.firstColumn(), 3);
  EXPECT_EQ(range.lastRow(), 5);
  EXPECT_EQ(range.lastColumn(), 6);
  EXPECT_EQ(doc.read(3, 4).type(), QVariant::Double);
  EXPECT_EQ(doc.read(3, 4).toDouble(), 512345.125);
  EXPECT_EQ(doc.read(4, 3).toString(), QString::fromUtf8("控制点2"));
  EXPECT_FALSE(doc.read(5, 6).isValid());  // K3 has no z

  // xlsx2csv pads from A1; every cell it shows must be ours, and no more.
  const ql_test::CommandResult csv = ql_test::runCommand({"xlsx2csv", path});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  const auto rows = csvRows(csv.out);
  // Two padding rows for the empty rows 1 and 2, then the three written ones.
  ASSERT_EQ(rows.size(), 5u) << csv.out;
  // Runs one row and one column past the last cell (5 and 6), so a stray value just outside the
  // range would show up too.
  for (int r = 1; r <= 6; ++r) {
    for (int c = 1; c <= 7; ++c) {
      const bool shown = r <= int(rows.size()) && c <= int(rows[r - 1].size());
      const std::string expected = shown ? rows[r - 1][c - 1] : "";
      const QVariant ours = doc.read(r, c);
      // Numbers are compared as doubles because the two readers may write the same value
      // differently, such as 1e6. If the CSV has no text where a number was read, stod() throws
      // and the test fails. Empty cells take the other branch, where an invalid QVariant converts
      // to "".
      if (ours.type() == QVariant::Double)
        EXPECT_EQ(ours.toDouble(), std::stod(expected)) << "row " << r << " column " << c;
      else
        EXPECT_EQ(ours.toString().toStdString(), expected) << "row " << r << " column " << c;
    }
  }
}

TEST(XlsxDocument, ReadsEveryKindOfCellValue) {
  // The declared count is far above the three items present and must have no effect. Item 1 joins
  // its runs "ri" and "ch " and drops the phonetic "hint"; item 2 is an empty text, which still
  // has to read as a string.
  const std::string shared = "<sst xmlns=\"" + std::string(kMain) +
                             "\" count=\"999999999\">"
                             "<si><t>plain</t></si>"
                             "<si><r><t>ri</t></r><r><rPr/><t xml:space=\"preserve\">ch </t></r><rPh><t>hint</t></rPh></si>"
                             "<si><t/></si></sst>";
  // Covers shared strings, numbers with and without a type, a boolean, a formula's stored result,
  // an error text and inline strings. For D4 the value comes from <v>, and the formula in <f> is
  // skipped.
  const std::string cells =
      "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c><c r=\"C2\" t=\"s\"><v>1</v></c><c r=\"D2\" t=\"s\"><v>2</v></c></row>"
      "<row r=\"4\"><c r=\"A4\"><v>-12.5</v></c><c r=\"B4\" t=\"n\"><v>1E+3</v></c><c r=\"C4\" t=\"b\"><v>1</v></c>"
      "<c r=\"D4\" t=\"str\"><f>A4&amp;\"x\"</f><v>-12.5x</v></c><c r=\"E4\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"F4\" t=\"inlineStr\"><is><t>in line</t></is></c><c r=\"H4\" s=\"3\"/></row>"
      // No row number: the row after 4; no cell references: column after column.
      "<row><c><v>1</v></c><c t=\"inlineStr\"><is><r><t>a</t></r><r><t>b</t></r></is></c></row>";
  test_support::TempDir dir("xlsx_kinds");
  const std::string path = dir.file("kinds.xlsx");
  writeZip(path, workbook(sheet(cells), shared));

  QXlsx::Document doc(qpath(path));
  ASSERT_TRUE(doc.isLoaded()) << doc.errorString().toStdString();
  // The bounds come from different cells: the first row from B2, the first column from A4, the
  // last column from F4 and the last row from the unnumbered row after 4.
  EXPECT_EQ(doc.dimension().firstRow(), 2);
  EXPECT_EQ(doc.dimension().firstColumn(), 1);
  EXPECT_EQ(doc.dimension().lastRow(), 5);
  EXPECT_EQ(doc.dimension().lastColumn(), 6);  // H4 is formatted but empty
  struct Case {
    int row, column;
    QVariant value;
  };
  const Case cases[] = {
      {2, 2, QString("plain")},
      {2, 3, QString("rich ")},
      {2, 4, QString("")},
      {4, 1, -12.5},
      {4, 2, 1000.0},
      {4, 3, true},
      {4, 4, QString("-12.5x")},
      {4, 5, QString("#DIV/0!")},
      {4, 6, QString("in line")},
      {5, 1, 1.0},
      {5, 2, QString("ab")},
      {4, 8, QVariant()},
      {1, 1, QVariant()},
      {0, 2, QVariant()},
      {-1, -1, QVariant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
    const QVariant got = doc.read(c.row, c.column);
    // QVariant's == can convert between types, so equality alone could accept a number where a
    // text is expected.
    EXPECT_EQ(got.type(), c.value.type());
    EXPECT_EQ(got, c.value);
  }
}

TEST(XlsxDocument, DamagedWorkbookReadsAsEmptySheet) {
  test_support::TempDir dir("xlsx_damaged");
  // Holds a value in A1, so read(1, 1) below would be valid if a damaged workbook kept any of its
  // cells.
  const std::string good = sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  struct Case {
    const char* what;
    Parts parts;          // empty: raw bytes instead
    std::string raw;      // written as the file when parts is empty
    const char* because;  // part of errorString()
  };
  // Each case breaks one thing and names the text its message must contain. The truncated sheet
  // loses 20 of the 24 characters of its two closing tags and ends in "</sh", after A1 has already
  // been stored, so the stored cell must be dropped again. The limits are missed by one: XFE is
  // column 16385, row 1048577 follows the last row, and index 1 points just past a table of one
  // string.
  const Case cases[] = {
      {"no zip archive", {}, "name,x,y,z\nK1,1,2,3\n", "no readable zip archive"},
      {"no package relationships", workbook(good, "", {{"_rels/.rels", ""}}), "", "_rels/.rels is missing"},
      {"no sheet in the workbook", workbook(good, "", {{"xl/workbook.xml", "<workbook><sheets/></workbook>"}}), "", "lists no sheet"},
      {"sheet part missing", workbook(good, "", {{"xl/worksheets/points.xml", ""}}), "", "points.xml is missing"},
      {"target leaves the package", workbook(good, "", {{"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId7\" Target=\"../../x.xml\"/></Relationships>"}}), "", "has no part"},
      {"truncated sheet XML", workbook(good.substr(0, good.size() - 20)), "", "malformed XML"},
      {"entity declarations", workbook("<!DOCTYPE w [<!ENTITY a \"aaaaaaaa\">]>" + good), "", "document type declaration"},
      {"shared string beyond the table", workbook(sheet("<row><c r=\"A1\" t=\"s\"><v>1</v></c></row>"), "<sst><si><t>x</t></si></sst>"), "", "shared string 1 of 1"},
      {"cell beyond column XFD", workbook(sheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")), "", "XFE1"},
      {"cell in the wrong row", workbook(sheet("<row r=\"2\"><c r=\"A3\"><v>1</v></c></row>")), "", "A3"},
      {"row beyond the sheet", workbook(sheet("<row r=\"1048577\"><c><v>1</v></c></row>")), "", "1048577"},
      {"number that is none", workbook(sheet("<row r=\"1\"><c r=\"A1\"><v>1,5</v></c></row>")), "", "no number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One path serves all cases; each pass replaces the file before a new Document reads it.
    const std::string path = dir.file("damaged.xlsx");
    if (c.parts.empty())
      test_support::writeBytes(path, c.raw);
    else
      writeZip(path, c.parts);
    QXlsx::Document doc(qpath(path));
    EXPECT_FALSE(doc.isLoaded());
    EXPECT_NE(doc.errorString().indexOf(QString::fromUtf8(c.because)), -1) << doc.errorString().toStdString();
    EXPECT_FALSE(doc.dimension().isValid());
    // The default range runs from -1 to -2, so the count is -2 - (-1) + 1 = 0 and a loop over the
    // rows does nothing.
    EXPECT_EQ(doc.dimension().rowCount(), 0);
    EXPECT_EQ(doc.dimension().columnCount(), 0);
    EXPECT_FALSE(doc.read(1, 1).isValid());
  }

  // A missing file and a workbook cut short behave the same.
  QXlsx::Document missing(qpath(dir.file("none.xlsx")));
  EXPECT_FALSE(missing.isLoaded());
  EXPECT_EQ(missing.dimension().rowCount(), 0);
  const std::string whole = dir.file("whole.xlsx");
  writeZip(whole, workbook(good));
  const std::string bytes = test_support::readBytes(whole);
  const std::string cut = dir.file("cut.xlsx");
  // A zip archive keeps its central directory at the end, so the first half of the file has lost
  // it.
  test_support::writeBytes(cut, bytes.substr(0, bytes.size() / 2));
  QXlsx::Document truncated(qpath(cut));
  EXPECT_FALSE(truncated.isLoaded());
  EXPECT_EQ(truncated.dimension().rowCount(), 0);
}

// Sizes are checked before a part is allocated: a part larger than the bound,
// and a part whose header claims more than its compressed bytes can hold.
TEST(XlsxDocument, PartSizesAreCheckedAgainstTheArchive) {
  test_support::TempDir dir("xlsx_sizes");
  // 2 << 20 is 2097152 equal characters, which deflate shrinks to a few kilobytes.
  const std::string zeros(2 << 20, '0');
  const std::string path = dir.file("big.zip");
  writeZip(path, {{"big.xml", zeros}});

  QlZip::ZipPackage zip;
  QString error;
  ASSERT_TRUE(zip.open(qpath(path), &error)) << error.toStdString();
  QByteArray out;
  // The limit passed here is 1048576 bytes, half the size of the part. The refusal must leave out
  // empty.
  EXPECT_FALSE(zip.read("big.xml", &out, &error, 1 << 20));
  EXPECT_NE(error.indexOf("more than the 1048576 read"), -1) << error.toStdString();
  EXPECT_TRUE(out.isEmpty());
  // The same open package is used again, so a refused read must not spoil later ones; without the
  // explicit limit the full part is accepted.
  ASSERT_TRUE(zip.read("BIG.XML", &out, &error)) << error.toStdString();  // part names ignore case
  EXPECT_EQ(out.size(), int(zeros.size()));

  // Claim 2 GiB - 1 for a part of a few kilobytes, in the local and the
  // central header alike (so the archive stays self-consistent).
  std::string bytes = test_support::readBytes(path);
  // The uncompressed size sits at a different offset in each kind of header: 22 bytes into a local
  // one, 24 into a central one.
  const struct {
    const char* signature;
    std::size_t sizeOffset;
  } headers[] = {{"PK\x03\x04", 22}, {"PK\x01\x02", 24}};
  for (const auto& h : headers) {
    const std::size_t at = bytes.find(h.signature);
    ASSERT_NE(at, std::string::npos);
    // Zip fields store the low byte first, so these bytes read as 0x7fffffff.
    const unsigned char claim[4] = {0xff, 0xff, 0xff, 0x7f};
    std::memcpy(&bytes[at + h.sizeOffset], claim, 4);
  }
  const std::string lying = dir.file("lying.zip");
  test_support::writeBytes(lying, bytes);
  QlZip::ZipPackage liar;
  // Opening still succeeds because the two headers agree; the claim is refused when the part is
  // read. Deflate expands at most about a thousandfold, so a few kilobytes cannot yield 2 GiB.
  ASSERT_TRUE(liar.open(qpath(lying), &error)) << error.toStdString();
  EXPECT_FALSE(liar.read("big.xml", &out, &error));
  EXPECT_NE(error.indexOf("cannot hold"), -1) << error.toStdString();
  writeZip(lying, workbook(sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")));
  bytes = test_support::readBytes(lying);
  // This archive has several parts, so each header of both kinds is patched, and at restarts from
  // 0 for the second signature. Stepping on by 4 passes the signature just found; without it
  // find() would return the same place forever.
  for (const auto& h : headers) {
    std::size_t at = 0;
    while ((at = bytes.find(h.signature, at)) != std::string::npos) {
      const unsigned char claim[4] = {0xff, 0xff, 0xff, 0x7f};
      std::memcpy(&bytes[at + h.sizeOffset], claim, 4);
      at += 4;
    }
  }
  test_support::writeBytes(lying, bytes);
  // The same refusal seen through Document: the load must fail and leave an empty sheet, without
  // an exception reaching the caller.
  QXlsx::Document doc(qpath(lying));
  EXPECT_FALSE(doc.isLoaded());
  EXPECT_EQ(doc.dimension().rowCount(), 0);
}
