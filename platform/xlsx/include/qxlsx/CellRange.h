// A rectangle of cells given by its first and last row and column, counted
// from 1 (row 1, column 1 is cell A1). A default range holds no cell: its row
// and column counts are 0.
#pragma once

#include "platform_xlsx_export.h"

namespace QXlsx {

class PLATFORM_XLSX_EXPORT CellRange {
 public:
  CellRange() = default;
  CellRange(int firstRow, int firstColumn, int lastRow, int lastColumn)
      : top_(firstRow), left_(firstColumn), bottom_(lastRow), right_(lastColumn) {}

  int firstRow() const { return top_; }
  int firstColumn() const { return left_; }
  int lastRow() const { return bottom_; }
  int lastColumn() const { return right_; }
  int rowCount() const { return bottom_ - top_ + 1; }
  int columnCount() const { return right_ - left_ + 1; }
  bool isValid() const { return top_ >= 1 && left_ >= 1 && bottom_ >= top_ && right_ >= left_; }

 private:
  int top_ = -1;
  int left_ = -1;
  int bottom_ = -2;
  int right_ = -2;
};

}  // namespace QXlsx
