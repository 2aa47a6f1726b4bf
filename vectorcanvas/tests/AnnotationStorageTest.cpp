// The annotation base's record in the drawing file.
#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"
#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using P = CCVector3d;

// A length annotation's record: two measured points and two handles.
std::shared_ptr<AnnotationElement> makeLength() {
  // Sets every style field the tests compare and gives each point its own coordinates, so that
  // swapped or skipped fields show up in the record.
  auto annotation = std::make_shared<AnnotationElement>(MarkLength);
  auto style = std::make_shared<GraphicsDrawMarkingStyle>(nullptr);
  style->setMarkingColor(QColor(255, 128, 0, 100));
  style->setFontColor(QColor(1, 2, 3));
  style->setFontSize(17);
  style->setPrecision(3);
  style->setUnit(2);
  style->setShowUnit(false);
  style->setShowContent(true);
  annotation->updateGraphicsMarkingStyle(style);
  // The two points carry different glyphs, so a reader that gave all points one style would be
  // noticed. The handles get no style here and keep the default.
  const KPoint::PointStyle glyphs[] = {KPoint::PointCross, KPoint::PointCircle};
  for (int i = 0; i < 2; ++i) {
    auto point = std::make_shared<KPoint>(P(1.5 + i, -2.0, 0.25 * i));
    point->setPoint2d(P(10.0 * i, 20.0, 0.5));
    point->setStyle(glyphs[i]);
    annotation->appendPoint(point);
    annotation->appendAuxControlPoint(P(3.0, 4.0 + i, 5.0));
    // Appending a handle sets only its 3-D position, so the 2-D one is added afterwards on the
    // handle just appended.
    annotation->getAuxControlPoint().last()->setPoint2d(P(30.0 + i, 40.0, 0.75));
  }
  return annotation;
}

// Writes the annotation into memory. A failed write is reported, but the bytes written so far are
// still returned.
QByteArray record(AnnotationElement& annotation) {
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  EXPECT_TRUE(annotation.toBinaryFile(stream));
  return bytes;
}

// Reads as the drawing reader does: kind and mark type first.
bool readBack(const QByteArray& bytes, AnnotationElement& into) {
  // Kind and mark type are taken off first, because fromBinaryFile starts at the style block.
  // Called on an untouched stream it would read those five bytes as style.
  QDataStream stream(bytes);
  qint8 kind = 0;
  qint32 mark = 0;
  stream >> kind >> mark;
  EXPECT_EQ(2, kind);
  return into.fromBinaryFile(stream);
}

TEST(AnnotationStorage, RecordLayoutAndRoundTrip) {
  auto source = makeLength();
  const QByteArray bytes = record(*source);
  // The size adds up as 1 byte of kind, 4 of mark type and 24 of style, then twice a 4-byte count
  // with two records of 52 bytes: 29 + 2 * 108 = 245. Each record is six doubles and a 4-byte
  // glyph style.
  ASSERT_EQ(245, bytes.size());
  EXPECT_EQ(QByteArray::fromHex("02"
                                "00000002"),
            bytes.left(5));
  // Style block: little-endian, alpha forced to FF.
  EXPECT_EQ(QByteArray::fromHex("0080ffff"
                                "030201ff"
                                "11000000"
                                "03000000"
                                "02000000"
                                "00"
                                "01"
                                "0000"),
            bytes.mid(5, 24));

  // A fresh annotation starts with no points, so everything compared below comes from the record.
  // Reading also has to finish it: complete, and closed to further points.
  auto copy = std::make_shared<AnnotationElement>(MarkLength);
  ASSERT_TRUE(readBack(bytes, *copy));
  EXPECT_TRUE(copy->isCompleteGraphics());
  EXPECT_FALSE(copy->isAcceptAppend());
  // The source colour had an alpha of 100; the copy comes back opaque because the record holds FF
  // in its place.
  EXPECT_EQ(QColor(255, 128, 0, 255), copy->getMarkingStyle().getMarkingColor());
  EXPECT_EQ(QColor(1, 2, 3), copy->getMarkingStyle().getFontColor());
  EXPECT_EQ(17, copy->getMarkingStyle().getFontSize());
  EXPECT_EQ(3, copy->getMarkingStyle().getPrecision());
  EXPECT_EQ(2, copy->getMarkingStyle().getUnit());
  EXPECT_FALSE(copy->getMarkingStyle().isShowUnit());
  EXPECT_TRUE(copy->getMarkingStyle().isShowContent());
  EXPECT_EQ(source->getKPoints3D(), copy->getKPoints3D());
  EXPECT_EQ(source->getKPoints2D(), copy->getKPoints2D());
  ASSERT_EQ(2, copy->getKPoints().size());
  EXPECT_EQ(KPoint::PointCross, copy->getKPoints()[0]->getStyle());
  EXPECT_EQ(KPoint::PointCircle, copy->getKPoints()[1]->getStyle());
  EXPECT_EQ(source->getAuxControlPoint2D(), copy->getAuxControlPoint2D());
  ASSERT_EQ(2, copy->getAuxControlPoint().size());
  // The second handle was appended at (3, 4 + 1, 5), so this also checks that the handles keep
  // their order.
  EXPECT_EQ(P(3.0, 5.0, 5.0), copy->getAuxControlPoint()[1]->getPoint3d());
  // Writing the read annotation gives the same bytes, but for the alpha
  // that was never stored.
  EXPECT_EQ(bytes, record(*copy));
}

// An independent reader of the record: the style block little-endian, the
// rest in the stream's big-endian order.
TEST(AnnotationStorage, PythonParserReadsEveryField) {
  const QByteArray bytes = record(*makeLength());
  ql_test::PythonOracle oracle;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // script opens it.
  std::ofstream(oracle.path("length.bin"), std::ios::binary).write(bytes.constData(), bytes.size());
  // The format '<IIiiibbh' covers 4 + 4 + 12 + 1 + 1 + 2 = 24 bytes from offset 5, so the lists
  // start at 29. The closing assert fails if bytes are left over. repr prints enough digits to
  // recover each double exactly, which allows the exact comparison below.
  ASSERT_EQ(0, oracle.run("import struct\n"
                          "b = open('length.bin', 'rb').read()\n"
                          "vals = list(struct.unpack_from('>bi', b, 0))\n"
                          "vals += list(struct.unpack_from('<IIiiibbh', b, 5))\n"
                          "at = 29\n"
                          "for lst in range(2):\n"
                          "    n, = struct.unpack_from('>i', b, at)\n"
                          "    vals.append(n)\n"
                          "    at += 4\n"
                          "    for k in range(n):\n"
                          "        vals += list(struct.unpack_from('>6di', b, at))\n"
                          "        at += 52\n"
                          "assert at == len(b)\n"
                          "print(' '.join(repr(float(v)) for v in vals))\n"))
      << oracle.log();
  std::istringstream read(oracle.log());
  std::vector<double> values;
  for (double v; read >> v;)
    values.push_back(v);
  // Colours are read as 32-bit numbers with alpha on top: (255, 128, 0) becomes FFFF8000. The next
  // rows are the point count with its two records and the handle count with its two, whose style
  // is the default PointRect.
  const std::vector<double> want = {2, MarkLength, double(0xFFFF8000u), double(0xFF010203u), 17, 3, 2, 0, 1, 0,
                                    2, 1.5, -2, 0, 0, 20, 0.5, KPoint::PointCross,
                                    2.5, -2, 0.25, 10, 20, 0.5, KPoint::PointCircle,
                                    2, 3, 4, 5, 30, 40, 0.75, KPoint::PointRect,
                                    3, 5, 5, 31, 40, 0.75, KPoint::PointRect};
  EXPECT_EQ(want, values);
}

// Each damaged record must be refused as a whole: points read before the damage may not stay in
// the annotation, and it must still accept new ones.
TEST(AnnotationStorage, DamagedRecordsAreRefusedWithoutPoints) {
  const QByteArray good = record(*makeLength());
  const int pointsAt = 1 + 4 + 24;
  // Replaces the four bytes of a count and keeps at most the given number of bytes after it.
  // QDataStream writes big-endian by default, the order the record uses for counts.
  auto withCount = [&](int at, qint32 count, int keep) {
    QByteArray bytes = good.left(at);
    QDataStream stream(&bytes, QIODevice::Append);
    stream << count;
    return bytes + good.mid(at + 4, keep);
  };
  struct Row {
    const char* what;
    QByteArray bytes;
  };
  // The cuts fall at different depths. The fifth row keeps 60 bytes of points, one whole record of
  // 52 and 8 bytes of the next; the last lacks a single byte, so both points and one handle are
  // intact before the reading fails.
  const Row rows[] = {
      {"oversized point count", withCount(pointsAt, 0x7FFFFFFF, 10)},
      {"negative point count", withCount(pointsAt, -1, 300)},
      {"oversized auxiliary count", withCount(pointsAt + 4 + 2 * 52, 1 << 30, 200)},
      {"cut style block", good.left(20)},
      {"truncated point record", good.left(pointsAt + 4 + 60)},
      {"truncated auxiliary record", good.left(good.size() - 1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto annotation = std::make_shared<AnnotationElement>(MarkLength);
    EXPECT_FALSE(readBack(row.bytes, *annotation));
    EXPECT_TRUE(annotation->getKPoints().isEmpty());
    EXPECT_TRUE(annotation->getAuxControlPoint().isEmpty());
    EXPECT_TRUE(annotation->isAcceptAppend());
  }
}

}  // namespace
