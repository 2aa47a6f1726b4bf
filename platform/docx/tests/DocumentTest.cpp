// The DOCX writer: templates made by an independent writer (python-docx,
// bookmarks added through its XML layer), filled here, and the results read
// back by python-docx, checked by unzip and xmllint, and rendered by
// LibreOffice and poppler.
#include "docx/Document.h"

#include <zip.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ql_test/PythonOracle.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "ql_test/Screenshot.h"

namespace {

namespace fs = std::filesystem;

// The path's narrow bytes are read as UTF-8, so the non-ASCII folder name used further down
// reaches Qt as the same characters the file system calls get.
QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

// The template: three text bookmarks (one over two formatted runs, one
// over no run at all), one picture bookmark, a 4 x 8 table and a paragraph
// after it.
const char* const kMakeTemplate = R"py(
import sys, docx
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
d = docx.Document()
ids = iter(range(1, 100))
def mark(par, name, *runs):
    i = str(next(ids))
    s = OxmlElement('w:bookmarkStart'); s.set(qn('w:id'), i); s.set(qn('w:name'), name)
    par._p.append(s)
    for text in runs:
        r = par.add_run(text); r.bold = True
    e = OxmlElement('w:bookmarkEnd'); e.set(qn('w:id'), i)
    par._p.append(e)
    par.add_run(' (end)')
mark(d.add_paragraph('Title: '), 'Title', 'old title')
mark(d.add_paragraph('Name: '), 'Name', 'old ', 'name')
mark(d.add_paragraph('Empty: '), 'Empty')
mark(d.add_paragraph('Map: '), 'Basemap')
t = d.add_table(rows=8, cols=4)
t.style = 'Table Grid'
for r in range(8):
    for c in range(4):
        t.cell(r, c).text = 'r%dc%d' % (r, c)
d.add_paragraph('After the table')
d.save(sys.argv[1] if len(sys.argv) > 1 else 'template.docx')
)py";

// GoogleTest builds a new fixture object for each test, so the template is generated anew and
// edits made by one test cannot reach another. Tests open template_, save into dir_ and hand the
// saved file to check(), which reads it with python-docx instead of the code under test.
class DocxDocument : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs without its
  // template. The call passes no argument, so the script falls back to the relative name
  // template.docx, and the name given to path() has to match that.
  void SetUp() override {
    ASSERT_EQ(oracle_.run(kMakeTemplate), 0) << oracle_.log();
    template_ = oracle_.path("template.docx");
  }
  // Runs a python-docx check on the file; the script sees it as sys.argv[1]
  // through the name "doc" (a python-docx Document) and "z" (its zipfile).
  void check(const fs::path& file, const std::string& body) {
    // The body is appended at column zero after the prelude, so its lines must start unindented.
    // The file path lands inside r'...' literals, which a single quote in the path would end
    // early.
    const std::string script =
        "import sys, zipfile, docx\nfrom docx.shared import Mm, Pt\n"
        "from docx.enum.text import WD_ALIGN_PARAGRAPH\n"
        "doc = docx.Document(r'" +
        file.string() + "')\nz = zipfile.ZipFile(r'" + file.string() +
        "')\nxml = z.read('word/document.xml').decode('utf-8')\n" + body + "\n";
    ql_test::PythonOracle checker;
    // An assert that fails in the body ends Python with a nonzero exit code, and the log then
    // carries the traceback. EXPECT lets the calling test go on to its later checks.
    EXPECT_EQ(checker.run(script), 0) << checker.log();
  }

  ql_test::PythonOracle oracle_;
  fs::path template_;
  test_support::TempDir dir_{"docx"};
};

// Red grows with x, green with y, and blue mixes both, so a flip, a shift or swapped channels
// changes the pixels. In a 1600 x 900 image the pixel (800, 450) gets red 800 * 255 / 1600 = 127,
// green 127 and blue (800 ^ 450) & 0xff = 738 & 0xff = 226.
QImage pattern(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, (x ^ y) & 0xff));
  return image;
}

TEST_F(DocxDocument, BookmarksGetTheirTextsAndStay) {
  Docx::Document doc(qpath(template_));
  ASSERT_TRUE(doc.isOpen()) << doc.errorString().toStdString();
  // The names are expected in document order, and the list includes Empty and Basemap, whose
  // bookmarks enclose no run.
  EXPECT_EQ(doc.bookmarkNames(), QStringList({"Title", "Name", "Empty", "Basemap"}));
  EXPECT_TRUE(doc.replaceBookmarkText("Title", "New title"));
  EXPECT_TRUE(doc.replaceBookmarkText("Name", QString::fromUtf8("Zhang San 张三")));
  // There is no run to take over here, so one has to be created. The blanks at both ends must
  // survive as well: with the template's own "Empty: " and " (end)" around them, three spaces are
  // expected on each side of the word.
  EXPECT_TRUE(doc.replaceBookmarkText("Empty", "  spaced  "));
  EXPECT_FALSE(doc.replaceBookmarkText("Missing", "lost"));
  EXPECT_FALSE(doc.replaceBookmarkText("title", "letter case matters"));
  const fs::path out = dir_.path / "bookmarks.docx";
  ASSERT_TRUE(doc.save(qpath(out))) << doc.errorString().toStdString();
  // Saving goes through a temporary file named after the target plus ".part"; after a successful
  // save it must be gone.
  EXPECT_FALSE(fs::exists(dir_.path / "bookmarks.docx.part"));
  check(out, R"py(
texts = [p.text for p in doc.paragraphs]
assert texts[0] == 'Title: New title (end)', texts
assert texts[1] == 'Name: Zhang San \u5f20\u4e09 (end)', texts
assert texts[2] == 'Empty:   spaced   (end)', texts
assert texts[3] == 'Map:  (end)', texts
# The new run keeps the first replaced run's formatting.
assert doc.paragraphs[0].runs[1].text == 'New title' and doc.paragraphs[0].runs[1].bold, doc.paragraphs[0].runs[1].text
for name in ('Title', 'Name', 'Empty', 'Basemap'):
    assert 'w:name="%s"' % name in xml, name
assert xml.count('<w:bookmarkEnd') == 4
assert texts[-1] == 'After the table'
)py");
}

TEST_F(DocxDocument, PictureAtBookmarkKeepsItsPixelsAndAspect) {
  Docx::Document doc(qpath(template_));
  ASSERT_TRUE(doc.isOpen()) << doc.errorString().toStdString();
  const QImage image = pattern(1600, 900);
  // Four refusals: an unknown bookmark, a null image, a zero width and a negative height. The
  // script later finds exactly two inline shapes and two media files, which shows that the refused
  // calls left nothing behind in the package.
  EXPECT_FALSE(doc.addPictureAtBookmark("Missing", image, 120));
  EXPECT_FALSE(doc.addPictureAtBookmark("Basemap", QImage(), 120));
  EXPECT_FALSE(doc.addPictureAtBookmark("Basemap", image, 0));
  EXPECT_FALSE(doc.addPictureAtBookmark("Basemap", image, 50, -1));
  // Without a height the image's aspect decides it: 120 mm * 900 / 1600 = 67.5 mm, the value the
  // script expects. This call must stay ahead of the next one, because the script takes
  // word/media/image1.png for this picture, although Title comes first in the document.
  ASSERT_TRUE(doc.addPictureAtBookmark("Basemap", image, 120));
  // A given height overrides the aspect: the square 40 x 40 image becomes 30 mm by 10 mm.
  ASSERT_TRUE(doc.addPictureAtBookmark("Title", pattern(40, 40), 30, 10));
  const fs::path out = dir_.path / "picture.docx";
  ASSERT_TRUE(doc.save(qpath(out))) << doc.errorString().toStdString();
  // The raw pixels, for numpy to compare with the decoded PNG.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  std::string raw;
  // Qt pads scan lines to a multiple of four bytes, so just width * 3 bytes of each are copied.
  // Here that is 4800 bytes per line and 4,320,000 in all, exactly what the script's reshape(900,
  // 1600, 3) needs.
  for (int y = 0; y < rgb.height(); ++y) raw.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
  test_support::writeBytes((dir_.path / "pixels.raw").string(), raw);
  std::string script = R"py(
import io, re, numpy as np
from PIL import Image
shapes = doc.inline_shapes
assert len(shapes) == 2, len(shapes)
by_width = sorted(shapes, key=lambda s: s.width)
small, big = by_width
assert abs(big.width.mm - 120) <= 0.1 and abs(big.height.mm - 67.5) <= 0.1, (big.width.mm, big.height.mm)
assert abs(small.width.mm - 30) <= 0.1 and abs(small.height.mm - 10) <= 0.1, (small.width.mm, small.height.mm)
ids = re.findall(r'<wp:docPr id="(\d+)"', xml)
assert len(ids) == 2 and len(set(ids)) == 2, ids
rels = z.read('word/_rels/document.xml.rels').decode()
types = z.read('[Content_Types].xml').decode()
assert 'Extension="png"' in types, types
media = sorted(n for n in z.namelist() if n.startswith('word/media/'))
assert media == ['word/media/image1.png', 'word/media/image2.png'], media
for m in media:
    assert 'Target="%s"' % m[len('word/'):] in rels, (m, rels)
decoded = np.asarray(Image.open(io.BytesIO(z.read('word/media/image1.png'))).convert('RGB'))
expected = np.fromfile(r'PIXELS', dtype=np.uint8).reshape(900, 1600, 3)
assert decoded.shape == expected.shape, decoded.shape
assert np.array_equal(decoded, expected)
# The picture sits in the Basemap paragraph, inside its bookmark.
assert any(r._r.xpath('.//wp:inline') for r in doc.paragraphs[3].runs)
)py";
  // Replaces the first occurrence of the six-letter placeholder, so the word must not appear
  // earlier in the script in capitals.
  script.replace(script.find("PIXELS"), 6, (dir_.path / "pixels.raw").string());
  check(out, script);
}

// Fills the template's table as the report does: six rows, each merged into
// two halves, a picture and formatted text in the first pair.
void fillTable(Docx::Document& doc) {
  QList<Docx::Table> tables = doc.tables();
  // A failed ASSERT in a helper returns from the helper alone; the calling test carries on with a
  // table that is partly filled.
  ASSERT_EQ(tables.size(), 1);
  Docx::Table table = tables.front();
  ASSERT_EQ(table.rowCount(), 8);
  ASSERT_EQ(table.columnCount(), 4);
  for (int i = 0; i < 6; ++i) {
    // Rows are numbered from 0 and new ones go to the end, so the six added to the template's
    // eight get the numbers 8 to 13.
    Docx::Row row = table.addRow();
    ASSERT_FALSE(row.isNull());
    EXPECT_EQ(row.number(), 8 + i);
    EXPECT_TRUE(row.mergeCells(0, 1));
    // Columns keep their numbers after a merge: the second pair is still 2 and 3, although the
    // first merge has left three cells in the row.
    EXPECT_TRUE(row.mergeCells(2, 3));
    QList<Docx::Cell> cells = row.cells();
    // cells() gives one entry per grid column, not per remaining cell. Columns 0 and 1 have become
    // one cell and the list still has four entries, with cells[3] reporting the span of the cell
    // that begins at column 2.
    ASSERT_EQ(cells.size(), 4);
    EXPECT_EQ(cells[0].gridSpan(), 2);
    EXPECT_EQ(cells[3].gridSpan(), 2);
    // Content goes into row 8 alone; the test that reads the table back expects cells in rows 9
    // and 13 to be empty.
    if (i == 0) {
      EXPECT_FALSE(cells[0].addImage(pattern(400, 300), 72).isNull());
      Docx::Paragraph p = cells[2].addText("Left kerb, 14 pt");
      EXPECT_TRUE(p.setFontSize(Docx::Pt14));
      EXPECT_TRUE(p.setAlignment(1));
      EXPECT_TRUE(p.setFont("DejaVu Sans"));
      // The refused values come after the accepted ones on purpose of order: the script still
      // finds the paragraph centred, at 14 pt and in DejaVu Sans, so a refusal must leave the
      // earlier setting in place.
      EXPECT_FALSE(p.setAlignment(3));
      EXPECT_FALSE(p.setFontSize(Docx::FontSize(0)));
      EXPECT_FALSE(p.setFont(""));
      // A null image yields a null result and must add nothing, since the script counts a single
      // picture in this cell.
      EXPECT_TRUE(cells[0].addImage(QImage(), 72).isNull());
    }
  }
  // The handle was fetched before the rows were added and still reports 8 + 6 = 14, so it follows
  // the document and is no snapshot.
  EXPECT_EQ(table.rowCount(), 14);
}

TEST_F(DocxDocument, RowsAddedAndMergedReadAsWordTables) {
  Docx::Document doc(qpath(template_));
  ASSERT_TRUE(doc.isOpen()) << doc.errorString().toStdString();
  fillTable(doc);
  // Merges that do not fit the row's cells are refused and change nothing.
  const struct {
    // Zero-based grid columns, both ends included.
    int first, last;
    bool ok;
  } merges[] = {{2, 1, false}, {-1, 1, false}, {1, 2, true}, {2, 3, false}, {0, 1, false}, {0, 4, false}, {0, 3, true}};
  Docx::Row spare = doc.tables().front().row(0);
  // The order matters, as each merge meets the row the earlier ones left. After 1..2 succeeds,
  // 2..3 would begin inside the merged cell and 0..1 would end inside it, so both are refused;
  // 0..4 runs past the last column, 3. Finally 0..3 takes in whole cells and succeeds.
  for (const auto& m : merges) EXPECT_EQ(spare.mergeCells(m.first, m.last), m.ok) << m.first << ".." << m.last;
  EXPECT_EQ(spare.cells().size(), 4);
  EXPECT_EQ(spare.cells()[0].gridSpan(), 4);
  // The merged cell keeps the first cell's text, with nothing joined on from the other three.
  EXPECT_EQ(spare.cells()[0].text(), "r0c0");
  EXPECT_TRUE(doc.tables().front().row(14).isNull());
  const fs::path out = dir_.path / "table.docx";
  ASSERT_TRUE(doc.save(qpath(out))) << doc.errorString().toStdString();
  // python-docx repeats a merged cell for each grid column it covers, so the script counts the
  // w:tc elements themselves: two in each added row and one in row 0. Row 1 is read to show that
  // merging row 0 left its neighbour alone.
  check(out, R"py(
from docx.oxml.ns import qn
t = doc.tables[0]
assert len(t.rows) == 14, len(t.rows)
for i in range(8, 14):
    tcs = t.rows[i]._tr.findall(qn('w:tc'))
    spans = [tc.tcPr.find(qn('w:gridSpan')).get(qn('w:val')) for tc in tcs]
    assert spans == ['2', '2'], (i, spans)
assert [c.text for c in t.rows[1].cells] == ['r1c0', 'r1c1', 'r1c2', 'r1c3']
pic = t.rows[8].cells[0]
inl = pic._tc.xpath('.//wp:inline/wp:extent')
assert len(inl) == 1 and abs(int(inl[0].get('cx')) / 36000 - 72) < 0.01, inl
par = t.rows[8].cells[2].paragraphs[0]
assert par.text == 'Left kerb, 14 pt', par.text
assert par.alignment == WD_ALIGN_PARAGRAPH.CENTER, par.alignment
run = par.runs[0]
assert run.font.size == Pt(14), run.font.size
assert run.font.name == 'DejaVu Sans', run.font.name
fonts = run._r.rPr.rFonts
assert fonts.get(qn('w:eastAsia')) == 'DejaVu Sans' and fonts.get(qn('w:hAnsi')) == 'DejaVu Sans'
assert t.rows[9].cells[0].text == '' and t.rows[13].cells[3].text == ''
assert len(t.rows[0]._tr.findall(qn('w:tc'))) == 1
)py");
}

// The package as other tools see it: a sound zip, well-formed XML parts,
// untouched parts with their original bytes, and a document LibreOffice
// renders with the filled-in texts.
TEST_F(DocxDocument, PackageOpensInOtherTools) {
  Docx::Document doc(qpath(template_));
  ASSERT_TRUE(doc.isOpen()) << doc.errorString().toStdString();
  ASSERT_TRUE(doc.replaceBookmarkText("Title", "Kerbside survey"));
  ASSERT_TRUE(doc.replaceBookmarkText("Name", "Plate AB12"));
  ASSERT_TRUE(doc.addPictureAtBookmark("Basemap", pattern(320, 180), 120));
  fillTable(doc);
  const fs::path folder = dir_.path / "\xe6\x8a\xa5\xe5\x91\x8a";  // a non-ASCII folder name
  fs::create_directories(folder);
  const fs::path out = folder / "package.docx";
  ASSERT_TRUE(doc.save(qpath(out))) << doc.errorString().toStdString();

  // unzip -t unpacks each entry in memory and compares its checksum, which catches damaged data
  // that a mere listing would miss.
  const ql_test::CommandResult unzipTest = ql_test::runCommand({"unzip", "-t", out.string()});
  EXPECT_EQ(unzipTest.exitCode, 0) << unzipTest.out << unzipTest.err;
  const fs::path unpacked = dir_.path / "unpacked";
  ASSERT_EQ(ql_test::runCommand({"unzip", "-q", out.string(), "-d", unpacked.string()}).exitCode, 0);
  int xmlParts = 0;
  for (const auto& entry : fs::recursive_directory_iterator(unpacked)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".xml" && ext != ".rels") continue;
    ++xmlParts;
    const ql_test::CommandResult lint = ql_test::runCommand({"xmllint", "--noout", entry.path().string()});
    EXPECT_EQ(lint.exitCode, 0) << entry.path() << lint.err;
  }
  // Guards against a loop that passes because it found next to nothing to lint.
  EXPECT_GE(xmlParts, 8);
  // Here t is the template's zip and z the saved one. Three parts may differ: the document, its
  // relationships, which gain the pictures, and the content types, which gain png. The subset test
  // allows new media parts but no lost ones.
  check(out, R"py(
t = zipfile.ZipFile(r')py" +
                 template_.string() + R"py(')
changed = {'word/document.xml', 'word/_rels/document.xml.rels', '[Content_Types].xml'}
for name in t.namelist():
    if name not in changed:
        assert z.read(name) == t.read(name), name
assert set(t.namelist()) <= set(z.namelist())
)py");

  // LibreOffice renders it; its profile stays in the test's folder.
  const fs::path pdfDir = dir_.path / "pdf";
  const ql_test::CommandResult convert = ql_test::runCommand(
      {"libreoffice", "-env:UserInstallation=file://" + (dir_.path / "lo-profile").string(), "--headless",
       "--convert-to", "pdf", "--outdir", pdfDir.string(), out.string()});
  ASSERT_EQ(convert.exitCode, 0) << convert.out << convert.err;
  // LibreOffice names its output after the input's stem, so package.docx becomes package.pdf. The
  // file is checked for besides the exit code, since the steps below read it.
  const fs::path pdf = pdfDir / "package.pdf";
  ASSERT_TRUE(fs::exists(pdf)) << convert.out << convert.err;
  const ql_test::CommandResult text = ql_test::runCommand({"pdftotext", pdf.string(), "-"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // The first three texts were filled in by this test; r7c3, the template's last table cell, and
  // the closing paragraph show that the original content is still rendered around them.
  for (const char* expected : {"Kerbside survey", "Plate AB12", "Left kerb, 14 pt", "r7c3", "After the table"})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected << " in\n"
                                                          << text.out;
  const fs::path pagePrefix = dir_.path / "page";
  // With -singlefile the output is named page.png, without a page number, and that is the name
  // loaded next.
  ASSERT_EQ(ql_test::runCommand({"pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf.string(),
                                 pagePrefix.string()})
                .exitCode,
            0);
  const QImage page(qpath(dir_.path / "page.png"));
  ASSERT_FALSE(page.isNull());
  ql_test::saveScreenshot(page, "page1");
}

// Writes a zip of the given parts (name, bytes) for the damaged-input cases.
void writeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, bytes] : parts) {
    // The last argument, 0, leaves the buffer with the caller, and libzip does not copy it. The
    // bytes are read when zip_close() writes the archive, so parts must stay alive until then; the
    // loop therefore binds references, not copies.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    // Overwriting applies to an entry of exactly the same name. Names that differ in letter case
    // stay two entries, which the twice.docx case relies on.
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

TEST_F(DocxDocument, TemplatesThatAreNoDocumentDoNotOpen) {
  const std::string types = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  // Builds the package's root relationships, whose target tells the reader where the main document
  // is. The cases vary it: a target that climbs out of the package counts as naming no document,
  // while a proper one with no such part is reported as missing.
  auto rels = [](const std::string& target) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
           "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
           "Target=\"" +
           target + "\"/></Relationships>";
  };
  const std::string body =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:body><w:p/></w:body></w:document>";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> parts;  // empty: no file at all
    // Looked up as a substring of errorString(), so the rest of the message may change freely.
    const char* reason;
  } cases[] = {
      {"missing.docx", {}, "no such file"},
      {"plain.zip", {{"notes.txt", "hello"}}, "not a DOCX"},
      {"workbook.xlsx",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", rels("xl/workbook.xml")},
        {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>"}},
       "not a DOCX"},
      {"nomain.docx", {{"[Content_Types].xml", types}, {"_rels/.rels", rels("word/document.xml")}}, "is missing"},
      {"broken.docx",
       {{"[Content_Types].xml", types}, {"_rels/.rels", rels("word/document.xml")}, {"word/document.xml", "<w:document"}},
       "damaged"},
      {"escape.docx",
       {{"[Content_Types].xml", types}, {"_rels/.rels", rels("../../etc/passwd")}, {"word/document.xml", body}},
       "names no main document"},
      // Two entries whose names differ only in letter case make lookups ambiguous.
      {"twice.docx",
       {{"[Content_Types].xml", types},
        {"_rels/.rels", rels("word/document.xml")},
        {"word/document.xml", body},
        {"Word/Document.xml", body}},
       "twice"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_.path / c.name;
    if (!c.parts.empty()) writeZip(path, c.parts);
    Docx::Document doc(qpath(path));
    EXPECT_FALSE(doc.isOpen()) << c.name;
    EXPECT_NE(doc.errorString().indexOf(c.reason), -1) << c.name << ": " << doc.errorString().toStdString();
    // A document that did not open still has to answer calls: edits and saves return false, and
    // the table list is empty.
    EXPECT_FALSE(doc.replaceBookmarkText("Title", "x"));
    EXPECT_TRUE(doc.tables().isEmpty());
    EXPECT_FALSE(doc.save(qpath(dir_.path / "never.docx")));
  }
  // The cases all try to save under this one name, so a single look after the loop covers them.
  EXPECT_FALSE(fs::exists(dir_.path / "never.docx"));
  // A minimal document of our own opens (no relationships part, no styles).
  const fs::path minimal = dir_.path / "minimal.docx";
  // The target is written with a leading slash, meaning the package root, and a "." segment; it
  // must resolve to word/document.xml.
  writeZip(minimal, {{"[Content_Types].xml", types}, {"_rels/.rels", rels("/word/./document.xml")}, {"word/document.xml", body}});
  Docx::Document doc(qpath(minimal));
  ASSERT_TRUE(doc.isOpen()) << doc.errorString().toStdString();
  const fs::path out = dir_.path / "minimal-out.docx";
  ASSERT_TRUE(doc.save(qpath(out)));
  EXPECT_EQ(ql_test::runCommand({"unzip", "-t", out.string()}).exitCode, 0);
}

TEST_F(DocxDocument, FailedSavesLeaveNoFileAndKeepTheOldOne) {
  Docx::Document doc(qpath(template_));
  ASSERT_TRUE(doc.isOpen()) << doc.errorString().toStdString();
  ASSERT_TRUE(doc.replaceBookmarkText("Title", "Replaced"));
  // A folder that does not exist.
  const fs::path nowhere = dir_.path / "no-such-folder" / "report.docx";
  EXPECT_FALSE(doc.save(qpath(nowhere)));
  // Saving must not create the missing folder either.
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
  EXPECT_FALSE(doc.errorString().isEmpty());
  // An existing report whose temporary name is taken by a folder.
  const fs::path old = dir_.path / "old.docx";
  test_support::writeBytes(old.string(), "the old report");
  // The folder occupies the temporary name, so the save fails before it can touch old.docx.
  fs::create_directories(dir_.path / "old.docx.part");
  EXPECT_FALSE(doc.save(qpath(old)));
  EXPECT_EQ(test_support::readBytes(old.string()), "the old report");
  // Clean-up after the failure must not take away what it did not create; an empty folder like
  // this one would vanish under a plain remove().
  EXPECT_TRUE(fs::is_directory(dir_.path / "old.docx.part"));
  // A folder where the file should go.
  fs::create_directories(dir_.path / "taken.docx");
  EXPECT_FALSE(doc.save(qpath(dir_.path / "taken.docx")));
  // Here the temporary name was free and the target itself is the obstacle, so no temporary file
  // may be left over.
  EXPECT_FALSE(fs::exists(dir_.path / "taken.docx.part"));
  // Once the way is clear the same document saves over the old file.
  fs::remove(dir_.path / "old.docx.part");
  // Failed saves must not spoil the document in memory: the title set before the first attempt is
  // still there, and check() reads it back from the file.
  ASSERT_TRUE(doc.save(qpath(old))) << doc.errorString().toStdString();
  EXPECT_NE(test_support::readBytes(old.string()), "the old report");
  EXPECT_FALSE(fs::exists(dir_.path / "old.docx.part"));
  check(old, "assert doc.paragraphs[0].text == 'Title: Replaced (end)', doc.paragraphs[0].text");
}

}  // namespace
