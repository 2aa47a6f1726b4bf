// Cell references and part names, the two small grammars of the format.
#include "WorkbookXml.h"

#include <gtest/gtest.h>

using QXlsx::detail::parseCellReference;
using QXlsx::detail::resolvePartName;

// The limits are 16384 columns and 1048576 rows, both counted from 1. Letters are base-26 digits
// with A as 1, so AA is 26 + 1 = 27 and XFD is 24*676 + 6*26 + 4 = 16384; XFE is one past the
// edge.
TEST(XlsxCellReference, LettersThenRowWithinTheGrid) {
  struct Case {
    const char* ref;
    bool ok;
    int row, column;
  };
  const Case cases[] = {
      {"A1", true, 1, 1},
      {"C3", true, 3, 3},
      {"z9", true, 9, 26},
      {"AA10", true, 10, 27},
      {"XFD1048576", true, 1048576, 16384},
      {"XFE1", false, 0, 0},
      {"A1048577", false, 0, 0},
      {"A0", false, 0, 0},
      {"1A", false, 0, 0},
      {"A", false, 0, 0},
      {"", false, 0, 0},
      {"AAAA1", false, 0, 0},
      {"A1B", false, 0, 0},
      {"$A$1", false, 0, 0},
      {"A99999999999", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    int row = -1, column = -1;
    EXPECT_EQ(parseCellReference(QString::fromLatin1(c.ref), &row, &column), c.ok);
    // Row and column are compared for accepted references only, so their values after a refusal
    // are left open.
    if (c.ok) {
      EXPECT_EQ(row, c.row);
      EXPECT_EQ(column, c.column);
    }
  }
}

TEST(XlsxPartName, TargetsResolveInsideThePackage) {
  struct Case {
    const char* base;
    const char* target;
    const char* part;
  };
  // A leading slash starts at the package root instead of at base. Each ".." drops one folder, and
  // climbing above the root gives an empty name.
  const Case cases[] = {
      {"", "xl/workbook.xml", "xl/workbook.xml"},
      {"xl", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl", "./a/../b.xml", "xl/b.xml"},
      {"xl", "../customXml/item1.xml", "customXml/item1.xml"},
      {"xl", "../../escape.xml", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolvePartName(QString::fromLatin1(c.base), QString::fromLatin1(c.target)).toStdString(), c.part)
        << c.base << " + " << c.target;
}
