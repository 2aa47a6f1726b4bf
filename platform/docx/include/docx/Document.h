// A Word document filled from a template: a .docx package opened whole, its
// main document part edited (bookmark texts, pictures, table rows and merged
// cells, cell paragraphs) and the package written to a new file. Every part
// the edits do not touch is written back with the bytes it was read with.
//
// Table, Row, Cell and Paragraph are light handles into the open document:
// copies refer to the same XML, and a handle stays safe to use (though
// without effect on the saved file) after the element it names was removed.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "platform_docx_export.h"

namespace Docx {

// Font sizes in points: the value of an enumerator is its size in points,
// so Pt14 (or FontSize(14)) is 14 pt, which the document stores as w:sz 28
// (Word counts half points). Any value from 1 to 1638 is accepted.
enum FontSize : int {
  Pt8 = 8,
  Pt9 = 9,
  Pt10 = 10,
  Pt11 = 11,
  Pt12 = 12,
  Pt14 = 14,
  Pt16 = 16,
  Pt18 = 18,
  Pt20 = 20,
  Pt22 = 22,
  Pt24 = 24,
  Pt26 = 26,
  Pt28 = 28,
  Pt36 = 36,
  Pt48 = 48,
  Pt72 = 72,
};

namespace detail {
class XmlNode;
struct Package;
}  // namespace detail

// A paragraph added to a table cell.
class PLATFORM_DOCX_EXPORT Paragraph {
 public:
  Paragraph();
  bool isNull() const;
  // The size of every run of the paragraph (and of its paragraph mark).
  // False for a size outside 1-1638 points or a null handle.
  bool setFontSize(FontSize size);
  // 0 left, 1 centred, 2 right; false for any other value.
  bool setAlignment(int alignment);
  // The font family of every run, for Latin and East Asian text alike
  // (w:rFonts ascii, hAnsi and eastAsia). False for an empty family.
  bool setFont(const QString& family);
  QString text() const;

 private:
  friend class Cell;
  std::shared_ptr<detail::Package> package_;
  std::shared_ptr<detail::XmlNode> node_;
};

class PLATFORM_DOCX_EXPORT Cell {
 public:
  Cell();
  bool isNull() const;
  // The grid columns the cell spans (1 unless merged).
  int gridSpan() const;
  QString text() const;
  // Adds a paragraph holding the text (a cell's empty first paragraph is
  // used first). Line breaks and tabs become Word's breaks and tabs.
  Paragraph addText(const QString& text);
  // Adds a paragraph holding the image as an inline picture width_mm wide,
  // its height keeping the aspect ratio. A null handle for a null image or
  // a width that is not positive.
  Paragraph addImage(const QImage& image, double width_mm);

 private:
  friend class Row;
  friend class Table;
  std::shared_ptr<detail::Package> package_;
  std::shared_ptr<detail::XmlNode> node_;
};

class PLATFORM_DOCX_EXPORT Row {
 public:
  Row();
  bool isNull() const;
  // The row's index in its table (0 for the first row).
  int number() const;
  // One entry per grid column: a column that a merged cell covers reports
  // that cell, so a four-column row reports four cells however it is merged.
  QList<Cell> cells() const;
  // Merges the grid columns first..last into the cell at first (w:gridSpan);
  // the other cells leave the row with their content. False when the
  // columns are out of range or first > last, or when the range does not
  // start and end on cell boundaries.
  bool mergeCells(int first, int last);

 private:
  friend class Table;
  std::shared_ptr<detail::Package> package_;
  std::shared_ptr<detail::XmlNode> node_;
  int number_ = -1;
};

class PLATFORM_DOCX_EXPORT Table {
 public:
  Table();
  bool isNull() const;
  int rowCount() const;
  // The columns of the table grid.
  int columnCount() const;
  Row row(int index) const;
  // Appends a row of one empty cell per grid column, with the properties of
  // the last row (row, cell and paragraph properties; merges not taken
  // over). Its number() is the row count before the call.
  Row addRow();

 private:
  friend class Document;
  std::shared_ptr<detail::Package> package_;
  std::shared_ptr<detail::XmlNode> node_;
};

class PLATFORM_DOCX_EXPORT Document {
 public:
  // Opens the package at templatePath (UTF-8 file name). isOpen() says
  // whether that worked; errorString() says why not.
  explicit Document(const QString& templatePath);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  bool isOpen() const;
  QString errorString() const;

  // The names of the document's bookmarks, in document order.
  QStringList bookmarkNames() const;
  // The runs between the bookmark's start and end give way to one run with
  // the text (formatted as the first of them was); the bookmark stays.
  // False when the document has no bookmark of that name.
  bool replaceBookmarkText(const QString& name, const QString& text);
  // Places the image, stored as PNG, as an inline picture at the bookmark's
  // start: width_mm wide and height_mm high, or as high as the aspect ratio
  // gives when height_mm is 0. False for a missing bookmark, a null image or
  // a size that is not positive.
  bool addPictureAtBookmark(const QString& name, const QImage& image, double width_mm, double height_mm = 0);
  // The document's tables in body order.
  QList<Table> tables() const;

  // Writes the package to path through "<path>.part", renamed over path
  // once complete. False (errorString() says why) when nothing is open or
  // writing fails; an existing file at path is then left as it was.
  bool save(const QString& path);

 private:
  std::shared_ptr<detail::Package> package_;
  QString error_;
};

}  // namespace Docx
