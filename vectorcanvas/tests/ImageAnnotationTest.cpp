// The image note: one click, its record with the picture and the name, and
// clones.
#include "vectorcanvas/ImageAnnotation.h"

#include <QDataStream>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace KT::GraphicsVector;
using P = CCVector3d;

// Pixels differ in colour from one to the next and no row is opaque: alpha runs from 100 to 220
// and red peaks at 30 * 6 = 180, so no channel leaves 0 .. 255. A store that dropped alpha or
// swapped rows would change the values compared later.
QImage picture() {
  QImage image(7, 5, QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgba(30 * x, 40 * y, 255 - 20 * x, 100 + 30 * y));
  return image;
}

std::shared_ptr<ImageAnnotation> note() {
  auto annotation = std::make_shared<ImageAnnotation>();
  annotation->acceptAppend(P(1, 2, 3));
  annotation->getKPoints()[0]->setPoint2d(P(100, 50, 0.5));
  annotation->setTitle(QStringLiteral("Crack"));
  annotation->setDetail(QStringLiteral("Left wall"));
  annotation->setImage(picture());
  annotation->setName(QStringLiteral("note A"));
  return annotation;
}

QByteArray record(ImageAnnotation& annotation) {
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  EXPECT_TRUE(annotation.toBinaryFile(stream));
  return bytes;
}

// Takes the two head fields off the stream first, because fromBinaryFile starts behind them. The
// result is that of fromBinaryFile, so a caller can expect failure as well as success.
bool readBack(const QByteArray& bytes, ImageAnnotation& into) {
  QDataStream stream(bytes);
  qint8 kind = 0;
  qint32 mark = 0;
  stream >> kind >> mark;
  EXPECT_EQ(MarkImage, mark);
  return into.fromBinaryFile(stream);
}

TEST(ImageAnnotation, OneClickPlacesTheNote) {
  ImageAnnotation annotation;
  EXPECT_EQ(QStringLiteral("Image-%1").arg(annotation.getUniqueID()), annotation.getName());
  EXPECT_FALSE(annotation.isAcceptEnableMove());
  // The rectangle runs from its smaller x and larger y to its larger x and smaller y. It is huge
  // here, yet nothing is hit while the note has no point.
  EXPECT_FALSE(annotation.acceptSelected(P(-1000, 1000, 0), P(1000, -1000, 0)));
  // False means that no further point is wanted, not that the click was refused: the note is
  // complete right after it.
  EXPECT_FALSE(annotation.acceptAppend(P(1, 2, 3)));
  EXPECT_TRUE(annotation.isCompleteGraphics());
  EXPECT_FALSE(annotation.isAcceptAppend());
  annotation.getKPoints()[0]->setPoint2d(P(100, 50, 0.5));
  EXPECT_TRUE(annotation.acceptSelected(P(95, 55, 0), P(105, 45, 0)));
  EXPECT_FALSE(annotation.acceptSelected(P(115, 55, 0), P(125, 45, 0)));

  // A clone without a target is a new note at the same point.
  auto clone = std::dynamic_pointer_cast<ImageAnnotation>(note()->cloneThis(nullptr));
  ASSERT_TRUE(clone);
  ASSERT_EQ(1, clone->getKPoints().size());
  EXPECT_EQ(P(1, 2, 3), clone->getKPoints()[0]->getPoint3d());
}

TEST(ImageAnnotation, TheRecordKeepsPictureAndNameButNotTitleOrDetail) {
  auto source = note();
  const QByteArray bytes = record(*source);
  ImageAnnotation copy;
  // Stale values, so that the empty strings below prove that the read clears both fields rather
  // than leaving them alone.
  copy.setTitle(QStringLiteral("old"));
  copy.setDetail(QStringLiteral("old"));
  ASSERT_TRUE(readBack(bytes, copy));
  EXPECT_EQ(QStringLiteral("note A"), copy.getName());
  EXPECT_TRUE(copy.getTitle().isEmpty());
  EXPECT_TRUE(copy.getDetail().isEmpty());
  ASSERT_EQ(1, copy.getKPoints().size());
  EXPECT_EQ(P(1, 2, 3), copy.getKPoints()[0]->getPoint3d());
  const QImage want = picture();
  const QImage got = copy.getImage();
  ASSERT_EQ(want.size(), got.size());
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      EXPECT_EQ(want.pixel(x, y), got.pixel(x, y)) << x << "," << y;
  // The record after the base part is the picture, then the name.
  QByteArray tail;
  {
    QDataStream stream(&tail, QIODevice::WriteOnly);
    stream << want << QStringLiteral("note A");
  }
  EXPECT_TRUE(bytes.endsWith(tail));

  // A note without a picture reads back without one.
  auto plain = std::make_shared<ImageAnnotation>();
  plain->acceptAppend(P(0, 0, 0));
  ImageAnnotation plainCopy;
  ASSERT_TRUE(readBack(record(*plain), plainCopy));
  EXPECT_TRUE(plainCopy.getImage().isNull());
  EXPECT_EQ(plain->getName(), plainCopy.getName());
}

TEST(ImageAnnotation, ABrokenPictureFailsTheRead) {
  const QByteArray good = record(*note());
  // The picture's offset is found from the back: the whole record less the bytes of a freshly
  // written picture and name. The length of the base part need not be known, but the record must
  // end with exactly these two.
  const int pictureAt = good.size() - [] {
    QByteArray tail;
    QDataStream stream(&tail, QIODevice::WriteOnly);
    stream << picture() << QStringLiteral("note A");
    return tail.size();
  }();
  struct Row {
    const char* what;
    QByteArray bytes;
  };
  QByteArray damaged = good;
  // The PNG signature and header after the null marker.
  for (int i = 4; i < 24; ++i)
    damaged[pictureAt + i] = char(0x5A);
  // The first row leaves the four marker bytes and 26 of the picture's own. The second cuts into
  // the name, whose length still promises 12 bytes (six UTF-16 characters) with 9 left. The third
  // keeps its full length, so the bad data itself must be noticed.
  const Row rows[] = {
      {"cut inside the picture", good.left(pictureAt + 30)},
      {"cut before the name ends", good.left(good.size() - 3)},
      {"damaged picture data", damaged},
  };
  for (const Row& row : rows) {
    ImageAnnotation copy;
    EXPECT_FALSE(readBack(row.bytes, copy)) << row.what;
  }
}

}  // namespace
