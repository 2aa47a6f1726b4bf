// The annotation base's point lists and its record in the drawing file.
#include "vectorcanvas/AnnotationElement.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <cstring>

namespace KT {
namespace GraphicsVector {

namespace {

// Six doubles and the point style.
constexpr qint64 kStoredPointBytes = 6 * 8 + 4;
// Five 4-byte values at offsets 0 to 16, then two one-byte flags at 20 and 21. The last two bytes
// carry nothing and are written as zero. toBinaryFile and fromBinaryFile share these offsets, so
// change both together.
constexpr int kStyleBlockBytes = 24;

quint32 opaqueArgb(const QColor& color) { return color.rgb() | 0xFF000000u; }

// Each record must come to kStoredPointBytes, because readPoints checks the count against that
// size. This needs the stream to write its doubles in 8 bytes.
void writePoints(QDataStream& stream, const AnnotationElement::KPointList& points) {
  stream << qint32(points.size());
  for (const auto& point : points) {
    const Vector3Tpl<double> p3 = point->getPoint3d();
    const Vector3Tpl<double> p2 = point->getPoint2d();
    stream << p3.x << p3.y << p3.z << p2.x << p2.y << p2.z << qint32(point->getStyle());
  }
}

// Reads a count and its records into `out`; false on a count the stream
// cannot hold or a failed read.
bool readPoints(QDataStream& stream, AnnotationElement::KPointList& out) {
  qint32 count = 0;
  stream >> count;
  if (stream.status() != QDataStream::Ok || count < 0)
    return false;
  QIODevice* device = stream.device();
  // Checked before reserve, so a damaged count cannot ask for a huge allocation. Dividing the
  // bytes also avoids an overflowing product: with 155 bytes left, 155 / 52 gives 2, and a count
  // of 3 is refused.
  if (!device || qint64(count) > device->bytesAvailable() / kStoredPointBytes)
    return false;
  out.reserve(count);
  for (qint32 i = 0; i < count; ++i) {
    double v[6];
    qint32 glyph = 0;
    stream >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> glyph;
    // On a failure midway `out` keeps the points read so far, so callers pass a scratch list and
    // drop it.
    if (stream.status() != QDataStream::Ok)
      return false;
    auto point = std::make_shared<KPoint>();
    point->setPoint3d(Vector3Tpl<double>(v[0], v[1], v[2]));
    point->setPoint2d(Vector3Tpl<double>(v[3], v[4], v[5]));
    point->setStyle(static_cast<KPoint::PointStyle>(glyph));
    out.append(point);
  }
  return true;
}

}  // namespace

std::shared_ptr<KPoint> AnnotationElement::makeOwnPoint(const Vector3Tpl<double>& position) {
  auto point = std::make_shared<KPoint>(position);
  // The lock gives null unless a shared_ptr already owns the annotation, so a point made during
  // construction would get no parent.
  point->setParent(weak_from_this().lock());
  return point;
}

bool AnnotationElement::appendPoint(const std::shared_ptr<KPoint>& point) {
  // The list shares the caller's point instead of copying it, and its parent is left as it was.
  m_points.append(point);
  return true;
}

bool AnnotationElement::popPoint() {
  if (m_points.isEmpty())
    return false;
  m_points.removeLast();
  return true;
}

void AnnotationElement::clearPoint() { m_points.clear(); }

// The list is a copy but the points in it are shared: moving one moves the annotation's own point,
// while adding to the copy changes nothing here.
AnnotationElement::KPointList AnnotationElement::getKPoints() { return m_points; }

AnnotationElement::PositionList AnnotationElement::getKPoints3D() {
  PositionList out;
  for (const auto& point : m_points)
    out.append(point->getPoint3d());
  return out;
}

AnnotationElement::PositionList AnnotationElement::getKPoints2D() {
  PositionList out;
  for (const auto& point : m_points)
    out.append(point->getPoint2d());
  return out;
}

void AnnotationElement::appendAuxControlPoint(const Vector3Tpl<double>& position) {
  // Kept apart from m_points, so these handles do not count in the getKPoints().size() checks that
  // decide when an annotation is complete.
  m_auxPoints.append(makeOwnPoint(position));
}

void AnnotationElement::clearAuxControlPoint() { m_auxPoints.clear(); }

AnnotationElement::PositionList AnnotationElement::getAuxControlPoint2D() const {
  PositionList out;
  for (const auto& point : m_auxPoints)
    out.append(point->getPoint2d());
  return out;
}

// Order of the record: one byte, the mark type, the style block, the points, the auxiliary points.
// The point lists follow the stream's own byte order, unlike the block.
bool AnnotationElement::toBinaryFile(QDataStream& stream) {
  stream << qint8(2) << qint32(m_markType);
  // The style block is little-endian whatever the stream's byte order.
  char block[kStyleBlockBytes] = {};
  qToLittleEndian<quint32>(opaqueArgb(m_markingStyle.getMarkingColor()), block + 0);
  qToLittleEndian<quint32>(opaqueArgb(m_markingStyle.getFontColor()), block + 4);
  qToLittleEndian<qint32>(m_markingStyle.getFontSize(), block + 8);
  qToLittleEndian<qint32>(m_markingStyle.getPrecision(), block + 12);
  qToLittleEndian<qint32>(m_markingStyle.getUnit(), block + 16);
  block[20] = m_markingStyle.isShowUnit() ? 1 : 0;
  block[21] = m_markingStyle.isShowContent() ? 1 : 0;
  stream.writeRawData(block, kStyleBlockBytes);
  writePoints(stream, m_points);
  writePoints(stream, m_auxPoints);
  return true;
}

// Reading begins at the style block, so the caller must already have taken the leading byte and
// the mark type from the stream. Nothing in the annotation changes until both point lists have
// been read.
bool AnnotationElement::fromBinaryFile(QDataStream& stream) {
  char block[kStyleBlockBytes];
  if (stream.readRawData(block, kStyleBlockBytes) != kStyleBlockBytes)
    return false;
  KPointList points;
  KPointList auxPoints;
  // Points are taken only when the whole record read.
  if (!readPoints(stream, points) || !readPoints(stream, auxPoints))
    return false;
  // QColor from a QRgb is opaque: a stored alpha is not kept.
  m_markingStyle.setMarkingColor(QColor(QRgb(qFromLittleEndian<quint32>(block + 0))));
  m_markingStyle.setFontColor(QColor(QRgb(qFromLittleEndian<quint32>(block + 4))));
  m_markingStyle.setFontSize(qFromLittleEndian<qint32>(block + 8));
  m_markingStyle.setPrecision(qFromLittleEndian<qint32>(block + 12));
  m_markingStyle.setUnit(qFromLittleEndian<qint32>(block + 16));
  m_markingStyle.setShowUnit(block[20] != 0);
  m_markingStyle.setShowContent(block[21] != 0);
  // Added to the points already held, so only an empty annotation ends up with exactly the stored
  // ones.
  m_points.append(points);
  m_auxPoints.append(auxPoints);
  // A loaded annotation takes no more clicks. The layouts also test this flag, and so use the
  // stored points and not the mouse.
  m_acceptAppend = false;
  setCompleteGraphics(true);
  return true;
}

}  // namespace GraphicsVector
}  // namespace KT
