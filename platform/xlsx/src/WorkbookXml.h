// Readers of the XML parts of an .xlsx workbook that a read-only sheet needs:
// relationships, the workbook's sheet list, the shared strings and the cells
// of a worksheet. Each takes the part's bytes and returns false with a reason
// on malformed or out-of-grid content; none trusts a count the part declares.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "qxlsx/CellRange.h"

namespace QXlsx::detail {

// The sheet grid of the format: rows 1 … 1048576, columns A … XFD.
constexpr int kMaxRow = 1048576;
constexpr int kMaxColumn = 16384;

struct Relationship {
  QString id;
  QString type;  // full type URI; compare its last segment
  QString target;
};

struct SheetCells {
  QHash<quint64, QVariant> values;  // key: cellKey(row, column)
  CellRange range;                  // bounds of the cells that hold a value
};

inline quint64 cellKey(int row, int column) { return (quint64(quint32(row)) << 32) | quint32(column); }

// "C3" -> row 3, column 3. False for anything but column letters (A … XFD,
// either case) followed by a row number in the sheet grid.
bool parseCellReference(const QString& ref, int* row, int* column);
// The part name a relationship target points at: a target starting with '/'
// is taken from the package root, any other from baseDir (the folder of the
// part that owns the relationships); "." and ".." segments are resolved.
// Empty when ".." would leave the package.
QString resolvePartName(const QString& baseDir, const QString& target);
// The relationships part of some part (".rels").
bool parseRelationships(const QByteArray& xml, QVector<Relationship>* out, QString* error);
// Relationship id of the first sheet listed in the workbook part.
bool parseFirstSheetId(const QByteArray& xml, QString* relationshipId, QString* error);
// The shared-string table: the text of each item, rich-text runs joined,
// phonetic hints left out.
bool parseSharedStrings(const QByteArray& xml, QStringList* out, QString* error);
// The cells of a worksheet part that hold a value. Shared-string indices are
// checked against shared.
bool parseSheet(const QByteArray& xml, const QStringList& shared, SheetCells* out, QString* error);

}  // namespace QXlsx::detail
