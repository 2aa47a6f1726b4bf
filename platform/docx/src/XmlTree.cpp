/*
 * Reads XML into a tree of shared nodes, lets callers change it, and writes it back as UTF-8.
 * Parents own their children, while the link upwards is weak, so a detached subtree lives only as
 * long as someone holds it. Every change of place runs through insert and detach, which keep both
 * links in step. Names stay as written, prefix included, so a part keeps its own prefixes from
 * parseXml to writeXml.
 */
#include "XmlTree.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace Docx::detail {

// The node must be owned by a shared pointer from the start, because insert and descendants call
// shared_from_this().
XmlNodePtr makeNode(XmlNode::Kind kind) { return XmlNodePtr(new XmlNode(kind)); }

XmlNodePtr XmlNode::element(const QString& name) {
  XmlNodePtr node = makeNode(Kind::Element);
  node->name_ = name;
  return node;
}

XmlNodePtr XmlNode::text(const QString& value) {
  XmlNodePtr node = makeNode(Kind::Text);
  node->value_ = value;
  return node;
}

// "w:tab" gives "tab"; a name without a colon is returned whole.
QString XmlNode::localName() const {
  const int colon = name_.indexOf(QLatin1Char(':'));
  return colon < 0 ? name_ : name_.mid(colon + 1);
}

QString XmlNode::prefix() const {
  const int colon = name_.indexOf(QLatin1Char(':'));
  return colon < 0 ? QString() : name_.left(colon);
}

bool XmlNode::hasAttribute(const QString& name) const {
  for (const auto& a : attributes_)
    if (a.first == name) return true;
  return false;
}

// The fallback stands in only for a missing attribute; one that is present but empty returns the
// empty string.
QString XmlNode::attribute(const QString& name, const QString& fallback) const {
  for (const auto& a : attributes_)
    if (a.first == name) return a.second;
  return fallback;
}

// An existing attribute keeps its position and a new one goes last, so edited elements are written
// with their attributes in the familiar order.
void XmlNode::setAttribute(const QString& name, const QString& value) {
  for (auto& a : attributes_) {
    if (a.first == name) {
      a.second = value;
      return;
    }
  }
  attributes_.append({name, value});
}

void XmlNode::removeAttribute(const QString& name) {
  for (int i = 0; i < attributes_.size(); ++i) {
    if (attributes_[i].first == name) {
      attributes_.remove(i);
      return;
    }
  }
}

// An empty name selects every child element. Text and comments are left out, and the result is a
// copy that stays valid while the tree changes.
std::vector<XmlNodePtr> XmlNode::childElements(const QString& name) const {
  std::vector<XmlNodePtr> out;
  for (const XmlNodePtr& c : children_)
    if (c->isElement() && (name.isEmpty() || c->name_ == name)) out.push_back(c);
  return out;
}

XmlNodePtr XmlNode::firstChild(const QString& name) const {
  for (const XmlNodePtr& c : children_)
    if (c->isElement() && c->name_ == name) return c;
  return nullptr;
}

// Compares identity, not content, and gives -1 for a node that is not a direct child.
int XmlNode::indexOf(const XmlNode* child) const {
  for (std::size_t i = 0; i < children_.size(); ++i)
    if (children_[i].get() == child) return static_cast<int>(i);
  return -1;
}

void XmlNode::append(const XmlNodePtr& child) { insert(static_cast<int>(children_.size()), child); }

// The child leaves its old parent first, so moving a node never leaves it in two places, and the
// index counts the children after that removal. Moving a to 3 in a, b, c leaves b, c; the index is
// cut to 2 and the result is b, c, a.
void XmlNode::insert(int index, const XmlNodePtr& child) {
  child->detach();
  index = std::max(0, std::min(index, static_cast<int>(children_.size())));
  children_.insert(children_.begin() + index, child);
  child->parent_ = shared_from_this();
}

// If the reference is not a child of this node, the new child goes to the end.
void XmlNode::insertAfter(const XmlNode* reference, const XmlNodePtr& child) {
  const int at = indexOf(reference);
  insert(at < 0 ? static_cast<int>(children_.size()) : at + 1, child);
}

// The caller must hold a pointer to the node: erasing can drop the parent's one, and parent_ is
// still reset afterwards. A node without a parent is left as it is.
void XmlNode::detach() {
  XmlNodePtr p = parent_.lock();
  if (!p) return;
  const int at = p->indexOf(this);
  if (at >= 0) p->children_.erase(p->children_.begin() + at);
  parent_.reset();
}

// The copy has no parent, so it can be inserted anywhere without disturbing the source.
XmlNodePtr XmlNode::deepCopy() const {
  XmlNodePtr copy = makeNode(kind_);
  copy->name_ = name_;
  copy->value_ = value_;
  copy->attributes_ = attributes_;
  for (const XmlNodePtr& c : children_) copy->append(c->deepCopy());
  return copy;
}

// Comments and processing instructions add nothing, since their value is not read and they have no
// children.
QString XmlNode::innerText() const {
  if (kind_ == Kind::Text || kind_ == Kind::CData) return value_;
  QString out;
  for (const XmlNodePtr& c : children_) out += c->innerText();
  return out;
}

// Visits the node itself and then its subtree in document order. A match is still searched for
// further matches inside it.
std::vector<XmlNodePtr> XmlNode::descendants(const std::function<bool(const XmlNode&)>& pick) {
  std::vector<XmlNodePtr> out;
  std::function<void(const XmlNodePtr&)> walk = [&](const XmlNodePtr& n) {
    if (n->isElement() && pick(*n)) out.push_back(n);
    for (const XmlNodePtr& c : n->children_) walk(c);
  };
  walk(shared_from_this());
  return out;
}

XmlNodePtr XmlPart::root() const {
  if (!document) return nullptr;
  for (const XmlNodePtr& c : document->children())
    if (c->isElement()) return c;
  return nullptr;
}

// On failure the part may hold a half-built tree and must not be used. Success means that root()
// is not null, which Package::pictureRun relies on.
bool parseXml(const QByteArray& bytes, XmlPart* part, QString* error) {
  QXmlStreamReader reader(bytes);
  // Keeps qualified names as the part writes them, which is what the name comparisons in Package
  // expect.
  reader.setNamespaceProcessing(false);
  part->document = makeNode(XmlNode::Kind::Document);
  part->standalone = false;
  // The innermost open element. A start tag moves it down and an end tag back to the parent,
  // ending at the document node.
  XmlNodePtr current = part->document;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartDocument:
        part->standalone = reader.isStandaloneDocument();
        break;
      case QXmlStreamReader::DTD:
        *error = QStringLiteral("a document type declaration is not allowed in a package part");
        return false;
      case QXmlStreamReader::StartElement: {
        XmlNodePtr e = XmlNode::element(reader.qualifiedName().toString());
        // Declarations the reader reports separately are kept as plain xmlns attributes, so they
        // are written back with their element.
        for (const QXmlStreamNamespaceDeclaration& ns : reader.namespaceDeclarations()) {
          const QString prefix = ns.prefix().toString();
          e->setAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                          ns.namespaceUri().toString());
        }
        for (const QXmlStreamAttribute& a : reader.attributes())
          e->setAttribute(a.qualifiedName().toString(), a.value().toString());
        current->append(e);
        current = e;
        break;
      }
      case QXmlStreamReader::EndElement:
        current = current->parentPtr();
        break;
      // Whitespace between elements inside the root is kept as text nodes, so indices into
      // children() count it too.
      case QXmlStreamReader::Characters: {
        // Whitespace outside the root element is no content.
        if (current->kind() == XmlNode::Kind::Document) break;
        XmlNodePtr t = makeNode(reader.isCDATA() ? XmlNode::Kind::CData : XmlNode::Kind::Text);
        t->setValue(reader.text().toString());
        current->append(t);
        break;
      }
      case QXmlStreamReader::Comment: {
        XmlNodePtr c = makeNode(XmlNode::Kind::Comment);
        c->setValue(reader.text().toString());
        current->append(c);
        break;
      }
      case QXmlStreamReader::ProcessingInstruction: {
        // Kept whole as "target data", which is how it is written back.
        XmlNodePtr pi = makeNode(XmlNode::Kind::ProcessingInstruction);
        const QString data = reader.processingInstructionData().toString();
        pi->setValue(reader.processingInstructionTarget().toString() +
                     (data.isEmpty() ? QString() : QLatin1Char(' ') + data));
        current->append(pi);
        break;
      }
      // Declarations are refused above, so only the entities built into XML can be resolved;
      // another name ends the parse.
      case QXmlStreamReader::EntityReference:
        *error = QStringLiteral("undefined entity &%1;").arg(reader.name().toString());
        return false;
      // Malformed input ends up here as well; it also stops the loop, and the check behind it
      // reports the error.
      default:
        break;
    }
  }
  if (reader.hasError()) {
    *error = QStringLiteral("XML error at line %1, column %2: %3")
                 .arg(reader.lineNumber())
                 .arg(reader.columnNumber())
                 .arg(reader.errorString());
    return false;
  }
  if (!part->root()) {
    *error = QStringLiteral("no root element");
    return false;
  }
  return true;
}

namespace {

// Readers turn line breaks and tabs in attribute values into spaces, and a bare CR in text into
// LF. Writing them as character references brings them back unchanged.
void escape(const QString& in, bool attribute, QString* out) {
  for (const QChar c : in) {
    switch (c.unicode()) {
      case '&': *out += QLatin1String("&amp;"); break;
      case '<': *out += QLatin1String("&lt;"); break;
      case '>': *out += QLatin1String("&gt;"); break;
      case '"': *out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); break;
      case '\n': *out += attribute ? QLatin1String("&#10;") : QLatin1String("\n"); break;
      case '\r': *out += QLatin1String("&#13;"); break;
      case '\t': *out += attribute ? QLatin1String("&#9;") : QLatin1String("\t"); break;
      default:
        // Characters XML 1.0 cannot carry are dropped rather than written
        // into a part no reader would open.
        if (c.unicode() < 0x20) break;
        if (c.unicode() == 0xFFFE || c.unicode() == 0xFFFF) break;
        *out += c;
    }
  }
}

void write(const XmlNode& n, QString* out) {
  switch (n.kind()) {
    case XmlNode::Kind::Document:
      for (const XmlNodePtr& c : n.children()) write(*c, out);
      break;
    case XmlNode::Kind::Element:
      *out += QLatin1Char('<') + n.name();
      for (const auto& a : n.attributes()) {
        *out += QLatin1Char(' ') + a.first + QLatin1String("=\"");
        escape(a.second, true, out);
        *out += QLatin1Char('"');
      }
      // An element without children always gets the short form, even if it was read with separate
      // start and end tags.
      if (n.children().empty()) {
        *out += QLatin1String("/>");
      } else {
        *out += QLatin1Char('>');
        for (const XmlNodePtr& c : n.children()) write(*c, out);
        *out += QLatin1String("</") + n.name() + QLatin1Char('>');
      }
      break;
    case XmlNode::Kind::Text:
      escape(n.value(), false, out);
      break;
    case XmlNode::Kind::CData: {
      QString v = n.value();
      // The end marker may not occur inside a section. The value "a]]>b" is split so that the
      // first section holds "a]]" and the second ">b"; read together they give the same text.
      v.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
      *out += QLatin1String("<![CDATA[") + v + QLatin1String("]]>");
      break;
    }
    case XmlNode::Kind::Comment:
      *out += QLatin1String("<!--") + n.value() + QLatin1String("-->");
      break;
    case XmlNode::Kind::ProcessingInstruction:
      *out += QLatin1String("<?") + n.value() + QLatin1String("?>");
      break;
  }
}

}  // namespace

// The declaration is rebuilt instead of copied: the output is UTF-8 whatever encoding was read,
// and only the standalone flag carries over.
QByteArray writeXml(const XmlPart& part) {
  QString out = part.standalone ? QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n")
                                : QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  if (part.document) write(*part.document, &out);
  return out.toUtf8();
}

}  // namespace Docx::detail
