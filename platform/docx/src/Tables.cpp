// Tables, rows, cells and cell paragraphs of an open document.
#include <cmath>

#include "Package.h"
#include "docx/Document.h"

namespace Docx {

using detail::Package;
using detail::XmlNode;
using detail::XmlNodePtr;

namespace {

// The runs of the paragraph itself (directly or inside hyperlinks and
// revision marks), not those of text boxes in its pictures.
std::vector<XmlNodePtr> ownRuns(const Package& pkg, const XmlNodePtr& p) {
  const QString r = pkg.wName("r");
  const QString para = pkg.wName("p");
  std::vector<XmlNodePtr> out;
  // The search yields runs in document order, at any depth below the paragraph.
  for (const XmlNodePtr& run : p->descendants([&](const XmlNode& n) { return n.name() == r; })) {
    // The nearest enclosing paragraph decides. A run in a text box meets that box's own paragraph
    // first, which is a different node, and is left out.
    const XmlNode* up = run->parent();
    while (up && up->name() != para) up = up->parent();
    if (up == p.get()) out.push_back(run);
  }
  return out;
}

// Reverses textRun: tabs and breaks become characters again. Other children of a run, such as
// drawings, add nothing.
QString paragraphText(const Package& pkg, const XmlNodePtr& p) {
  QString out;
  for (const XmlNodePtr& run : ownRuns(pkg, p)) {
    for (const XmlNodePtr& c : run->childElements()) {
      if (pkg.isW(*c, "t")) out += c->innerText();
      if (pkg.isW(*c, "tab")) out += QLatin1Char('\t');
      if (pkg.isW(*c, "br")) out += QLatin1Char('\n');
    }
  }
  return out;
}

// A missing, unreadable, zero or negative span counts as 1, so loops over columns always advance
// and Row::cells lists each cell at least once.
int spanOf(const Package& pkg, const XmlNode& tc) {
  const XmlNodePtr tcPr = tc.firstChild(pkg.wName("tcPr"));
  const XmlNodePtr span = tcPr ? tcPr->firstChild(pkg.wName("gridSpan")) : nullptr;
  const int n = span ? span->attribute(pkg.wName("val")).toInt() : 1;
  return std::max(1, n);
}

// The widths (twentieths of a point) of the table grid's columns; 0 where
// the grid gives none.
std::vector<int> gridWidths(const Package& pkg, const XmlNodePtr& tbl) {
  std::vector<int> out;
  if (const XmlNodePtr grid = tbl->firstChild(pkg.wName("tblGrid")))
    for (const XmlNodePtr& col : grid->childElements(pkg.wName("gridCol"))) out.push_back(col->attribute(pkg.wName("w")).toInt());
  // toInt() gives 0 for a missing or unreadable width, and setCellWidth ignores such a value.
  return out;
}

// w:tcPr, the first child of a cell.
XmlNodePtr cellProperties(const Package& pkg, const XmlNodePtr& tc) {
  if (XmlNodePtr tcPr = tc->firstChild(pkg.wName("tcPr"))) return tcPr;
  XmlNodePtr tcPr = XmlNode::element(pkg.wName("tcPr"));
  tc->insert(0, tcPr);
  return tcPr;
}

void setCellWidth(const Package& pkg, const XmlNodePtr& tc, int twips) {
  // A width of 0 or less means unknown; the cell then keeps whatever width it has.
  if (twips <= 0) return;
  const XmlNodePtr tcPr = cellProperties(pkg, tc);
  const XmlNodePtr tcW = pkg.ensureChild(tcPr, "tcW", detail::cellPropertyOrder());
  tcW->setAttribute(pkg.wName("w"), QString::number(twips));
  tcW->setAttribute(pkg.wName("type"), QStringLiteral("dxa"));
}

// The paragraph new content of the cell goes into: its only paragraph while
// that one is empty, else a new one at the end.
XmlNodePtr contentParagraph(const Package& pkg, const XmlNodePtr& tc) {
  const auto paragraphs = tc->childElements(pkg.wName("p"));
  if (paragraphs.size() == 1) {
    // Paragraph properties alone do not count as content, so a prepared cell keeps its formatting
    // for the first text or picture put into it.
    bool empty = true;
    for (const XmlNodePtr& c : paragraphs.front()->childElements())
      if (!pkg.isW(*c, "pPr")) empty = false;
    if (empty) return paragraphs.front();
  }
  // The new paragraph brings no properties along. Being appended, it also keeps a paragraph as the
  // cell's last element, as Word expects.
  XmlNodePtr p = XmlNode::element(pkg.wName("p"));
  tc->append(p);
  return p;
}

}  // namespace

// ---- Paragraph

Paragraph::Paragraph() = default;

bool Paragraph::isNull() const { return !node_; }

// Accepts 1 to 1638 points and changes nothing otherwise. Sizes are stored in half points, so 11
// points become "22". Only runs present now are changed; text added to the paragraph later needs
// another call.
bool Paragraph::setFontSize(FontSize size) {
  const int points = static_cast<int>(size);
  if (!node_ || points < 1 || points > 1638) return false;
  Package& pkg = *package_;
  const QString halfPoints = QString::number(points * 2);
  auto apply = [&](const XmlNodePtr& rPr) {
    pkg.ensureChild(rPr, "sz", detail::runPropertyOrder())->setAttribute(pkg.wName("val"), halfPoints);
    // szCs is the size for complex scripts such as Arabic, which do not follow sz.
    pkg.ensureChild(rPr, "szCs", detail::runPropertyOrder())->setAttribute(pkg.wName("val"), halfPoints);
  };
  for (const XmlNodePtr& run : ownRuns(pkg, node_)) apply(pkg.runProperties(run));
  // Formats the paragraph mark too, which sets the line height of a paragraph without runs.
  apply(pkg.ensureChild(pkg.paragraphProperties(node_), "rPr", detail::paragraphPropertyOrder()));
  pkg.documentDirty = true;
  return true;
}

// 0 is left, 1 center and 2 right; the range check also guards the array access.
bool Paragraph::setAlignment(int alignment) {
  static const char* const kValues[] = {"left", "center", "right"};
  if (!node_ || alignment < 0 || alignment > 2) return false;
  Package& pkg = *package_;
  pkg.ensureChild(pkg.paragraphProperties(node_), "jc", detail::paragraphPropertyOrder())
      ->setAttribute(pkg.wName("val"), QString::fromLatin1(kValues[alignment]));
  pkg.documentDirty = true;
  return true;
}

// A blank name is refused, but otherwise the name is stored as given, without trimming. The slot
// for complex scripts is left alone.
bool Paragraph::setFont(const QString& family) {
  if (!node_ || family.trimmed().isEmpty()) return false;
  Package& pkg = *package_;
  auto apply = [&](const XmlNodePtr& rPr) {
    const XmlNodePtr fonts = pkg.ensureChild(rPr, "rFonts", detail::runPropertyOrder());
    // Theme fonts win over named ones; they give way to the family.
    for (const char* theme : {"asciiTheme", "hAnsiTheme", "eastAsiaTheme"}) fonts->removeAttribute(pkg.wName(theme));
    for (const char* slot : {"ascii", "hAnsi", "eastAsia"}) fonts->setAttribute(pkg.wName(slot), family);
  };
  for (const XmlNodePtr& run : ownRuns(pkg, node_)) apply(pkg.runProperties(run));
  apply(pkg.ensureChild(pkg.paragraphProperties(node_), "rPr", detail::paragraphPropertyOrder()));
  pkg.documentDirty = true;
  return true;
}

QString Paragraph::text() const { return node_ ? paragraphText(*package_, node_) : QString(); }

// ---- Cell

Cell::Cell() = default;

bool Cell::isNull() const { return !node_; }

// Gives 0 for a null cell and at least 1 for a real one.
int Cell::gridSpan() const { return node_ ? spanOf(*package_, *node_) : 0; }

// Joins the cell's direct paragraphs with newlines; text of a table nested in the cell is not
// included.
QString Cell::text() const {
  if (!node_) return QString();
  QStringList lines;
  for (const XmlNodePtr& p : node_->childElements(package_->wName("p"))) lines.append(paragraphText(*package_, p));
  return lines.join(QLatin1Char('\n'));
}

// On a cell with one empty paragraph the first call fills that paragraph and a second call adds a
// new one below. A null cell gives back a null Paragraph.
Paragraph Cell::addText(const QString& text) {
  Paragraph out;
  if (!node_) return out;
  Package& pkg = *package_;
  const XmlNodePtr p = contentParagraph(pkg, node_);
  p->append(pkg.textRun(text, nullptr));
  pkg.documentDirty = true;
  out.package_ = package_;
  out.node_ = p;
  return out;
}

Paragraph Cell::addImage(const QImage& image, double width_mm) {
  Paragraph out;
  // Written as a negated comparison so that NaN is refused too; infinity needs its own test.
  if (!node_ || image.isNull() || !(width_mm > 0) || !std::isfinite(width_mm)) return out;
  Package& pkg = *package_;
  const qint64 cx = std::llround(width_mm * detail::kEmuPerMm);
  // The height follows the pixel proportions: 50 mm gives cx = 1800000, and an image of 400 by 300
  // pixels then gets cy = 1350000.
  const qint64 cy = std::llround(double(cx) * image.height() / image.width());
  QString error;
  // Runs before contentParagraph, so a failed encoding does not leave an empty paragraph in the
  // cell.
  const XmlNodePtr run = pkg.pictureRun(image, cx, cy, &error);
  if (!run) return out;
  const XmlNodePtr p = contentParagraph(pkg, node_);
  p->append(run);
  out.package_ = package_;
  out.node_ = p;
  return out;
}

// ---- Row

Row::Row() = default;

bool Row::isNull() const { return !node_; }

// Zero-based position from the moment the handle was made; it does not follow later changes to the
// table.
int Row::number() const { return number_; }

// Repeats a spanning cell once per column it covers, so the list index is the column. Spans of 2
// and 1 give A, A, B, where both A handles share one node.
QList<Cell> Row::cells() const {
  QList<Cell> out;
  if (!node_) return out;
  for (const XmlNodePtr& tc : node_->childElements(package_->wName("tc"))) {
    Cell cell;
    cell.package_ = package_;
    cell.node_ = tc;
    for (int i = spanOf(*package_, *tc); i > 0; --i) out.append(cell);
  }
  return out;
}

// Takes zero-based columns, both ends included, and succeeds only if the range starts and ends on
// cell borders. With spans 1, 2, 1, merging 1 to 3 finds cells 1 and 2, while 2 to 3 fails because
// column 2 lies inside a cell.
bool Row::mergeCells(int first, int last) {
  if (!node_ || first < 0 || last < first) return false;
  Package& pkg = *package_;
  const auto tcs = node_->childElements(pkg.wName("tc"));
  int column = 0;
  int from = -1, to = -1;
  for (int i = 0; i < static_cast<int>(tcs.size()); ++i) {
    const int span = spanOf(pkg, *tcs[i]);
    if (column == first) from = i;
    if (column + span - 1 == last) to = i;
    column += span;
  }
  // Nothing has been changed up to here, so a refused range leaves the row as it was.
  if (from < 0 || to < from) return false;
  // One cell already covers exactly this range; there is nothing to merge.
  if (from == to) return true;
  int width = 0;
  // The sum is used only if each merged cell states a width in twentieths of a point, which is
  // also what a missing type means here. Otherwise the first cell keeps its own width.
  bool widthsKnown = true;
  for (int i = from; i <= to; ++i) {
    const XmlNodePtr tcPr = tcs[i]->firstChild(pkg.wName("tcPr"));
    const XmlNodePtr tcW = tcPr ? tcPr->firstChild(pkg.wName("tcW")) : nullptr;
    if (!tcW || tcW->attribute(pkg.wName("type"), QStringLiteral("dxa")) != QLatin1String("dxa"))
      widthsKnown = false;
    else
      width += tcW->attribute(pkg.wName("w")).toInt();
  }
  const XmlNodePtr tcPr = cellProperties(pkg, tcs[from]);
  pkg.ensureChild(tcPr, "gridSpan", detail::cellPropertyOrder())->setAttribute(pkg.wName("val"), QString::number(last - first + 1));
  if (widthsKnown) setCellWidth(pkg, tcs[from], width);
  // The other cells leave the row together with their content; only the first cell's content
  // stays. The list holds its own pointers, so the indices remain valid while the row shrinks.
  for (int i = from + 1; i <= to; ++i) tcs[i]->detach();
  pkg.documentDirty = true;
  return true;
}

// ---- Table

Table::Table() = default;

bool Table::isNull() const { return !node_; }

// Counts direct rows only, not those of nested tables.
int Table::rowCount() const { return node_ ? static_cast<int>(node_->childElements(package_->wName("tr")).size()) : 0; }

// The table grid decides if it lists columns. Without it the widest row counts, spans included:
// rows with spans 1, 1 and 1, 2 give 3.
int Table::columnCount() const {
  if (!node_) return 0;
  const int grid = static_cast<int>(gridWidths(*package_, node_).size());
  if (grid > 0) return grid;
  int widest = 0;
  for (const XmlNodePtr& tr : node_->childElements(package_->wName("tr"))) {
    int n = 0;
    for (const XmlNodePtr& tc : tr->childElements(package_->wName("tc"))) n += spanOf(*package_, *tc);
    widest = std::max(widest, n);
  }
  return widest;
}

Row Table::row(int index) const {
  Row out;
  if (!node_) return out;
  const auto rows = node_->childElements(package_->wName("tr"));
  if (index < 0 || index >= static_cast<int>(rows.size())) return out;
  out.package_ = package_;
  out.node_ = rows[index];
  out.number_ = index;
  return out;
}

// The new row looks like the last one but is empty and unmerged, with one cell per column. It
// fails with a null Row if the table has no columns to go by.
Row Table::addRow() {
  Row out;
  const int columns = columnCount();
  if (!node_ || columns <= 0) return out;
  Package& pkg = *package_;
  const auto rows = node_->childElements(pkg.wName("tr"));
  const std::vector<int> widths = gridWidths(pkg, node_);
  XmlNodePtr tr = XmlNode::element(pkg.wName("tr"));
  QList<Cell> model;
  if (!rows.empty()) {
    Row last;
    last.package_ = package_;
    last.node_ = rows.back();
    // cells() is indexed by column, so the column number finds its source cell even where the last
    // row has merged cells.
    model = last.cells();
    for (const char* props : {"tblPrEx", "trPr"})
      if (const XmlNodePtr p = rows.back()->firstChild(pkg.wName(props))) tr->append(p->deepCopy());
  }
  for (int c = 0; c < columns; ++c) {
    XmlNodePtr tc = XmlNode::element(pkg.wName("tc"));
    XmlNodePtr p = XmlNode::element(pkg.wName("p"));
    if (c < model.size()) {
      const XmlNodePtr source = model[c].node_;
      if (const XmlNodePtr tcPr = source->firstChild(pkg.wName("tcPr"))) {
        XmlNodePtr copy = tcPr->deepCopy();
        // Each new cell covers one column. A copied span would make the row too wide, and a copied
        // vMerge could join the cell to the one above.
        for (const char* merge : {"gridSpan", "hMerge", "vMerge"})
          if (const XmlNodePtr m = copy->firstChild(pkg.wName(merge))) m->detach();
        tc->append(copy);
      }
      // Carries over the alignment and other properties of the source cell's first paragraph, not
      // its text.
      if (const XmlNodePtr sp = source->firstChild(pkg.wName("p")))
        if (const XmlNodePtr pPr = sp->firstChild(pkg.wName("pPr"))) p->append(pPr->deepCopy());
    }
    // Comes after the copy, so the grid's width replaces the copied one, which for a merged source
    // would be that of the whole span.
    if (c < static_cast<int>(widths.size())) setCellWidth(pkg, tc, widths[c]);
    // Added even though it is empty, because a cell must contain a paragraph.
    tc->append(p);
    tr->append(tc);
  }
  if (!rows.empty())
    node_->insertAfter(rows.back().get(), tr);
  else
    node_->append(tr);
  pkg.documentDirty = true;
  out.package_ = package_;
  out.node_ = tr;
  // The old row count is the zero-based number of the row just added.
  out.number_ = static_cast<int>(rows.size());
  return out;
}

}  // namespace Docx
