/*
 * Walks a workbook from part to part: the package relationships name the workbook part, that part
 * gives its first sheet's id, and the workbook's own relationships turn the id into a sheet part
 * and may name a shared-string part. The constructor runs this walk once and keeps the cells, an
 * error text and a loaded flag in the private object, which the accessors then look up. When a
 * step fails the walk ends, and the constructor resets the cells.
 */
#include "qxlsx/Document.h"

#include <exception>

#include "WorkbookXml.h"
#include "zippackage/ZipPackage.h"

namespace QXlsx {

using detail::Relationship;

class Document::Private {
 public:
  bool load(const QString& path);

  detail::SheetCells sheet;
  QString error;
  bool loaded = false;

 private:
  bool readRelationships(const QlZip::ZipPackage& zip, const QString& part, QVector<Relationship>* rels);
};

namespace {

QString folderOf(const QString& part) {
  const int slash = part.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : part.left(slash);
}

// The slash is part of the match and the rest of the URI is ignored, so ".../officeDocument"
// matches under either flavour's prefix.
bool typeIs(const Relationship& rel, const char* lastSegment) {
  return rel.type.endsWith(QLatin1Char('/') + QLatin1String(lastSegment));
}

}  // namespace

// The relationships of part live in "<folder>/_rels/<name>.rels".
bool Document::Private::readRelationships(const QlZip::ZipPackage& zip, const QString& part,
                                          QVector<Relationship>* rels) {
  // An empty part stands for the package itself and gives "_rels/.rels"; "xl/workbook.xml" gives
  // "xl/_rels/workbook.xml.rels".
  const QString folder = folderOf(part);
  const QString name = part.mid(folder.isEmpty() ? 0 : folder.size() + 1);
  const QString relsPart = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/") +
                           name + QStringLiteral(".rels");
  QByteArray xml;
  return zip.read(relsPart, &xml, &error) && detail::parseRelationships(xml, rels, &error);
}

bool Document::Private::load(const QString& path) {
  QlZip::ZipPackage zip;
  if (!zip.open(path, &error)) return false;

  // Package -> workbook -> its first sheet and the shared strings.
  QVector<Relationship> rels;
  if (!readRelationships(zip, QString(), &rels)) return false;
  QString workbookPart;
  for (const Relationship& rel : rels)
    if (typeIs(rel, "officeDocument")) workbookPart = detail::resolvePartName(QString(), rel.target);
  // Also reached when the target climbs out of the package, because resolvePartName() then returns
  // an empty name.
  if (workbookPart.isEmpty()) {
    error = QStringLiteral("the package names no workbook");
    return false;
  }
  QByteArray xml;
  QString sheetId;
  if (!zip.read(workbookPart, &xml, &error) || !detail::parseFirstSheetId(xml, &sheetId, &error)) return false;
  if (!readRelationships(zip, workbookPart, &rels)) return false;

  const QString folder = folderOf(workbookPart);
  QString sheetPart, stringsPart;
  for (const Relationship& rel : rels) {
    if (rel.id == sheetId) sheetPart = detail::resolvePartName(folder, rel.target);
    if (typeIs(rel, "sharedStrings")) stringsPart = detail::resolvePartName(folder, rel.target);
  }
  if (sheetPart.isEmpty()) {
    error = QStringLiteral("the workbook's first sheet %1 has no part").arg(sheetId);
    return false;
  }

  // Must be filled before parseSheet(), which replaces indices by texts as it goes. Without a
  // string part the list stays empty, and a cell that refers to it fails the load.
  QStringList shared;
  if (!stringsPart.isEmpty() &&
      (!zip.read(stringsPart, &xml, &error) || !detail::parseSharedStrings(xml, &shared, &error)))
    return false;
  if (!zip.read(sheetPart, &xml, &error) || !detail::parseSheet(xml, shared, &sheet, &error)) return false;
  return true;
}

Document::Document(const QString& xlsxName) : d(new Private) {
  try {
    d->loaded = d->load(xlsxName);
  } catch (const std::exception& e) {  // out of memory on a part within bounds
    d->loaded = false;
    d->error = QStringLiteral("%1 cannot be read: %2").arg(xlsxName, QString::fromUtf8(e.what()));
  }
  if (!d->loaded) {
    // An exception can leave cells from a half-read sheet behind; a fresh SheetCells also brings
    // back the invalid range.
    d->sheet = detail::SheetCells();
    if (d->error.isEmpty()) d->error = QStringLiteral("%1 cannot be read").arg(xlsxName);
  } else {
    d->error.clear();
  }
}

Document::~Document() = default;

bool Document::isLoaded() const { return d->loaded; }

QString Document::errorString() const { return d->error; }

CellRange Document::dimension() const { return d->sheet.range; }

QVariant Document::read(int row, int column) const {
  // cellKey() casts to unsigned, so -1 would become 4294967295. Positions past the grid need no
  // test: their key is absent and value() returns an invalid QVariant.
  if (row < 1 || column < 1) return {};
  return d->sheet.values.value(detail::cellKey(row, column));
}

}  // namespace QXlsx
