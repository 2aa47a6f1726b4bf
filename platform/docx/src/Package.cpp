/*
 * Builds and edits the WordprocessingML tree of an open package. The small helpers turn local
 * names into qualified ones and find or create property elements where the schema expects them;
 * the run builders make the content that callers hang into paragraphs. Only pictureRun touches
 * more than the document tree: it also adds a part, a relationship and, if needed, a content type,
 * and raises the dirty flags itself. After the other helpers the caller has to set documentDirty.
 */
#include "Package.h"

#include <QBuffer>

namespace Docx::detail {

// The position of a name in the list is its rank in ensureChild, so moving an entry changes where
// new elements land. The list is built once, on the first call.
const QStringList& runPropertyOrder() {
  static const QStringList order = {
      "rStyle", "rFonts", "b", "bCs", "i", "iCs", "caps", "smallCaps", "strike",
      "dstrike", "outline", "shadow", "emboss", "imprint", "noProof", "snapToGrid", "vanish", "webHidden",
      "color", "spacing", "w", "kern", "position", "sz", "szCs", "highlight", "u",
      "effect", "bdr", "shd", "fitText", "vertAlign", "rtl", "cs", "em", "lang",
      "eastAsianLayout", "specVanish", "oMath"};
  return order;
}

// rPr stands near the end, behind jc, so an alignment added after the font of the paragraph mark
// still goes in front of that rPr.
const QStringList& paragraphPropertyOrder() {
  static const QStringList order = {
      "pStyle", "keepNext", "keepLines", "pageBreakBefore", "framePr", "widowControl", "numPr",
      "suppressLineNumbers", "pBdr", "shd", "tabs", "suppressAutoHyphens", "kinsoku", "wordWrap",
      "overflowPunct", "topLinePunct", "autoSpaceDE", "autoSpaceDN", "bidi", "adjustRightInd", "snapToGrid",
      "spacing", "ind", "contextualSpacing", "mirrorIndents", "suppressOverlap", "jc", "textDirection",
      "textAlignment", "textboxTightWrap", "outlineLvl", "divId", "cnfStyle", "rPr", "sectPr", "pPrChange"};
  return order;
}

// tcW comes before gridSpan here, so mergeCells may create the two in either order and still get a
// valid sequence.
const QStringList& cellPropertyOrder() {
  static const QStringList order = {"cnfStyle", "tcW", "gridSpan", "hMerge", "vMerge", "tcBorders",
                                    "shd", "noWrap", "tcMar", "textDirection", "tcFitText", "vAlign",
                                    "hideMark", "headers", "cellIns", "cellDel", "cellMerge", "tcPrChange"};
  return order;
}

// An empty prefix means the main namespace is the default one, and names are then written bare:
// "p" instead of "w:p".
QString Package::wName(const char* local) const {
  return w.isEmpty() ? QString::fromLatin1(local) : w + QLatin1Char(':') + QLatin1String(local);
}

// Compares the written name, prefix included; no namespace lookup takes place.
bool Package::isW(const XmlNode& n, const char* local) const { return n.isElement() && n.name() == wName(local); }

// Part names in a package are equal regardless of case, hence the comparison. The pointer goes
// into the parts vector and may dangle once a part is added.
StoredPart* Package::find(const QString& name) {
  for (StoredPart& p : parts)
    if (p.name.compare(name, Qt::CaseInsensitive) == 0) return &p;
  return nullptr;
}

// Returns the existing child wherever it stands; only a new one is placed by rank. With b, color
// and u present, sz (rank 23) passes b (2) and color (18) and goes in before u (26).
XmlNodePtr Package::ensureChild(const XmlNodePtr& parent, const char* local, const QStringList& order) const {
  const QString name = wName(local);
  if (XmlNodePtr existing = parent->firstChild(name)) return existing;
  XmlNodePtr child = XmlNode::element(name);
  const int rank = order.indexOf(QLatin1String(local));
  const auto& kids = parent->children();
  // If no sibling ranks higher, the new child goes to the end.
  int at = static_cast<int>(kids.size());
  for (int i = 0; i < static_cast<int>(kids.size()); ++i) {
    // Elements of other namespaces have no rank in this list, so they never decide the place.
    if (!kids[i]->isElement() || kids[i]->prefix() != w) continue;
    // A sibling missing from the list gets -1, which never exceeds the rank of a listed name, so
    // it is passed over.
    const int other = order.indexOf(kids[i]->localName());
    if (other > rank) {
      at = i;
      break;
    }
  }
  parent->insert(at, child);
  return child;
}

XmlNodePtr Package::paragraphProperties(const XmlNodePtr& p) const {
  if (XmlNodePtr pPr = p->firstChild(wName("pPr"))) return pPr;
  XmlNodePtr pPr = XmlNode::element(wName("pPr"));
  // The schema wants the properties ahead of all other content, so they go to index 0 and not to
  // the end.
  p->insert(0, pPr);
  return pPr;
}

XmlNodePtr Package::runProperties(const XmlNodePtr& r) const {
  if (XmlNodePtr rPr = r->firstChild(wName("rPr"))) return rPr;
  XmlNodePtr rPr = XmlNode::element(wName("rPr"));
  r->insert(0, rPr);
  return rPr;
}

// The text "a\r\nb\tc" becomes the pieces a, br, b, tab, c. paragraphText in Tables.cpp reads them
// back, with each break as a single newline.
XmlNodePtr Package::textRun(const QString& text, const XmlNodePtr& rPr) const {
  XmlNodePtr run = XmlNode::element(wName("r"));
  // A node has one parent, so appending rPr itself would pull it out of the run it came from.
  if (rPr) run->append(rPr->deepCopy());
  QString piece;
  // Closes the text gathered so far; it has to run before each break or tab, or the order of the
  // pieces would change.
  auto flush = [&] {
    if (piece.isEmpty()) return;
    XmlNodePtr t = XmlNode::element(wName("t"));
    // Without this attribute, spaces at the ends of the piece may be dropped by the reading
    // program.
    t->setAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
    t->append(XmlNode::text(piece));
    run->append(t);
    piece.clear();
  };
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // The CR of a CRLF pair is skipped and the LF makes the break; a lone CR makes one itself.
    if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) continue;
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
      flush();
      run->append(XmlNode::element(wName("br")));
    } else if (c == QLatin1Char('\t')) {
      flush();
      run->append(XmlNode::element(wName("tab")));
    } else {
      piece += c;
    }
  }
  flush();
  // A copied rPr counts as one child, so the test asks whether anything besides the formatting was
  // added.
  if (run->childElements().size() == (rPr ? 1u : 0u)) {
    // An empty text still gets its w:t, so the run shows where the text went.
    XmlNodePtr t = XmlNode::element(wName("t"));
    run->append(t);
  }
  return run;
}

// Encoding comes first, so a failure leaves the package unchanged. Both rels and contentTypes must
// already have a root element. The returned run has no parent yet; the caller places it.
XmlNodePtr Package::pictureRun(const QImage& image, qint64 cx, qint64 cy, QString* error) {
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
      *error = QStringLiteral("the picture cannot be encoded as PNG");
      return nullptr;
    }
  }
  // A media name no part has yet, beside the main document.
  const QString folder = mainPart.left(mainPart.lastIndexOf(QLatin1Char('/')) + 1);
  int n = 1;
  while (find(QStringLiteral("%1media/image%2.png").arg(folder).arg(n))) ++n;
  // The target is relative to the folder of the main document: "media/image1.png" there is the
  // part "word/media/image1.png" when the main part lies in "word/".
  const QString target = QStringLiteral("media/image%1.png").arg(n);
  // Growing the vector can invalidate pointers obtained from find() earlier.
  parts.push_back({folder + target, png});

  // The relationship, under an id no relationship has yet.
  XmlNodePtr relRoot = rels.root();
  QSet<QString> ids;
  for (const XmlNodePtr& r : relRoot->childElements()) ids.insert(r->attribute(QStringLiteral("Id")));
  // Starting past the count usually hits a free id at once. With rId1 and rId3 taken, the search
  // starts at 3 and ends at rId4.
  int k = static_cast<int>(ids.size()) + 1;
  while (ids.contains(QStringLiteral("rId%1").arg(k))) ++k;
  const QString relId = QStringLiteral("rId%1").arg(k);
  // The new element takes over the root's prefix, so it falls into the same namespace as its
  // siblings.
  const QString relPrefix = relRoot->prefix();
  XmlNodePtr rel = XmlNode::element(relPrefix.isEmpty() ? QStringLiteral("Relationship") : relPrefix + QStringLiteral(":Relationship"));
  rel->setAttribute(QStringLiteral("Id"), relId);
  rel->setAttribute(QStringLiteral("Type"), QString::fromLatin1(kImageRelType));
  rel->setAttribute(QStringLiteral("Target"), target);
  relRoot->append(rel);
  relsDirty = true;

  // The png default content type, unless the package has one.
  XmlNodePtr types = contentTypes.root();
  // Extensions are compared without case, so an existing "PNG" entry prevents a second default for
  // the same extension.
  bool hasPng = false;
  for (const XmlNodePtr& d : types->childElements())
    if (d->localName() == QLatin1String("Default") &&
        d->attribute(QStringLiteral("Extension")).compare(QLatin1String("png"), Qt::CaseInsensitive) == 0)
      hasPng = true;
  if (!hasPng) {
    const QString p = types->prefix();
    XmlNodePtr d = XmlNode::element(p.isEmpty() ? QStringLiteral("Default") : p + QStringLiteral(":Default"));
    d->setAttribute(QStringLiteral("Extension"), QStringLiteral("png"));
    d->setAttribute(QStringLiteral("ContentType"), QStringLiteral("image/png"));
    types->insert(0, d);
    contentTypesDirty = true;
  }

  // The inline drawing. Its namespaces are declared on the elements that
  // use them, so the picture is valid whatever the document root declares.
  const int id = nextDrawingId++;
  const QString name = QStringLiteral("Picture %1").arg(id);
  auto el = [](const QString& n, std::initializer_list<QPair<QString, QString>> attrs = {}) {
    XmlNodePtr e = XmlNode::element(n);
    for (const auto& a : attrs) e->setAttribute(a.first, a.second);
    return e;
  };
  // The same size goes into wp:extent and a:ext below; the two have to agree.
  const QString scx = QString::number(cx), scy = QString::number(cy);
  XmlNodePtr inl = el("wp:inline", {{"xmlns:wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
                                    {"distT", "0"},
                                    {"distB", "0"},
                                    {"distL", "0"},
                                    {"distR", "0"}});
  inl->append(el("wp:extent", {{"cx", scx}, {"cy", scy}}));
  inl->append(el("wp:effectExtent", {{"l", "0"}, {"t", "0"}, {"r", "0"}, {"b", "0"}}));
  inl->append(el("wp:docPr", {{"id", QString::number(id)}, {"name", name}}));
  XmlNodePtr frame = el("wp:cNvGraphicFramePr");
  frame->append(el("a:graphicFrameLocks", {{"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
                                           {"noChangeAspect", "1"}}));
  inl->append(frame);
  XmlNodePtr graphic = el("a:graphic", {{"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"}});
  XmlNodePtr data = el("a:graphicData", {{"uri", "http://schemas.openxmlformats.org/drawingml/2006/picture"}});
  XmlNodePtr pic = el("pic:pic", {{"xmlns:pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"}});
  XmlNodePtr nv = el("pic:nvPicPr");
  nv->append(el("pic:cNvPr", {{"id", QString::number(id)}, {"name", QStringLiteral("image%1.png").arg(n)}}));
  nv->append(el("pic:cNvPicPr"));
  pic->append(nv);
  XmlNodePtr fill = el("pic:blipFill");
  // The embed id is the link to the relationship added above, and through its target to the PNG
  // part.
  fill->append(el("a:blip", {{"xmlns:r", QString::fromLatin1(kRelNs)}, {"r:embed", relId}}));
  XmlNodePtr stretch = el("a:stretch");
  stretch->append(el("a:fillRect"));
  fill->append(stretch);
  pic->append(fill);
  XmlNodePtr sp = el("pic:spPr");
  XmlNodePtr xfrm = el("a:xfrm");
  xfrm->append(el("a:off", {{"x", "0"}, {"y", "0"}}));
  xfrm->append(el("a:ext", {{"cx", scx}, {"cy", scy}}));
  sp->append(xfrm);
  XmlNodePtr geom = el("a:prstGeom", {{"prst", "rect"}});
  geom->append(el("a:avLst"));
  sp->append(geom);
  pic->append(sp);
  data->append(pic);
  graphic->append(data);
  inl->append(graphic);

  XmlNodePtr run = XmlNode::element(wName("r"));
  XmlNodePtr drawing = XmlNode::element(wName("drawing"));
  drawing->append(inl);
  run->append(drawing);
  // Set before the run is in the tree, so callers such as Cell::addImage need not set it again.
  documentDirty = true;
  return run;
}

}  // namespace Docx::detail
