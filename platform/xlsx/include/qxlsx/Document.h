// Read-only spreadsheet document: the first sheet of an .xlsx workbook.
//
// The constructor reads the whole sheet. A workbook that is missing, is no
// zip archive, lacks a part, holds malformed XML, a cell outside the sheet
// grid or an entry larger than the reader accepts is not loaded: it reads as
// an empty sheet (invalid dimension(), every read() invalid) and
// errorString() says why.
#pragma once

#include <QString>
#include <QVariant>
#include <memory>

#include "qxlsx/CellRange.h"
#include "platform_xlsx_export.h"

namespace QXlsx {

class PLATFORM_XLSX_EXPORT Document {
 public:
  // xlsxName: path of the workbook (UTF-8 on disk).
  explicit Document(const QString& xlsxName);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // True when the workbook was read.
  bool isLoaded() const;
  // Why the workbook was not read; empty when it was.
  QString errorString() const;
  // The smallest range holding every cell that has a value; an invalid range
  // when the sheet holds none.
  CellRange dimension() const;
  // The value of the cell at (row, column), both from 1: a QString for text
  // (shared, inline, formula and error texts), a double for numbers, a bool
  // for booleans; an invalid QVariant for an empty cell or a position outside
  // the sheet.
  QVariant read(int row, int column) const;

 private:
  class Private;
  std::unique_ptr<Private> d;
};

}  // namespace QXlsx
