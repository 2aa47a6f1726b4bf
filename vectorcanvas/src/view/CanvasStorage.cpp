// The drawing's block in the host's entity files: the frame after the host's
// own block and the object records, and the registration of the class.
#include "vectorcanvas/DrawingEntityFiles.h"
#include "vectorcanvas/VectorCanvas.h"

#include "vectorcanvas/Angle3PointAnnotation.h"
#include "vectorcanvas/AngleAnnotation.h"
#include "vectorcanvas/ArcLine.h"
#include "vectorcanvas/AreaAnnotation.h"
#include "vectorcanvas/CoordinateAnnotation.h"
#include "vectorcanvas/ImageAnnotation.h"
#include "vectorcanvas/ImageLayer.h"
#include "vectorcanvas/LengthAnnotation.h"
#include "vectorcanvas/Line.h"
#include "vectorcanvas/Polyline.h"
#include "vectorcanvas/Rectangle2.h"
#include "vectorcanvas/Rectangle3.h"
#include "vectorcanvas/Round2.h"
#include "vectorcanvas/Round3.h"
#include "vectorcanvas/RoundR.h"
#include "vectorcanvas/TextLayer.h"

#include "../manipulation/SinglePrecision.h"

#include "vkEntityFile.h"
#include "vkLog.h"

#include <QDataStream>
#include <QFile>

namespace KT {
namespace GraphicsVector {

namespace {

// Writes a drawing as the host's block, a fixed series of fields, an object count and one record
// per object, and reads it back in the same order. A record starts with a kind byte and a type
// number, which the reader consumes before the object reads its own data, so toBinaryFile must
// write both first. The kind picks one of three factories, the type picks the class, and
// appendReadObject fills the new object and adds it to the list. These kind values are stored in
// files and must keep their numbers.
enum RecordKind : qint8 { KindShape = 1,
                          KindAnnotation = 2,
                          KindLayer = 3 };

// Returns false so that a caller can log and fail in one statement.
bool readError() {
  vkLog::Error("%s", "Read error (corrupted file or no access right?)");
  return false;
}

// Creates an empty shape for a stored type number, so the enumerator values are part of the file
// format. An unknown type gives null, which appendReadObject turns into a failed read; the reader
// has no record length with which to skip it.
std::shared_ptr<GraphicsDrawObject> makeShape(qint32 type) {
  switch (type) {
    case VectorElement::VectorLine:
      return std::make_shared<Line>();
    case VectorElement::VectorPolyline:
      return std::make_shared<Polyline>();
    case VectorElement::VectorArcLine:
      return std::make_shared<ArcLine>();
    case VectorElement::VectorRectangle2:
      return std::make_shared<Rectangle2>();
    case VectorElement::VectorRectangle3:
      return std::make_shared<Rectangle3>();
    case VectorElement::VectorRound3:
      return std::make_shared<Round3>();
    case VectorElement::VectorRound2:
      return std::make_shared<Round2>();
    case VectorElement::VectorRoundR:
      return std::make_shared<RoundR>();
    default:
      return nullptr;
  }
}

// Type numbers are looked up within their kind, so an annotation and a shape may share a number
// without conflict.
std::shared_ptr<GraphicsDrawObject> makeAnnotation(qint32 type) {
  switch (type) {
    case MarkCoordinate:
      return std::make_shared<CoordinateAnnotation>();
    case MarkAngle:
      return std::make_shared<AngleAnnotation>();
    case MarkLength:
      return std::make_shared<LengthAnnotation>();
    case MarkArea:
      return std::make_shared<AreaAnnotation>();
    case MarkAngle3Point:
      return std::make_shared<Angle3PointAnnotation>();
    case MarkImage:
      return std::make_shared<ImageAnnotation>();
    default:
      return nullptr;
  }
}

std::shared_ptr<GraphicsDrawObject> makeLayer(qint32 type) {
  switch (type) {
    case LayerImage:
      return std::make_shared<ImageLayer>();
    case LayerText:
      return std::make_shared<TextLayer>();
    default:
      return nullptr;
  }
}

}  // namespace

// Gives the host a way to create an empty drawing for this class id, which fromFile_MeOnly then
// fills.
void registerDrawingEntityClass() {
  vkEntityFile::RegisterClass(VectorCanvas::kClassID, [] { return new VectorCanvas(); });
}

bool VectorCanvas::toFile_MeOnly(QFile& out) const {
  // The host's block only: a drawing stores no points.
  if (!vkHObject::toFile_MeOnly(out))
    return false;
  QDataStream stream(&out);
  // Stored in single precision, rounded through memory (see roundToFloat).
  using manipulation_detail::roundToFloat;
  // Large offsets lose digits here: 1234567.89 is stored as 1234567.875.
  stream << QVector3D(float(roundToFloat(m_offset.x)), float(roundToFloat(m_offset.y)), float(roundToFloat(m_offset.z)));
  stream << m_dragStarted << m_pickup << m_moveEnable;
  stream << m_axis << m_topPlaneCenter << m_upPos;
  // Minimum corner first, then maximum; the reader takes box[0] to box[2] and box[3] to box[5] in
  // that order.
  const CCVector3& low = m_relationBox.minCorner();
  const CCVector3& high = m_relationBox.maxCorner();
  stream << low.x << low.y << low.z << high.x << high.y << high.z;
  stream << qint32(m_graphics.size());
  for (const auto& object : m_graphics) {
    object->toBinaryFile(stream);
    // A failed write (a full disk) must not pass for a saved drawing.
    if (stream.status() != QDataStream::Ok)
      return false;
  }
  return stream.status() == QDataStream::Ok;
}

// Must mirror toFile_MeOnly field by field, since the values carry no tags. Objects are added one
// at a time without clearing the list first, and those read before a failure stay in it.
bool VectorCanvas::fromFile_MeOnly(QFile& in, short dataVersion, int flags,
                                   QMultiMap<unsigned, unsigned>& oldToNewIDMap) {
  if (!vkHObject::fromFile_MeOnly(in, dataVersion, flags, oldToNewIDMap))
    return false;
  QDataStream stream(&in);
  QVector3D offset;
  stream >> offset;
  // Widened only: the objects carry their own stored positions.
  m_offset = Vector3Tpl<double>(offset.x(), offset.y(), offset.z());
  stream >> m_dragStarted >> m_pickup >> m_moveEnable;
  stream >> m_axis >> m_topPlaneCenter >> m_upPos;
  float box[6] = {};
  for (float& value : box)
    stream >> value;
  m_relationBox = vkBBox(CCVector3(box[0], box[1], box[2]), CCVector3(box[3], box[4], box[5]));
  qint32 count = 0;
  stream >> count;
  // The stream keeps its first error, so this one check covers every field read above.
  if (stream.status() != QDataStream::Ok)
    return readError();
  // The count is not trusted for any allocation: the records end it.
  for (quint32 i = 0; i < quint32(count); ++i) {
    // At the end of the data kind stays 0, which matches no case, so the loop stops with an error.
    // That also ends a negative count: -1 becomes 4294967295 records.
    qint8 kind = 0;
    stream >> kind;
    bool read = false;
    switch (kind) {
      case KindShape:
        read = readVectorElement(stream);
        break;
      case KindAnnotation:
        read = readAnnotationElement(stream);
        break;
      case KindLayer:
        read = readImageLayer(stream);
        break;
      default:
        break;
    }
    if (!read)
      return readError();
  }
  return true;
}

// Takes the new object through loading, linking and adding, in that order, so one that fails to
// load never reaches the list. A refused append also counts as a failed read.
bool VectorCanvas::appendReadObject(const std::shared_ptr<GraphicsDrawObject>& object, QDataStream& stream) {
  if (!object || !object->fromBinaryFile(stream) || stream.status() != QDataStream::Ok)
    return false;
  object->setContextGraphicsVector(this);
  // An object from a file starts as saved; otherwise exeSaved would remove it.
  object->setSaved(true);
  return appendGraphics(object);
}

bool VectorCanvas::readVectorElement(QDataStream& stream) {
  qint32 type = 0;
  stream >> type;
  // The status comes first because a failed read leaves type at 0, and a cut-off file would then
  // be looked up as type 0.
  return stream.status() == QDataStream::Ok && appendReadObject(makeShape(type), stream);
}

bool VectorCanvas::readAnnotationElement(QDataStream& stream) {
  qint32 type = 0;
  stream >> type;
  return stream.status() == QDataStream::Ok && appendReadObject(makeAnnotation(type), stream);
}

// Reads text layers as well as image layers; the type number decides between them.
bool VectorCanvas::readImageLayer(QDataStream& stream) {
  qint32 type = 0;
  stream >> type;
  return stream.status() == QDataStream::Ok && appendReadObject(makeLayer(type), stream);
}

}  // namespace GraphicsVector
}  // namespace KT
