// The drawing's block in the host's entity files: its frame, the round trip
// of every kind of object, an independent parser of the bytes, damaged files
// and a failing disk.
#include "vectorcanvas/Angle3PointAnnotation.h"
#include "vectorcanvas/AngleAnnotation.h"
#include "vectorcanvas/ArcLine.h"
#include "vectorcanvas/AreaAnnotation.h"
#include "vectorcanvas/CoordinateAnnotation.h"
#include "vectorcanvas/DrawingEntityFiles.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"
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
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include "ql_test/PythonOracle.h"
#include "vkEntityFile.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QTemporaryFile>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using P = CCVector3d;
using ObjectPtr = std::shared_ptr<GraphicsDrawObject>;

// The damage test looks for this exact text in the captured host log at error level, so rewording
// the message means changing it here too.
const char kReadError[] = "Read error (corrupted file or no access right?)";
// Offset of the object count in the frame.
constexpr int kCountAt = 147;

// Key points i = 0 .. n-1 with distinct 3-D and 2-D positions and glyphs.
template <class Element>
void addPoints(Element& element, int n, double seed) {
  // The values depend on both the index and the seed, so swapped, dropped or repeated points show
  // up in a comparison. With seed 1, point 1 gets the 3-D position (2, 1, 0.125), the 2-D position
  // (110, 49, 0.5) and glyph 1. Steps of 0.125 have an exact binary form, so z needs no tolerance.
  for (int i = 0; i < n; ++i) {
    auto point = std::make_shared<KPoint>(P(seed + i, 2.0 * i - seed, 0.125 * i));
    point->setPoint2d(P(100.0 + 10.0 * i, 50.0 - seed, 0.5));
    point->setStyle(static_cast<KPoint::PointStyle>(i % 5));
    element.appendPoint(point);
  }
}

// The seed varies width, colour and style, so that two shapes in one drawing can be told apart by
// their fields alone. Seed 5, for example, gives width 6.5, green 25 and style 2.
template <class Shape>
ObjectPtr shape(int points, double seed, bool enclose = false) {
  auto made = std::make_shared<Shape>();
  made->setWidth(1.5f + float(seed));
  made->setLineColor(QColor(10, 20 + int(seed), 30));
  made->setStyle(int(seed) % 3);
  addPoints(*made, points, seed);
  if (enclose)
    made->setEnclosedElement(true);
  return made;
}

// The marking style is filled in on its own and handed to the note before the points are added.
// Seed 11 gives font size 22, precision 3, unit 2 and a hidden unit, since 11 is odd. The
// `handles` points go into the note's second list, which is stored apart from the key points.
template <class Note>
ObjectPtr note(int points, int handles, double seed) {
  auto made = std::make_shared<Note>();
  auto style = std::make_shared<GraphicsDrawMarkingStyle>(nullptr);
  style->setMarkingColor(QColor(200, 100 + int(seed), 0));
  style->setFontColor(QColor(1, 2, 3));
  style->setFontSize(11 + int(seed));
  style->setPrecision(int(seed) % 4);
  style->setUnit(int(seed) % 3);
  style->setShowUnit(int(seed) % 2 == 0);
  style->setShowContent(true);
  made->updateGraphicsMarkingStyle(style);
  addPoints(*made, points, seed);
  for (int i = 0; i < handles; ++i) {
    made->appendAuxControlPoint(P(seed, i, -1.0));
    // The handle is appended with its 3-D position only, so its 2-D position is set afterwards
    // through the last entry of the list.
    made->getAuxControlPoint().last()->setPoint2d(P(7.0 * i, seed, 0.25));
  }
  return made;
}

// A note with a picture of 3 x 2 distinct pixels and a name.
ObjectPtr pictureNote(double seed) {
  auto made = std::static_pointer_cast<ImageAnnotation>(note<ImageAnnotation>(1, 0, seed));
  QImage picture(3, 2, QImage::Format_ARGB32);
  // The alpha falls with x, so a picture that loses its transparency is noticed as well. The pixel
  // at (2, 1) has red 80, green 100, blue 10 and alpha 235.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      picture.setPixel(x, y, qRgba(40 * x, 100 * y, 7 + x + y, 255 - 10 * x));
  made->setImage(picture);
  made->setName(QStringLiteral("Gate \u00e9 photo"));
  return made;
}

// A layer of four corners with its text: the text layer's text or the
// image layer's picture name.
template <class Layer>
ObjectPtr layer(const QString& text, double seed) {
  // The text is set in a compile-time branch because the two layer types have different setters;
  // the branch not chosen is discarded for that type.
  auto made = std::make_shared<Layer>();
  if constexpr (std::is_same_v<Layer, TextLayer>)
    made->setText(text);
  else
    made->setLayerImageName(text);
  addPoints(*made, 4, seed);
  return made;
}

// Everything of an object that its record keeps, as text, so that a
// difference shows which field it is.
std::string describe(const ObjectPtr& object) {
  std::ostringstream out;
  // Seventeen significant digits tell any two different doubles apart, so equal text means equal
  // coordinates.
  out.precision(17);
  // The name comes from the dynamic type, so an object restored as the wrong class differs even if
  // its fields agree.
  out << typeid(*object).name() << " kind " << object->getGraphicsDrawType();
  auto points = [&out](const QList<std::shared_ptr<KPoint>>& list, const char* what) {
    out << "\n " << what << ":";
    for (const auto& p : list) {
      const P a = p->getPoint3d();
      const P b = p->getPoint2d();
      out << " (" << a.x << ' ' << a.y << ' ' << a.z << " | " << b.x << ' ' << b.y << ' ' << b.z << " / " << p->getStyle()
          << ')';
    }
  };
  if (auto s = std::dynamic_pointer_cast<VectorElement>(object)) {
    out << " type " << s->getType() << " status " << s->getStatus() << " width " << s->getWidth() << " style "
        << s->getStyle() << " colour " << s->getLineColor().name(QColor::HexArgb).toStdString();
    points(s->getKPoints(), "keys");
  } else if (auto a = std::dynamic_pointer_cast<AnnotationElement>(object)) {
    const GraphicsDrawMarkingStyle& m = a->getMarkingStyle();
    out << " type " << a->getType() << " marking " << m.getMarkingColor().name().toStdString() << " font "
        << m.getFontColor().name().toStdString() << ' ' << m.getFontSize() << " precision " << m.getPrecision()
        << " unit " << m.getUnit() << ' ' << m.isShowUnit() << ' ' << m.isShowContent();
    points(a->getKPoints(), "keys");
    points(a->getAuxControlPoint(), "handles");
    if (auto i = std::dynamic_pointer_cast<ImageAnnotation>(object)) {
      // Both pictures are brought to one pixel format first, because a decoded picture may use
      // another format than the one it was built in; only the pixel values should count.
      const QImage picture = i->getImage().convertToFormat(QImage::Format_ARGB32);
      out << "\n picture " << picture.width() << 'x' << picture.height() << " name '" << i->getName().toStdString() << "':";
      for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
          out << ' ' << std::hex << picture.pixel(x, y) << std::dec;
    }
  } else if (auto l = std::dynamic_pointer_cast<LayerElement>(object)) {
    QString text;
    if (auto t = std::dynamic_pointer_cast<TextLayer>(object))
      text = t->getText();
    else if (auto i = std::dynamic_pointer_cast<ImageLayer>(object))
      text = i->getLayerImageName();
    out << " type " << l->getType() << " text '" << text.toStdString() << "'";
    points(l->getKPoints(), "corners");
  }
  return out.str();
}

// One object of each kind.
struct KindRow {
  const char* name;
  std::function<ObjectPtr()> make;
  bool enclosedAfterLoad;  // shapes only
};

// The tests match rows to loaded objects by index, so the order here is also the order in the
// file. Seeds run from 1 to 16 without repeats, which keeps two objects from describing alike by
// accident. A new kind of object needs a row here to be covered by the round trip and the parser.
const std::vector<KindRow>& kindRows() {
  static const std::vector<KindRow> rows = {
      {"line", [] { return shape<Line>(2, 1); }, false},
      // Closed by the user: the flag is not stored.
      {"polyline", [] { return shape<Polyline>(5, 2, true); }, false},
      {"arc", [] { return shape<ArcLine>(3, 3); }, false},
      {"two-point rectangle", [] { return shape<Rectangle2>(2, 4); }, true},
      {"three-point rectangle", [] { return shape<Rectangle3>(3, 5); }, true},
      {"three-point circle", [] { return shape<Round3>(3, 6); }, true},
      {"two-point circle", [] { return shape<Round2>(2, 7); }, true},
      {"centre-radius circle", [] { return shape<RoundR>(2, 8); }, true},
      {"coordinate", [] { return note<CoordinateAnnotation>(1, 1, 9); }, false},
      {"angle", [] { return note<AngleAnnotation>(4, 1, 10); }, false},
      {"length", [] { return note<LengthAnnotation>(2, 2, 11); }, false},
      {"area", [] { return note<AreaAnnotation>(4, 4, 12); }, false},
      {"three-point angle", [] { return note<Angle3PointAnnotation>(3, 1, 13); }, false},
      {"image note", [] { return pictureNote(14); }, false},
      {"image layer", [] { return layer<ImageLayer>(QStringLiteral("/pictures/sign.svg"), 15); }, false},
      {"text layer", [] { return layer<TextLayer>(QStringLiteral("Ausfahrt \u00fc 3 m"), 16); }, false},
  };
  return rows;
}

// A drawing with a plane, a box, an offset and flags that are not the
// defaults.
void shapeCanvas(VectorCanvas& canvas) {
  // The entity is only the source of the plane and the box. Its three metadata vectors and its two
  // corner points are what the tests later compare as axis, plane centre, up direction and box.
  // The axis and up vectors are perpendicular: 0.6 * -0.8 + 0.8 * 0.6 = 0.
  vkPointCloud entity("scan");
  entity.addPoint(CCVector3(-1.25f, -2.5f, -3.0f));
  entity.addPoint(CCVector3(7.0f, 2.0f, 3.5f));
  entity.setMetaData("axistype", QVector3D(0.0f, 0.6f, 0.8f));
  entity.setMetaData("top_plane_center", QVector3D(1.0f, 2.0f, 10.0f));
  entity.setMetaData("upPos", QVector3D(0.0f, -0.8f, 0.6f));
  canvas.updateVectorProperty(&entity);
  // One third has no exact binary form, so a cut to single precision changes it, while -1000.5
  // survives that cut unchanged.
  canvas.setOffset(P(1.0 / 3.0, -1000.5, 0.0));
  // The flags are written as true, false, true; the parser test expects them as 1, 0, 1, so a
  // change here must be made there as well.
  canvas.setDragStarted(true);
  canvas.setPickupGraphicsObjectEnable(false);
  canvas.setMoveEnable(true);
}

// The bytes of the host block of `canvas` alone.
QByteArray hostBlock(const VectorCanvas& canvas) {
  QTemporaryFile file;
  EXPECT_TRUE(file.open());
  // The qualified name switches off virtual dispatch, so only the base class part is written. Its
  // length tells the tests where the drawing's own bytes begin.
  EXPECT_TRUE(canvas.vkHObject::toFile_MeOnly(file));
  file.flush();
  // The file position stands at the end after writing, and readAll() starts from the current
  // position, so without this step the result would be empty.
  file.seek(0);
  return file.readAll();
}

QByteArray canvasBlock(const VectorCanvas& canvas) {
  QTemporaryFile file;
  EXPECT_TRUE(file.open());
  EXPECT_TRUE(canvas.toFile_MeOnly(file));
  file.flush();
  file.seek(0);
  return file.readAll();
}

// Reads `bytes` into `canvas` as the host's loader does.
bool readInto(VectorCanvas& canvas, const QByteArray& bytes) {
  // The bytes go through a real file because the loader takes one. The result is the loader's own
  // return value; on failure the canvas keeps whatever state the loader left, which the damage
  // test then inspects.
  QTemporaryFile file;
  EXPECT_TRUE(file.open());
  file.write(bytes);
  file.flush();
  file.seek(0);
  QMultiMap<unsigned, unsigned> ids;
  return canvas.fromFile_MeOnly(file, 1, 0, ids);
}

// The record starts with one byte for the kind and four bytes for the sub-type, which is why the
// damage test cuts records at offsets 1 and 5.
QByteArray record(const ObjectPtr& object) {
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  object->toBinaryFile(stream);
  return bytes;
}

// QDataStream writes big-endian by default, so 2 becomes 00 00 00 02, the same form as the
// integers in the frame.
QByteArray int32(qint32 value) {
  QByteArray bytes;
  QDataStream(&bytes, QIODevice::WriteOnly) << value;
  return bytes;
}

// Each comparison adds 1 or 0. Error lines are counted whoever logged them, so an expected count
// of 0 means that the host logged no error either.
int errorLines(const vkhost_testkit::LogCapture& log) {
  int n = 0;
  for (const auto& entry : log.entries())
    n += entry.level == vkLog::LOG_ERROR;
  return n;
}

TEST(CanvasStorage, EmptyFrameIsItsFixedSizeAndKeepsTheOffsetInSinglePrecision) {
  VectorCanvas canvas;
  shapeCanvas(canvas);
  const QByteArray host = hostBlock(canvas);
  const QByteArray block = canvasBlock(canvas);
  ASSERT_FALSE(host.isEmpty());
  // The frame is 3 doubles (24 bytes), 3 flags (3), 9 doubles for the plane (72), 6 doubles for
  // the box (48) and a 4-byte count. That makes 147 bytes before the count and 151 with it.
  EXPECT_EQ(host.size() + 151, block.size());
  EXPECT_EQ(host, block.left(host.size()));
  // With no objects the count is the last thing in the block, so the final four bytes must be
  // zero.
  EXPECT_EQ(int32(0), block.right(4));

  VectorCanvas back;
  ASSERT_TRUE(readInto(back, block));
  EXPECT_TRUE(back.getGraphicsDrawObjects().empty());
  // The offset is stored in double fields but passes through float on the way. The next check
  // makes sure that the value really changed, so this one cannot pass by holding a number that
  // float represents exactly.
  EXPECT_EQ(double(float(1.0 / 3.0)), back.offset().x);
  EXPECT_NE(1.0 / 3.0, back.offset().x);
  EXPECT_EQ(-1000.5, back.offset().y);
  EXPECT_TRUE(back.isDragStarted());
  EXPECT_FALSE(back.getPickupGraphicsObjectEnable());
  EXPECT_TRUE(back.isMoveEnable());
  EXPECT_EQ(canvas.axis(), back.axis());
  EXPECT_EQ(canvas.topPlaneCenter(), back.topPlaneCenter());
  EXPECT_EQ(canvas.upPos(), back.upPos());
  EXPECT_EQ(canvas.relationPointCloudBox().minCorner(), back.relationPointCloudBox().minCorner());
  EXPECT_EQ(canvas.relationPointCloudBox().maxCorner(), back.relationPointCloudBox().maxCorner());
  EXPECT_EQ(canvas.getName(), back.getName());
}

TEST(CanvasStorage, EveryKindComesBackThroughAnEntityFile) {
  // The drawing class is registered before the file is loaded; further down, the child has to come
  // back as a VectorCanvas and not as some other host object.
  registerDrawingEntityClass();
  vkPointCloud cloud("scan");
  auto* canvas = new VectorCanvas();
  shapeCanvas(*canvas);
  std::vector<std::string> saved;
  for (const KindRow& row : kindRows()) {
    ObjectPtr object = row.make();
    canvas->appendGraphics(object);
    // The description is taken before saving, so it cannot be influenced by anything the save does
    // to the object.
    saved.push_back(describe(object));
  }
  // From here the drawing hangs below the cloud, which is what gets saved. The raw pointer is
  // still used after the load as the reference for the comparisons.
  cloud.addChild(canvas, vkHObject::DP_PARENT_OF_OTHER);
  QTemporaryDir dir;
  const QString path = dir.filePath("drawing.bin");
  ASSERT_TRUE(vkEntityFile::Save(path, &cloud));

  // The loaded tree belongs to `root`; `back` and `objects` only point into it and must not be
  // used once it is gone.
  std::unique_ptr<vkHObject> root(vkEntityFile::Load(path));
  ASSERT_TRUE(root);
  ASSERT_EQ(1u, root->getChildrenNumber());
  auto* back = dynamic_cast<VectorCanvas*>(root->getChild(0));
  ASSERT_TRUE(back);
  const VectorCanvas::GraphicsList& objects = back->getGraphicsDrawObjects();
  // The loop indexes three lists in step, so the sizes have to agree before it starts, and a
  // mismatch ends the test.
  ASSERT_EQ(kindRows().size(), objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    SCOPED_TRACE(kindRows()[i].name);
    EXPECT_EQ(saved[i], describe(objects[i]));
    EXPECT_TRUE(objects[i]->isSaved());
    EXPECT_EQ(back, objects[i]->getContextGraphicsVector());
    EXPECT_TRUE(objects[i]->isCompleteGraphics());
    if (auto s = std::dynamic_pointer_cast<VectorElement>(objects[i])) {
      // The flag follows from the kind of shape on loading. The polyline was closed before saving
      // and still comes back open, while rectangles and circles come back enclosed.
      EXPECT_EQ(kindRows()[i].enclosedAfterLoad, s->isEnclosedElement());
      // Picking finds the shape through its key points.
      for (const auto& key : s->getKPoints())
        EXPECT_EQ(objects[i], key->getParent());
    }
    // A layer makes its edge handles again.
    if (auto l = std::dynamic_pointer_cast<LayerElement>(objects[i]))
      EXPECT_EQ(4, l->getAuxControlPoint().size());
  }
  EXPECT_TRUE(back->isHasSaved());
  EXPECT_EQ(double(float(1.0 / 3.0)), back->offset().x);
  EXPECT_EQ(canvas->axis(), back->axis());
  EXPECT_EQ(canvas->topPlaneCenter(), back->topPlaneCenter());
  EXPECT_EQ(canvas->upPos(), back->upPos());
  EXPECT_EQ(canvas->relationPointCloudBox().minCorner(), back->relationPointCloudBox().minCorner());
  EXPECT_EQ(canvas->relationPointCloudBox().maxCorner(), back->relationPointCloudBox().maxCorner());
  EXPECT_TRUE(back->isDragStarted());
  EXPECT_FALSE(back->getPickupGraphicsObjectEnable());
  EXPECT_TRUE(back->isMoveEnable());

  // Writing the loaded drawing again gives the same bytes after the host
  // block (whose ID is new).
  const QByteArray first = canvasBlock(*canvas).mid(hostBlock(*canvas).size());
  // Each block is cut by the size of its own host part. The offset does not spoil the comparison:
  // the loaded value is already a float value, so a second cut to single precision leaves it as it
  // is.
  const QByteArray second = canvasBlock(*back).mid(hostBlock(*back).size());
  EXPECT_EQ(first, second);
}

// An independent reader walks the frame and every record: the stream's
// big-endian fields, a shape's QColor, an annotation's little-endian style
// block and both point lists, a note's QImage (its flag, then PNG chunks
// up to IEND) and name, a layer's QString (UTF-16). It prints what it
// read; the drawing's own values must match.
TEST(CanvasStorage, PythonParserWalksTheFrameAndEveryRecord) {
  VectorCanvas canvas;
  shapeCanvas(canvas);
  for (const KindRow& row : kindRows())
    canvas.appendGraphics(row.make());
  const QByteArray host = hostBlock(canvas);
  // Dropping the host part makes offset 0 of the parsed file the first field of the frame.
  const QByteArray block = canvasBlock(canvas).mid(host.size());
  ql_test::PythonOracle oracle;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the script opens the file.
  std::ofstream(oracle.path("drawing.bin"), std::ios::binary).write(block.constData(), block.size());
  // The ">" and "<" formats have no padding, so three flags take three bytes. Colour channels are
  // 16 bits wide and repeat the 8-bit value, so 20 is stored as 5140 and 5140 >> 8 gives 20 again.
  // A text's size counts bytes, so 14 characters read as 28. An unknown kind or bytes left over at
  // the end make the script fail, and the exit code check with it.
  ASSERT_EQ(0, oracle.run(R"(import struct
b = open('drawing.bin', 'rb').read()
at = 0
def take(fmt):
    global at
    v = struct.unpack_from(fmt, b, at)
    at += struct.calcsize(fmt)
    return list(v)
def points():
    n, = take('>i')
    out = [n]
    for k in range(n):
        out += take('>6di')
    return out
def text():
    global at
    size, = take('>I')
    t = b[at:at + size].decode('utf-16-be')
    at += size
    return [len(t), sum(ord(c) for c in t)]
vals = take('>3d') + take('>3?') + take('>9d') + take('>6d')
n, = take('>i')
vals.append(n)
for r in range(n):
    kind, sub = take('>bi')
    vals += [kind, sub]
    if kind == 1:
        status, width, style = take('>idi')
        spec, alpha, red, green, blue, pad = take('>bHHHHH')
        vals += [status, width, style, spec, alpha >> 8, red >> 8, green >> 8, blue >> 8] + points()
    elif kind == 2:
        vals += take('<IIiii??h') + points() + points()
        if sub == 5:
            flag, = take('>i')
            vals.append(flag)
            if flag:
                assert b[at:at + 8] == b'\x89PNG\r\n\x1a\n'
                at += 8
                while True:
                    size, = take('>I')
                    kind_ = b[at:at + 4]
                    if kind_ == b'IHDR':
                        vals += list(struct.unpack_from('>II', b, at + 4))
                    at += 4 + size + 4
                    if kind_ == b'IEND':
                        break
            vals += text()
    elif kind == 3:
        vals += text() + points()
    else:
        raise SystemExit('unknown kind %d' % kind)
assert at == len(b), (at, len(b))
print(' '.join(repr(float(v)) for v in vals))
)")) << oracle.log();
  std::istringstream read(oracle.log());
  std::vector<double> values;
  // Reading stops at the first word that is not a number. Stray output in the log therefore gives
  // a wrong number of values, which the size check further down reports.
  for (double v; read >> v;)
    values.push_back(v);

  // The expected values must be appended in exactly the order in which the script collects them; a
  // field added to the format has to be added on both sides at the same place.
  std::vector<double> want;
  auto vec = [&want](const QVector3D& v) { want.insert(want.end(), {double(v.x()), double(v.y()), double(v.z())}); };
  // Rounded through memory: GCC 12 folds a double -> float -> double pair
  // of neighbouring values away.
  for (const double v : {canvas.offset().x, canvas.offset().y, canvas.offset().z}) {
    volatile float single = float(v);
    want.push_back(single);
  }
  want.insert(want.end(), {1, 0, 1});
  vec(canvas.axis());
  vec(canvas.topPlaneCenter());
  vec(canvas.upPos());
  const CCVector3 lo = canvas.relationPointCloudBox().minCorner();
  const CCVector3 hi = canvas.relationPointCloudBox().maxCorner();
  want.insert(want.end(), {double(lo.x), double(lo.y), double(lo.z), double(hi.x), double(hi.y), double(hi.z)});
  want.push_back(double(canvas.getGraphicsDrawObjects().size()));
  auto points = [&want](const QList<std::shared_ptr<KPoint>>& list) {
    // A list contributes its length and then seven values per point, matching the script's six
    // doubles and one integer. A line with two points gives 1 + 14 = 15 values.
    want.push_back(list.size());
    for (const auto& p : list) {
      const P a = p->getPoint3d();
      const P b = p->getPoint2d();
      want.insert(want.end(), {a.x, a.y, a.z, b.x, b.y, b.z, double(p->getStyle())});
    }
  };
  // A QString as the parser reports it: its length and the sum of its codes.
  auto textValues = [&want](const QString& text) {
    double codes = 0;
    for (const QChar c : text)
      codes += c.unicode();
    want.insert(want.end(), {double(text.size()), codes});
  };
  for (const ObjectPtr& object : canvas.getGraphicsDrawObjects()) {
    if (auto s = std::dynamic_pointer_cast<VectorElement>(object)) {
      const QColor c = s->getLineColor();
      // A shape gives ten values before its points. The script also reads a fifth 16-bit colour
      // field, but does not report it, so it has no entry here.
      want.insert(want.end(), {1, double(s->getType()), double(s->getStatus()), double(s->getWidth()),
                               double(s->getStyle()), double(QColor::Rgb), double(c.alpha()), double(c.red()),
                               double(c.green()), double(c.blue())});
      points(s->getKPoints());
    } else if (auto l = std::dynamic_pointer_cast<LayerElement>(object)) {
      QString text;
      if (auto t = std::dynamic_pointer_cast<TextLayer>(object))
        text = t->getText();
      else
        text = std::static_pointer_cast<ImageLayer>(object)->getLayerImageName();
      want.insert(want.end(), {3, double(l->getType())});
      textValues(text);
      points(l->getKPoints());
    } else {
      auto a = std::dynamic_pointer_cast<AnnotationElement>(object);
      ASSERT_TRUE(a);
      const GraphicsDrawMarkingStyle& m = a->getMarkingStyle();
      // Colours are compared as whole 32-bit numbers with full alpha, which a double holds
      // exactly. The closing 0 stands for the last two bytes of the style block, which the script
      // reports as one short.
      want.insert(want.end(), {2, double(a->getType()), double(m.getMarkingColor().rgb() | 0xFF000000u),
                               double(m.getFontColor().rgb() | 0xFF000000u), double(m.getFontSize()),
                               double(m.getPrecision()), double(m.getUnit()), double(m.isShowUnit()),
                               double(m.isShowContent()), 0});
      points(a->getKPoints());
      points(a->getAuxControlPoint());
      if (auto i = std::dynamic_pointer_cast<ImageAnnotation>(object)) {
        // Width and height follow only if the flag is 1, as in the script, which takes them from
        // the picture's IHDR chunk. The pixels themselves are compared in the round trip test.
        want.push_back(i->getImage().isNull() ? 0 : 1);
        if (!i->getImage().isNull())
          want.insert(want.end(), {double(i->getImage().width()), double(i->getImage().height())});
        textValues(i->getName());
      }
    }
  }
  ASSERT_EQ(want.size(), values.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(want[i], values[i]) << "value " << i;
}

// Damaged blocks read into a drawing that already holds a shape. The
// readable records before the damage stay, saved and owned; the drawing's
// own error goes to the host log once (the host block's failure is the
// host's to report).
TEST(CanvasStorage, DamagedBlocksFailAndKeepWhatWasRead) {
  VectorCanvas source;
  shapeCanvas(source);
  source.appendGraphics(shape<Line>(2, 1));
  source.appendGraphics(note<LengthAnnotation>(2, 2, 2));
  const QByteArray good = canvasBlock(source);
  const int countAt = hostBlock(source).size() + kCountAt;
  // Every row below splices at this position. If the frame grows and the offset constant is not
  // adapted, the test stops here instead of damaging the wrong bytes.
  ASSERT_EQ(int32(2), good.mid(countAt, 4));
  const QByteArray lineRecord = record(shape<Line>(2, 3));
  const QByteArray noteRecord = record(note<LengthAnnotation>(1, 1, 4));
  // The good block with `extra` after its records and a count of `count`.
  auto withCount = [&](qint32 count, const QByteArray& extra) {
    return good.left(countAt) + int32(count) + good.mid(countAt + 4) + extra;
  };
  QByteArray badHost = good;
  badHost[0] = 'X';

  struct Row {
    const char* what;
    QByteArray bytes;
    size_t kept;  // records read before the failure
    int canvasErrors;
  };
  // Offset 0 of a record holds the kind and offsets 1 to 4 the sub-type, so replacing either
  // leaves the rest intact. Cutting 9 bytes off the end removes the last handle's glyph and part
  // of its last coordinate, so only the line survives. A count of 4 over three records keeps three
  // and then runs out of data. Cutting at `countAt + 2` halves the count itself, so no record is
  // reached.
  const Row rows[] = {
      {"kind 4", withCount(3, QByteArray(1, '\x04') + lineRecord.mid(1)), 2, 1},
      {"kind 0", withCount(3, QByteArray(1, '\x00') + lineRecord.mid(1)), 2, 1},
      {"shape sub-type 0", withCount(3, lineRecord.left(1) + int32(0) + lineRecord.mid(5)), 2, 1},
      {"shape sub-type 9", withCount(3, lineRecord.left(1) + int32(9) + lineRecord.mid(5)), 2, 1},
      {"negative shape sub-type", withCount(3, lineRecord.left(1) + int32(-1) + lineRecord.mid(5)), 2, 1},
      {"annotation sub-type 6", withCount(3, noteRecord.left(1) + int32(6) + noteRecord.mid(5)), 2, 1},
      {"layer sub-type 2", withCount(3, QByteArray(1, '\x03') + int32(2)), 2, 1},
      {"truncated last record", good.left(good.size() - 9), 1, 1},
      {"count beyond the records", withCount(4, lineRecord), 3, 1},
      {"largest count, no records", withCount(0x7FFFFFFF, QByteArray()).left(countAt + 4), 0, 1},
      {"frame cut short", good.left(countAt + 2), 0, 1},
      {"failing host block", badHost, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VectorCanvas canvas;
    ObjectPtr held = shape<Polyline>(3, 5);
    canvas.appendGraphics(held);
    vkhost_testkit::LogCapture log;
    EXPECT_FALSE(readInto(canvas, row.bytes));
    EXPECT_EQ(row.canvasErrors, errorLines(log));
    EXPECT_EQ(row.canvasErrors > 0, log.contains(kReadError, vkLog::LOG_ERROR));
    const VectorCanvas::GraphicsList& objects = canvas.getGraphicsDrawObjects();
    ASSERT_EQ(1 + row.kept, objects.size());
    EXPECT_EQ(held, objects[0]);
    // Only objects that came from the file are marked as saved; the shape that was there before
    // has never been written.
    EXPECT_FALSE(held->isSaved());
    for (size_t i = 1; i < objects.size(); ++i) {
      // In the row with a count of 4 the third record is the spliced line, which has no
      // counterpart in the source, so its content is not compared.
      if (i <= source.getGraphicsDrawObjects().size())
        EXPECT_EQ(describe(source.getGraphicsDrawObjects()[i - 1]), describe(objects[i]));
      EXPECT_TRUE(objects[i]->isSaved());
      EXPECT_EQ(&canvas, objects[i]->getContextGraphicsVector());
    }
    // The host block failed: nothing of the drawing changed.
    if (row.canvasErrors == 0) {
      // The source block carries a started drag and another axis, so these values show that the
      // loader stopped before the frame.
      EXPECT_FALSE(canvas.isDragStarted());
      EXPECT_EQ(QVector3D(0, 0, 1), canvas.axis());
    }
  }

  // A good block read into a drawing that holds objects appends after them.
  VectorCanvas canvas;
  ObjectPtr held = shape<Polyline>(3, 5);
  canvas.appendGraphics(held);
  ASSERT_TRUE(readInto(canvas, good));
  // One object held before and two read make three, so the source's object 1 is found at index 2.
  ASSERT_EQ(3u, canvas.getGraphicsDrawObjects().size());
  EXPECT_EQ(held, canvas.getGraphicsDrawObjects()[0]);
  EXPECT_EQ(describe(source.getGraphicsDrawObjects()[1]), describe(canvas.getGraphicsDrawObjects()[2]));
}

// A drawing larger than the file's buffer on a full disk: the write fails
// and must not be reported as done.
TEST(CanvasStorage, AFailedWriteIsReported) {
  VectorCanvas canvas;
  // The 2000 key points take 52 bytes each (six doubles and an integer), 104000 bytes in all,
  // which is where the size limit below comes from.
  canvas.appendGraphics(shape<Polyline>(2000, 1));
  QTemporaryFile roomy;
  ASSERT_TRUE(roomy.open());
  // The same drawing is first written to an ordinary file, so a failure further down can only come
  // from the full device and not from the drawing.
  EXPECT_TRUE(canvas.toFile_MeOnly(roomy));
  EXPECT_GT(roomy.size(), 100000);

  // On Linux this device can be opened, but writes to it fail for lack of space. Where it does not
  // exist the rest of the test is skipped.
  QFile full(QStringLiteral("/dev/full"));
  if (!full.open(QIODevice::WriteOnly))
    GTEST_SKIP() << "no /dev/full here";
  EXPECT_FALSE(canvas.toFile_MeOnly(full));
}

}  // namespace
