// The open package behind a Docx::Document and its handles: every part's
// bytes, the three XML parts the edits change (main document, its
// relationships, content types), and the helpers that build WordprocessingML.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

#include "XmlTree.h"

namespace Docx::detail {

inline const char* const kMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline const char* const kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const char* const kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
inline const char* const kImageRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// Largest package read in total; a report template is a few hundred kB.
constexpr qint64 kMaxPackageBytes = qint64{256} << 20;
constexpr int kMaxParts = 10000;
// EMU per millimetre (914400 per inch).
constexpr double kEmuPerMm = 36000.0;

struct StoredPart {
  QString name;
  QByteArray bytes;
};

struct Package {
  std::vector<StoredPart> parts;  // archive order; new parts at the end
  QString mainPart;               // e.g. "word/document.xml"
  QString relsPart;               // e.g. "word/_rels/document.xml.rels"
  XmlPart document;
  XmlPart rels;
  XmlPart contentTypes;
  bool documentDirty = false;
  bool relsDirty = false;
  bool contentTypesDirty = false;
  QString w;  // prefix of the main namespace ("w")
  int nextDrawingId = 1;

  // A qualified name in the main namespace.
  QString wName(const char* local) const;
  // Whether the element is the main namespace's element of that local name.
  bool isW(const XmlNode& n, const char* local) const;
  StoredPart* find(const QString& name);

  // The run that holds the text: w:t pieces, with w:br for line breaks and
  // w:tab for tabs. rPr (copied) formats it when given.
  XmlNodePtr textRun(const QString& text, const XmlNodePtr& rPr) const;
  // Stores the image as a new PNG part with a relationship from the main
  // document and the png content type; returns the inline picture run of
  // the given size in EMU, or null (with *error) when encoding fails.
  XmlNodePtr pictureRun(const QImage& image, qint64 cx, qint64 cy, QString* error);

  // The child of parent with the local name in the main namespace; created
  // at the place the schema's sequence (order, local names) gives when
  // missing.
  XmlNodePtr ensureChild(const XmlNodePtr& parent, const char* local, const QStringList& order) const;
  // w:pPr of a paragraph and w:rPr of a run (created first-child when missing).
  XmlNodePtr paragraphProperties(const XmlNodePtr& p) const;
  XmlNodePtr runProperties(const XmlNodePtr& r) const;
};

// Schema orders of the property elements the edits write.
const QStringList& runPropertyOrder();
const QStringList& paragraphPropertyOrder();
const QStringList& cellPropertyOrder();

}  // namespace Docx::detail
