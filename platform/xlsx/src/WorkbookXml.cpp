/*
 * Turns the bytes of workbook parts into relationships, a sheet id, strings and cells. The parsers
 * share PartReader, a layer over QXmlStreamReader that moves from one start element to the next:
 * nextStart() goes through the whole document, nextChild() stops at an end element. A caller of
 * nextChild() must therefore read or skip a child to its end before asking for the next one. Both
 * return false at a normal end and on bad XML alike, so failed() has to be asked to tell the two
 * apart.
 */
#include "WorkbookXml.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace QXlsx::detail {

namespace {

// Reader settings shared by every part: no DTD (an .xlsx part never has one,
// and refusing it rules out entity expansion), namespaces honoured.
class PartReader {
 public:
  explicit PartReader(const QByteArray& xml) : xml_(xml) { xml_.setNamespaceProcessing(true); }

  // Next start element (true) or the end of the document (false). Sets
  // failed() on malformed XML or a DTD.
  bool nextStart() { return advance(false); }
  // Next start element inside the element being read (true), or false at its
  // end element.
  bool nextChild() { return advance(true); }
  // A DTD is legal XML and raises no reader error, hence the separate flag.
  bool failed() const { return dtd_ || xml_.hasError(); }
  QString reason(const char* part) const {
    if (dtd_) return QStringLiteral("%1 holds a document type declaration").arg(QLatin1String(part));
    return QStringLiteral("%1 is malformed XML at line %2: %3")
        .arg(QLatin1String(part))
        .arg(xml_.lineNumber())
        .arg(xml_.errorString());
  }
  QXmlStreamReader& xml() { return xml_; }
  // Compares the local name without its prefix or namespace, so <x:row> counts as "row".
  bool is(const char* localName) const { return xml_.name() == QLatin1String(localName); }
  QString attribute(const char* localName) const {
    // Unqualified attributes only (the r:id of a sheet is read separately).
    for (const QXmlStreamAttribute& a : xml_.attributes())
      if (a.namespaceUri().isEmpty() && a.name() == QLatin1String(localName)) return a.value().toString();
    return {};
  }
  // Tells an absent attribute from an empty one, which attribute() returns as the same empty text.
  // A row with r="" is thus rejected instead of being numbered automatically.
  bool hasAttribute(const char* localName) const {
    for (const QXmlStreamAttribute& a : xml_.attributes())
      if (a.namespaceUri().isEmpty() && a.name() == QLatin1String(localName)) return true;
    return false;
  }

  // Text of a string item (<si> or <is>, the current element): the <t> texts
  // directly inside it or inside its rich-text runs <r>; phonetic runs <rPh>
  // are hints, not text.
  QString stringItem() {
    QString text;
    while (nextChild()) {
      if (is("t")) {
        // readElementText() leaves the reader on </t>, so the next nextChild() goes on with the
        // sibling after it.
        text += xml_.readElementText(QXmlStreamReader::IncludeChildElements);
      } else if (is("r")) {
        while (nextChild()) {
          if (is("t"))
            text += xml_.readElementText(QXmlStreamReader::IncludeChildElements);
          else
            xml_.skipCurrentElement();
        }
      } else {
        // Without the skip, the <t> inside <rPh> would be taken for text and </rPh> would end the
        // loop before </si>.
        xml_.skipCurrentElement();
      }
    }
    return text;
  }

 private:
  // Keeps no depth count: the first end element met is taken as the end of the parent. That holds
  // only while callers consume each child completely.
  bool advance(bool stopAtEndElement) {
    // atEnd() is also true after a parse error, so malformed input ends the loop.
    while (!xml_.atEnd()) {
      const auto token = xml_.readNext();
      if (token == QXmlStreamReader::DTD) {
        dtd_ = true;
        return false;
      }
      if (token == QXmlStreamReader::StartElement) return true;
      if (stopAtEndElement && token == QXmlStreamReader::EndElement) return false;
    }
    return false;
  }

  QXmlStreamReader xml_;
  bool dtd_ = false;
};

}  // namespace

bool parseCellReference(const QString& ref, int* row, int* column) {
  int i = 0;
  qint64 col = 0;
  // Four letters are enough to reject a longer name, since even AAAA is 18279 and above the limit,
  // and the cap keeps col small.
  for (; i < ref.size() && i < 4; ++i) {
    const QChar c = ref.at(i).toUpper();
    if (c < QLatin1Char('A') || c > QLatin1Char('Z')) break;
    // Base 26 with digits 1 to 26 and no zero: XFD is 24 * 676 + 6 * 26 + 4 = 16384, the last
    // column.
    col = col * 26 + (c.unicode() - 'A' + 1);
  }
  if (i == 0 || col > kMaxColumn) return false;
  qint64 r = 0;
  const int digitsFrom = i;
  for (; i < ref.size(); ++i) {
    const QChar c = ref.at(i);
    // At most eight digits are taken, so r cannot overflow; trailing characters, as in "A1B", fail
    // here too.
    if (c < QLatin1Char('0') || c > QLatin1Char('9') || i - digitsFrom >= 8) return false;
    r = r * 10 + (c.unicode() - '0');
  }
  if (i == digitsFrom || r < 1 || r > kMaxRow) return false;
  *row = static_cast<int>(r);
  *column = static_cast<int>(col);
  return true;
}

// With base "xl", "./worksheets/../worksheets/points.xml" becomes "xl/worksheets/points.xml", and
// "/xl/sharedStrings.xml" becomes "xl/sharedStrings.xml". Doubled slashes collapse because empty
// segments are skipped.
QString resolvePartName(const QString& baseDir, const QString& target) {
  QString joined = target;
  if (joined.startsWith(QLatin1Char('/')))
    joined.remove(0, 1);
  else if (!baseDir.isEmpty())
    joined = baseDir + QLatin1Char('/') + target;
  QStringList parts;
  for (const QString& seg : joined.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (seg == QLatin1String(".")) continue;
    if (seg == QLatin1String("..")) {
      // From "xl", the target "../../x.xml" removes "xl" with its first ".." and finds nothing
      // left for the second.
      if (parts.isEmpty()) return {};
      parts.removeLast();
      continue;
    }
    parts.append(seg);
  }
  return parts.join(QLatin1Char('/'));
}

bool parseRelationships(const QByteArray& xml, QVector<Relationship>* out, QString* error) {
  out->clear();
  PartReader reader(xml);
  while (reader.nextStart()) {
    if (!reader.is("Relationship")) continue;
    out->append({reader.attribute("Id"), reader.attribute("Type"), reader.attribute("Target")});
  }
  if (reader.failed()) {
    *error = reader.reason("relationships part");
    return false;
  }
  return true;
}

bool parseFirstSheetId(const QByteArray& xml, QString* relationshipId, QString* error) {
  PartReader reader(xml);
  while (reader.nextStart()) {
    if (!reader.is("sheet")) continue;
    // The id attribute lives in the relationships namespace, whose URI
    // differs between the transitional and the strict flavour of the format.
    for (const QXmlStreamAttribute& a : reader.xml().attributes()) {
      // Requiring a namespace keeps a plain id attribute from matching; namespace processing in
      // PartReader is what splits "r:id" into namespace and local name.
      if (!a.namespaceUri().isEmpty() && a.name() == QLatin1String("id")) {
        *relationshipId = a.value().toString();
        return true;
      }
    }
    *error = QStringLiteral("the first sheet of the workbook has no relationship id");
    return false;
  }
  *error = reader.failed() ? reader.reason("workbook part") : QStringLiteral("the workbook lists no sheet");
  return false;
}

bool parseSharedStrings(const QByteArray& xml, QStringList* out, QString* error) {
  out->clear();
  PartReader reader(xml);
  while (reader.nextStart()) {
    // An item without text is appended as well, because cells address strings by position and a
    // gap would shift those after it.
    if (reader.is("si")) out->append(reader.stringItem());
  }
  if (reader.failed()) {
    *error = reader.reason("shared-string part");
    out->clear();
    return false;
  }
  return true;
}

bool parseSheet(const QByteArray& xml, const QStringList& shared, SheetCells* out, QString* error) {
  out->values.clear();
  out->range = CellRange();
  // The bounds start outside the grid on the opposite sides, so the first stored cell sets all
  // four through min and max.
  int top = kMaxRow + 1, left = kMaxColumn + 1, bottom = 0, right = 0;
  PartReader reader(xml);
  int row = 0;
  bool inData = false;
  // The range needs no reset here: it is assigned after the last possible failure and is still the
  // default one.
  auto fail = [&](const QString& why) {
    *error = why;
    out->values.clear();
    return false;
  };

  while (reader.nextStart()) {
    if (reader.is("sheetData")) {
      inData = true;
      continue;
    }
    if (!inData || !reader.is("row")) continue;
    // A row without its number follows the previous one; so does a cell.
    if (reader.hasAttribute("r")) {
      bool ok = false;
      const int r = reader.attribute("r").toInt(&ok);
      // Row numbers must rise strictly from the initial 0. Together with the same rule for
      // columns, no cell can be stored twice.
      if (!ok || r <= row || r > kMaxRow) return fail(QStringLiteral("row number %1 is out of order or outside the sheet").arg(reader.attribute("r")));
      row = r;
    } else if (++row > kMaxRow) {
      return fail(QStringLiteral("more rows than a sheet holds"));
    }
    int column = 0;
    while (reader.nextChild()) {
      if (!reader.is("c")) {
        reader.xml().skipCurrentElement();
        continue;
      }
      const QString ref = reader.attribute("r");
      if (!ref.isEmpty()) {
        int refRow = 0, refColumn = 0;
        // In row 2 the reference A3 fails on its row; after C2, both C2 again and B2 fail on their
        // column.
        if (!parseCellReference(ref, &refRow, &refColumn) || refRow != row || refColumn <= column)
          return fail(QStringLiteral("cell reference %1 is invalid or out of place in row %2").arg(ref).arg(row));
        column = refColumn;
      } else if (++column > kMaxColumn) {
        return fail(QStringLiteral("row %1 has more cells than a sheet holds").arg(row));
      }

      const QString type = reader.attribute("t");
      QString v;
      bool hasV = false, hasInline = false;
      QString inlineText;
      while (reader.nextChild()) {
        if (reader.is("v")) {
          v = reader.xml().readElementText();
          hasV = true;
        } else if (reader.is("is")) {
          inlineText = reader.stringItem();
          hasInline = true;
        } else {
          reader.xml().skipCurrentElement();  // formula, extensions
        }
      }
      // Leaves before the value is interpreted, so cut-off XML is reported as malformed and not as
      // a bad number. The outer loop breaks on the same test.
      if (reader.failed()) break;

      QVariant value;
      if (type == QLatin1String("inlineStr")) {
        if (hasInline) value = inlineText;
      } else if (!hasV) {
        // No value: a formatted but empty cell.
      } else if (type == QLatin1String("s")) {
        bool ok = false;
        const int index = v.trimmed().toInt(&ok);
        if (!ok || index < 0 || index >= shared.size())
          return fail(QStringLiteral("cell %1 refers to shared string %2 of %3").arg(ref).arg(v).arg(shared.size()));
        value = shared.at(index);
      } else if (type == QLatin1String("b")) {
        value = v.trimmed() == QLatin1String("1");
      } else if (type.isEmpty() || type == QLatin1String("n")) {
        bool ok = false;
        const double number = v.trimmed().toDouble(&ok);
        if (!ok) return fail(QStringLiteral("cell %1 holds %2, which is no number").arg(ref, v));
        value = number;
      } else {
        value = v;  // formula text result, error value, date text
      }
      // A QVariant holding an empty string is valid, so an empty text counts as a value and widens
      // the range; a cell with formatting alone does not.
      if (!value.isValid()) continue;
      out->values.insert(cellKey(row, column), value);
      top = std::min(top, row);
      bottom = std::max(bottom, row);
      left = std::min(left, column);
      right = std::max(right, column);
    }
    if (reader.failed()) break;
  }
  if (reader.failed()) return fail(reader.reason("worksheet part"));
  if (!out->values.isEmpty()) out->range = CellRange(top, left, bottom, right);
  return true;
}

}  // namespace QXlsx::detail
