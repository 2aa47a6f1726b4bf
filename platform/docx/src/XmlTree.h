// A small XML tree for the parts of a WordprocessingML package. It keeps
// what a round trip must keep and a general DOM may drop: whitespace-only
// text (a run's single space), attribute order, namespace declarations as
// written, comments and processing instructions. Names are the qualified
// names of the part (no namespace processing); the document helpers resolve
// the prefixes the part declares.
#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

namespace Docx::detail {

class XmlNode;
using XmlNodePtr = std::shared_ptr<XmlNode>;

class XmlNode : public std::enable_shared_from_this<XmlNode> {
 public:
  enum class Kind { Document,
                    Element,
                    Text,
                    CData,
                    Comment,
                    ProcessingInstruction };

  static XmlNodePtr element(const QString& name);
  static XmlNodePtr text(const QString& value);

  Kind kind() const { return kind_; }
  bool isElement() const { return kind_ == Kind::Element; }
  // Qualified element name.
  const QString& name() const { return name_; }
  // The name without its prefix.
  QString localName() const;
  QString prefix() const;
  // Text, comment, or a processing instruction as "target data".
  const QString& value() const { return value_; }
  void setValue(const QString& value) { value_ = value; }

  bool hasAttribute(const QString& name) const;
  QString attribute(const QString& name, const QString& fallback = QString()) const;
  void setAttribute(const QString& name, const QString& value);
  void removeAttribute(const QString& name);
  const QVector<QPair<QString, QString>>& attributes() const { return attributes_; }

  XmlNode* parent() const { return parent_.lock().get(); }
  XmlNodePtr parentPtr() const { return parent_.lock(); }
  const std::vector<XmlNodePtr>& children() const { return children_; }
  // Element children, optionally only those of one qualified name.
  std::vector<XmlNodePtr> childElements(const QString& name = QString()) const;
  XmlNodePtr firstChild(const QString& name) const;
  int indexOf(const XmlNode* child) const;

  void append(const XmlNodePtr& child);
  void insert(int index, const XmlNodePtr& child);
  void insertAfter(const XmlNode* reference, const XmlNodePtr& child);
  // Detaches the node from its parent (it stays usable on its own).
  void detach();
  XmlNodePtr deepCopy() const;
  // Concatenated text of the descendants.
  QString innerText() const;

  // Every element of the subtree (this one first), in document order, for
  // which the predicate holds.
  std::vector<XmlNodePtr> descendants(const std::function<bool(const XmlNode&)>& pick);

 private:
  explicit XmlNode(Kind kind) : kind_(kind) {}
  friend XmlNodePtr makeNode(XmlNode::Kind kind);

  Kind kind_;
  QString name_;
  QString value_;
  QVector<QPair<QString, QString>> attributes_;
  std::weak_ptr<XmlNode> parent_;
  std::vector<XmlNodePtr> children_;
};

XmlNodePtr makeNode(XmlNode::Kind kind);

struct XmlPart {
  XmlNodePtr document;      // Kind::Document; its element child is the root
  bool standalone = false;  // the declaration said standalone="yes"
  XmlNodePtr root() const;
};

// Parses a part. A document type declaration is refused (parts never carry
// one, and entity definitions are a way to blow up the reader). False with
// *error set when the XML is not well formed.
bool parseXml(const QByteArray& bytes, XmlPart* part, QString* error);
// UTF-8 with an XML declaration.
QByteArray writeXml(const XmlPart& part);

}  // namespace Docx::detail
