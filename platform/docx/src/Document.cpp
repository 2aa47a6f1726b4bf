/*
 * Opens a .docx package by reading all its parts into memory and parsing the few it may edit into
 * XML trees. The edits change those trees, and saving turns the trees marked dirty back into
 * bytes, puts them over a copy of the stored parts and zips the result. The document and the table
 * handles it gives out share one Package, so they work on the same trees. Opening must succeed
 * before anything else has an effect: without a package the edits return false and the queries
 * return empty lists.
 */
#include "docx/Document.h"

#include <zip.h>

#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "Package.h"
#include "common/Utf8Path.h"
#include "zippackage/ZipPackage.h"

namespace Docx {

using detail::Package;
using detail::XmlNode;
using detail::XmlNodePtr;
using detail::XmlPart;

namespace {

// A part name from a relationship target: relative to the source part's
// folder unless it starts with '/', with "." and ".." steps resolved. Empty
// when the target leaves the package.
QString resolveTarget(const QString& sourceFolder, const QString& target) {
  // The source folder must end with a slash, since it is simply put in front: "word/" with
  // "media/a.png" gives "word/media/a.png", and with "../x.xml" gives "x.xml".
  QString path = target.startsWith(QLatin1Char('/')) ? target.mid(1) : sourceFolder + target;
  QStringList out;
  for (const QString& step : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (step == QLatin1String(".")) continue;
    if (step == QLatin1String("..")) {
      if (out.isEmpty()) return QString();
      out.removeLast();
      continue;
    }
    out.append(step);
  }
  return out.join(QLatin1Char('/'));
}

// The prefix the root element binds to the namespace; null when none does.
QString prefixFor(const XmlNode& root, const QString& ns) {
  for (const auto& a : root.attributes()) {
    if (a.second != ns) continue;
    // An empty prefix is not a null one: a default namespace gives an empty, non-null string,
    // which lets the constructor's isNull test tell it from a namespace that is not bound at all.
    if (a.first == QLatin1String("xmlns")) return QLatin1String("");
    if (a.first.startsWith(QLatin1String("xmlns:"))) return a.first.mid(6);
  }
  return QString();
}

// Every element of the tree in document order.
void preorder(const XmlNodePtr& n, std::vector<XmlNodePtr>* out) {
  // A parent is listed before its children, so the descendants of an element follow it without a
  // gap. replaceBookmarkText relies on this order.
  if (n->isElement()) out->push_back(n);
  for (const XmlNodePtr& c : n->children()) preorder(c, out);
}

// The walk starts at the parent, so a node does not count as its own ancestor.
bool isAncestor(const XmlNode* maybeAncestor, const XmlNode* node) {
  for (const XmlNode* p = node->parent(); p; p = p->parent())
    if (p == maybeAncestor) return true;
  return false;
}

}  // namespace

// The package is built in a local and assigned to package_ in the last statement. Every early
// return therefore leaves the document closed, with error_ telling the reason.
Document::Document(const QString& templatePath) {
  auto pkg = std::make_shared<Package>();
  QlZip::ZipPackage zip;
  QString error;
  if (!zip.open(templatePath, &error)) {
    error_ = error;
    return;
  }
  QStringList names;
  if (!zip.names(&names, &error)) {
    error_ = QStringLiteral("%1 is damaged: %2").arg(templatePath, error);
    return;
  }
  if (names.size() > detail::kMaxParts) {
    error_ = QStringLiteral("%1 holds %2 entries, more than a document has").arg(templatePath).arg(names.size());
    return;
  }
  if (!zip.contains(QStringLiteral("[Content_Types].xml")) || !zip.contains(QStringLiteral("_rels/.rels"))) {
    error_ = QStringLiteral("%1 is not a DOCX package: it has no content types or package relationships").arg(templatePath);
    return;
  }
  qint64 total = 0;
  for (const QString& name : names) {
    if (name.endsWith(QLatin1Char('/'))) continue;  // folder entries carry nothing in a package
    detail::StoredPart part{name, {}};
    // The limit is the smaller of the per-part maximum and what remains of the package maximum, so
    // the parts cannot exceed the total together even when each is within its own limit.
    if (!zip.read(name, &part.bytes, &error, std::min(QlZip::kMaxPartBytes, detail::kMaxPackageBytes - total))) {
      error_ = QStringLiteral("%1 is damaged: %2").arg(templatePath, error);
      return;
    }
    total += part.bytes.size();
    pkg->parts.push_back(std::move(part));
  }

  // Finds a part and parses it into a tree; when either step fails it sets error_ itself, so
  // callers just return.
  auto parse = [&](const QString& name, XmlPart* out) {
    detail::StoredPart* part = pkg->find(name);
    if (!part) {
      error_ = QStringLiteral("%1 is not a DOCX package: part %2 is missing").arg(templatePath, name);
      return false;
    }
    if (!detail::parseXml(part->bytes, out, &error)) {
      error_ = QStringLiteral("%1 is damaged: part %2: %3").arg(templatePath, part->name, error);
      return false;
    }
    return true;
  };

  XmlPart packageRels;
  if (!parse(QStringLiteral("[Content_Types].xml"), &pkg->contentTypes) || !parse(QStringLiteral("_rels/.rels"), &packageRels))
    return;
  // The type is matched by its ending, whatever namespace stands before it. With several matches
  // the last one wins, and a target that leaves the package yields an empty name, which the next
  // check rejects.
  for (const XmlNodePtr& rel : packageRels.root()->childElements())
    if (rel->attribute(QStringLiteral("Type")).endsWith(QLatin1String("/officeDocument")))
      pkg->mainPart = resolveTarget(QString(), rel->attribute(QStringLiteral("Target")));
  if (pkg->mainPart.isEmpty()) {
    error_ = QStringLiteral("%1 is not a DOCX package: it names no main document").arg(templatePath);
    return;
  }
  if (!parse(pkg->mainPart, &pkg->document)) return;
  // Takes the name as the package stores it, because save compares names exactly when it replaces
  // a part's bytes. The lookup cannot fail here, as parse has just found the part.
  pkg->mainPart = pkg->find(pkg->mainPart)->name;
  const XmlNodePtr root = pkg->document.root();
  pkg->w = prefixFor(*root, QString::fromLatin1(detail::kMainNs));
  if (pkg->w.isNull() || root->localName() != QLatin1String("document") || root->prefix() != pkg->w) {
    error_ = QStringLiteral("%1 is not a DOCX package: %2 is no word-processing document").arg(templatePath, pkg->mainPart);
    return;
  }
  if (!root->firstChild(pkg->wName("body"))) {
    error_ = QStringLiteral("%1 is damaged: the document has no body").arg(templatePath);
    return;
  }

  const int slash = pkg->mainPart.lastIndexOf(QLatin1Char('/'));
  // "word/document.xml" gives "word/_rels/document.xml.rels". Without a folder, lastIndexOf
  // returns -1 and both cuts start at 0, so "document.xml" gives "_rels/document.xml.rels".
  pkg->relsPart = pkg->mainPart.left(slash + 1) + QStringLiteral("_rels/") + pkg->mainPart.mid(slash + 1) + QStringLiteral(".rels");
  if (pkg->find(pkg->relsPart)) {
    if (!parse(pkg->relsPart, &pkg->rels)) return;
    pkg->relsPart = pkg->find(pkg->relsPart)->name;
  } else {
    // A document without relationships gets a part for them when a
    // picture needs one.
    pkg->rels.document = detail::makeNode(XmlNode::Kind::Document);
    pkg->rels.standalone = true;
    XmlNodePtr relRoot = XmlNode::element(QStringLiteral("Relationships"));
    relRoot->setAttribute(QStringLiteral("xmlns"), QString::fromLatin1(detail::kPackageRelNs));
    pkg->rels.document->append(relRoot);
  }

  // Drawing ids continue after the largest one the document has.
  int maxId = 0;
  // Matched by local name, so the prefix does not matter. An id that is no number counts as 0; a
  // document without drawings starts at 1, and one whose largest id is 7 continues at 8.
  for (const XmlNodePtr& d : root->descendants([](const XmlNode& n) { return n.localName() == QLatin1String("docPr"); }))
    maxId = std::max(maxId, d->attribute(QStringLiteral("id")).toInt());
  pkg->nextDrawingId = maxId + 1;
  package_ = pkg;
}

Document::~Document() = default;

bool Document::isOpen() const { return package_ != nullptr; }

QString Document::errorString() const { return error_; }

namespace {

// Names are compared exactly, case included. If several bookmarks share a name, the first in
// document order is taken.
XmlNodePtr findBookmarkStart(const Package& pkg, const QString& name) {
  const QString start = pkg.wName("bookmarkStart");
  const QString nameAttr = pkg.wName("name");
  auto found = pkg.document.root()->descendants(
      [&](const XmlNode& n) { return n.name() == start && n.attribute(nameAttr) == name; });
  return found.empty() ? nullptr : found.front();
}

// Puts the run at the bookmark's start: right after it inside its
// paragraph, or at the head of the next paragraph when the bookmark starts
// between paragraphs (a new paragraph when none follows).
void insertAtBookmark(Package& pkg, const XmlNodePtr& start, const XmlNodePtr& run) {
  XmlNodePtr parent = start->parentPtr();
  // Looks through all ancestors and not just the parent, since a bookmark may sit in an element
  // nested inside the paragraph.
  const bool inParagraph = [&] {
    for (const XmlNode* p = parent.get(); p; p = p->parent())
      if (pkg.isW(*p, "p")) return true;
    return false;
  }();
  if (inParagraph) {
    parent->insertAfter(start.get(), run);
    return;
  }
  // The next paragraph need not be a sibling of the bookmark, so the whole tree is listed in
  // document order and searched from the start element on.
  std::vector<XmlNodePtr> all;
  preorder(pkg.document.root(), &all);
  bool after = false;
  for (const XmlNodePtr& n : all) {
    if (n == start) {
      after = true;
      continue;
    }
    if (after && pkg.isW(*n, "p")) {
      // Word expects the paragraph properties as the first child, so the run goes right behind
      // them, or to index 0 when there are none.
      const XmlNodePtr pPr = n->firstChild(pkg.wName("pPr"));
      n->insert(pPr ? n->indexOf(pPr.get()) + 1 : 0, run);
      return;
    }
  }
  XmlNodePtr p = XmlNode::element(pkg.wName("p"));
  p->append(run);
  parent->insertAfter(start.get(), p);
}

}  // namespace

// A name used by several bookmarks is listed once for each of them.
QStringList Document::bookmarkNames() const {
  QStringList out;
  if (!package_) return out;
  const QString start = package_->wName("bookmarkStart");
  const QString nameAttr = package_->wName("name");
  for (const XmlNodePtr& b : package_->document.root()->descendants([&](const XmlNode& n) { return n.name() == start; }))
    out.append(b->attribute(nameAttr));
  return out;
}

// Lists the tree in document order, marks off the stretch from the bookmark's start to its end,
// detaches the runs in it and inserts one new run at the start. The bookmark elements stay outside
// the removed runs' list, so the same name can be filled again.
bool Document::replaceBookmarkText(const QString& name, const QString& text) {
  if (!package_) return false;
  Package& pkg = *package_;
  const XmlNodePtr start = findBookmarkStart(pkg, name);
  if (!start) {
    error_ = QStringLiteral("no bookmark %1").arg(name);
    return false;
  }
  const QString id = start->attribute(pkg.wName("id"));
  std::vector<XmlNodePtr> all;
  preorder(pkg.document.root(), &all);
  // The scan needs no bounds check: start was found in this same tree, so it is in the list.
  std::size_t from = 0;
  while (all[from] != start) ++from;
  // The range ends at the matching bookmarkEnd; without one, at the end of
  // the paragraph the start sits in.
  std::size_t to = all.size();
  for (std::size_t i = from + 1; i < all.size(); ++i) {
    // An end element carries no name; the id is what ties it to its start.
    if (pkg.isW(*all[i], "bookmarkEnd") && all[i]->attribute(pkg.wName("id")) == id) {
      to = i;
      break;
    }
  }
  if (to == all.size()) {
    const XmlNode* paragraph = start->parent();
    while (paragraph && !pkg.isW(*paragraph, "p")) paragraph = paragraph->parent();
    // Extends the range while the elements still belong to the start's paragraph. If the start is
    // in no paragraph, the range stays empty and no run is removed.
    to = from + 1;
    while (to < all.size() && paragraph && isAncestor(paragraph, all[to].get())) ++to;
  }
  std::vector<XmlNodePtr> runs;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (!pkg.isW(*all[i], "r")) continue;
    // Comparing with the last kept run is enough, because nested runs directly follow their outer
    // run's subtree in document order. Detaching the outer run takes them along.
    if (!runs.empty() && isAncestor(runs.back().get(), all[i].get())) continue;  // inside a removed run
    runs.push_back(all[i]);
  }
  // Shared ownership keeps the formatting alive after its run is detached. It stays null when the
  // range has no run or the first run has no properties, even if a later run has some.
  XmlNodePtr rPr;
  if (!runs.empty()) rPr = runs.front()->firstChild(pkg.wName("rPr"));
  for (const XmlNodePtr& r : runs) r->detach();
  insertAtBookmark(pkg, start, pkg.textRun(text, rPr));
  // Without this flag save would write the main part with the bytes it was read with, and the edit
  // would be lost.
  pkg.documentDirty = true;
  return true;
}

bool Document::addPictureAtBookmark(const QString& name, const QImage& image, double width_mm, double height_mm) {
  if (!package_) return false;
  Package& pkg = *package_;
  const XmlNodePtr start = findBookmarkStart(pkg, name);
  if (!start) {
    error_ = QStringLiteral("no bookmark %1").arg(name);
    return false;
  }
  // The negated comparisons also reject NaN, for which every comparison is false; infinity passes
  // them and needs the separate test. A height of 0 is let through, as it asks for the aspect
  // ratio.
  if (image.isNull() || !(width_mm > 0) || !(height_mm >= 0) || !std::isfinite(width_mm) || !std::isfinite(height_mm)) {
    error_ = QStringLiteral("a picture needs an image and a positive size");
    return false;
  }
  const qint64 cx = std::llround(width_mm * detail::kEmuPerMm);
  // An 800 x 600 pixel image placed 40 mm wide gets 600/800 of that width, so 30 mm. The already
  // rounded width is used, so the ratio fits the width that is stored.
  const qint64 cy = height_mm > 0 ? std::llround(height_mm * detail::kEmuPerMm)
                                  : std::llround(double(cx) * image.height() / image.width());
  QString error;
  // The run is built before anything is placed at the bookmark, so a failure here inserts nothing.
  const XmlNodePtr run = pkg.pictureRun(image, cx, cy, &error);
  if (!run) {
    error_ = error;
    return false;
  }
  insertAtBookmark(pkg, start, run);
  return true;
}

QList<Table> Document::tables() const {
  QList<Table> out;
  if (!package_) return out;
  const QString tbl = package_->wName("tbl");
  const XmlNodePtr body = package_->document.root()->firstChild(package_->wName("body"));
  for (const XmlNodePtr& t : body->descendants([&](const XmlNode& n) { return n.name() == tbl; })) {
    Table table;
    // Each handle shares ownership of the package, so it remains usable after the Document is
    // gone.
    table.package_ = package_;
    table.node_ = t;
    out.append(table);
  }
  return out;
}

namespace {

// The package as zip bytes, built in memory.
bool buildArchive(const std::vector<detail::StoredPart>& parts, QByteArray* out, QString* error) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!buffer) {
    *error = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return false;
  }
  // Closing or discarding the archive releases one reference to the buffer. This extra one keeps
  // the finished bytes readable afterwards and has to be released separately.
  zip_source_keep(buffer);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &ze);
  if (!z) {
    *error = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    zip_source_free(buffer);
    return false;
  }
  zip_error_fini(&ze);
  bool ok = true;
  for (const detail::StoredPart& p : parts) {
    // The final 0 tells libzip not to free the data. It is not copied either and is read at
    // zip_close, so the parts must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, p.bytes.constData(), static_cast<zip_uint64_t>(p.bytes.size()), 0);
    const zip_int64_t index = src ? zip_file_add(z, p.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // A successful zip_file_add takes over the source; after a failed one it still belongs to
      // this function.
      if (src) zip_source_free(src);
      *error = QStringLiteral("part %1: %2").arg(p.name, QString::fromUtf8(zip_strerror(z)));
      ok = false;
      break;
    }
    // PNG data does not deflate; it is stored as it is.
    if (p.name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (!ok) {
    zip_discard(z);
    zip_source_free(buffer);
    return false;
  }
  // The parts are compressed and written into the buffer here, so errors in them can surface this
  // late. A failed close leaves the archive open, hence the discard.
  if (zip_close(z) != 0) {
    *error = QString::fromUtf8(zip_strerror(z));
    zip_discard(z);
    zip_source_free(buffer);
    return false;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  // The size is known only after the close, and the source must be opened before it can be read.
  if (zip_source_stat(buffer, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(buffer) != 0) {
    *error = QStringLiteral("the archive built in memory cannot be read back");
    zip_source_free(buffer);
    return false;
  }
  out->resize(static_cast<int>(st.size));
  const zip_int64_t n = zip_source_read(buffer, out->data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
    *error = QStringLiteral("the archive built in memory cannot be read back");
    return false;
  }
  return true;
}

}  // namespace

// Builds the complete archive in memory before touching the disk, so a packaging error leaves no
// file behind.
bool Document::save(const QString& path) {
  if (!package_) {
    error_ = QStringLiteral("no document is open");
    return false;
  }
  if (path.isEmpty()) {
    error_ = QStringLiteral("no file name");
    return false;
  }
  Package& pkg = *package_;
  // Works on a copy, so the package keeps the bytes it was opened with. The dirty flags are not
  // reset, so a later save writes the edited trees again.
  std::vector<detail::StoredPart> parts = pkg.parts;
  // Replaces a part in its place, which keeps the order of the entries, or appends it when the
  // package has none of that name, as with relationships created on opening.
  auto put = [&](const QString& name, const XmlPart& xml) {
    const QByteArray bytes = detail::writeXml(xml);
    for (detail::StoredPart& p : parts) {
      if (p.name == name) {
        p.bytes = bytes;
        return;
      }
    }
    parts.push_back({name, bytes});
  };
  if (pkg.documentDirty) put(pkg.mainPart, pkg.document);
  if (pkg.relsDirty) put(pkg.relsPart, pkg.rels);
  if (pkg.contentTypesDirty) put(pkg.find(QStringLiteral("[Content_Types].xml"))->name, pkg.contentTypes);

  QByteArray archive;
  QString error;
  if (!buildArchive(parts, &archive, &error)) {
    error_ = QStringLiteral("the package cannot be built: %1").arg(error);
    return false;
  }

  const std::filesystem::path target = ql::common::pathFromUtf8(path.toStdString());
  std::filesystem::path temporary = target;
  // The suffix is added to the full name, so "a.docx" becomes "a.docx.part". Being in the same
  // folder, it can be renamed without copying between file systems.
  temporary += ".part";
  std::error_code ec;
  // A folder of that name is refused, while a regular file left there is simply overwritten.
  if (std::filesystem::exists(temporary, ec) && !std::filesystem::is_regular_file(temporary, ec)) {
    error_ = QStringLiteral("%1.part is in the way and is no file").arg(path);
    return false;
  }
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
      error_ = QStringLiteral("%1.part cannot be written").arg(path);
      return false;
    }
    file.write(archive.constData(), archive.size());
    file.close();
    // Checked after the close because buffered bytes may reach the disk only then, so a full disk
    // can show up this late.
    if (!file) {
      std::filesystem::remove(temporary, ec);
      error_ = QStringLiteral("%1.part could not be written whole").arg(path);
      return false;
    }
  }
  // The rename replaces an existing target in one step; until it succeeds, the earlier file is
  // untouched.
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    error_ = QStringLiteral("%1 cannot be replaced").arg(path);
    return false;
  }
  return true;
}

}  // namespace Docx
