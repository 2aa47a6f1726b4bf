// Overlay layers in the 2-D view (fill, outline, handles, rotation icon,
// text and caret) and their records in the drawing's storage.
#include "LayerFrame.h"

#include "ql_test/Screenshot.h"

#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

namespace {

using namespace KT::GraphicsVector;
using drawing_test::isAbout;
using drawing_test::pixelAt;
using layer_test::LayerFrame;
using layer_test::P;
using layer_test::wideBox;

// Both bounds are inclusive: x 96 .. 124 and y 16 .. 42 cover 29 * 27 = 783 pixels. The thresholds
// in the tests are counts out of such areas.
template <typename Pred>
int countPixels(const QImage& image, int x0, int y0, int x1, int y1, Pred pred) {
  int n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      n += pred(pixelAt(image, x, y)) ? 1 : 0;
  return n;
}

// The tinted ground over black (as the test view reads it back), and not a
// grey of a smoothed glyph edge.
bool isTint(QRgb c) {
  // Red must lead green by more than 12 while green and blue stay within 6 of each other. So (120,
  // 100, 100) passes, and a grey (120, 120, 120) fails for want of the lead.
  return qRed(c) >= 90 && qRed(c) <= 150 && qRed(c) > qGreen(c) + 12 && std::abs(qGreen(c) - qBlue(c)) <= 6;
}
bool isGreenish(QRgb c) { return qGreen(c) > qRed(c) + 60 && qGreen(c) > qBlue(c) + 60; }
bool isWhitish(QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }

// Writes an SVG of one colour filling its whole canvas.
QString writeSvg(const QTemporaryDir& dir, const QString& name, const QString& colour) {
  // The file is flushed and closed when the local QFile goes away on return, before a layer is
  // given the path. If it cannot be opened, the path comes back empty.
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return QString();
  file.write(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\" viewBox=\"0 0 10 10\">"
                            "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"%1\"/></svg>")
                 .arg(colour)
                 .toUtf8());
  return path;
}

TEST_F(LayerFrame, AnImageLayerShowsItsHighlightHandlesAndIcon) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* what;
    QString picture;
    bool hovered;
    bool selected;
    bool rotating;
  };
  // An unreadable picture must look like no picture: both hovered rows expect the tint. The last
  // row is neither hovered nor selected, so its blue comes from the picture alone and no outline,
  // handle or icon may show.
  const Case cases[] = {
      {"hovered", QString(), true, false, false},
      {"hovered-unreadable", QStringLiteral("/no/such/picture.svg"), true, false, false},
      {"selected", QString(), false, true, false},
      {"rotating", QString(), false, true, true},
      {"blue-picture", writeSvg(dir, QStringLiteral("blue.svg"), QStringLiteral("#0000ff")), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto layer = makeLayer<ImageLayer>(wideBox());
    layer->setLayerImageName(c.picture);
    layer->setHover(c.hovered);
    layer->setSelected(c.selected);
    layer->setRotationEnable(c.rotating);
    const QImage image = render({layer});
    ql_test::saveScreenshot(image, c.what);
    // A point inside the box (60 .. 160 by 60 .. 110) but clear of the outline and of the corner
    // and edge handles.
    const QRgb inside = pixelAt(image, 90, 95);
    if (c.picture.endsWith(QLatin1String("blue.svg"))) {
      EXPECT_TRUE(isAbout(inside, QColor(0, 0, 255))) << std::hex << inside;
    } else if (c.hovered || c.selected) {
      EXPECT_TRUE(isTint(inside)) << std::hex << inside;
    }
    // The outline: white while hovered, green while selected, none else.
    const bool green = drawing_test::anyNear(image, 100, 110, 1, [](QRgb p) { return isAbout(p, QColor(0, 255, 0)); });
    const bool white = drawing_test::anyNear(image, 100, 110, 1, isWhitish);
    EXPECT_EQ(c.selected, green);
    EXPECT_EQ(c.hovered && !c.selected, white);
    // Corner handles reach out of the box; the rotation icon lies below
    // the first edge (x 95 .. 125, y 15 .. 45).
    const int handle = drawing_test::litPixels(image, 50, 58, 57, 62);
    const int icon = drawing_test::litPixels(image, 96, 16, 124, 42);
    const int greenIcon = countPixels(image, 96, 16, 124, 42, isGreenish);
    // The rotation box is brought up to date by drawing, so it tells about the state that render()
    // has just drawn.
    EXPECT_EQ(c.selected, layer->getRotationBox().isValid());
    if (c.selected) {
      EXPECT_GT(handle, 0);
      EXPECT_GT(icon, 20);
      EXPECT_TRUE(isGreenish(pixelAt(image, 110, 52)));  // the stem
      if (c.rotating)
        EXPECT_GT(greenIcon, 20);
      else
        EXPECT_EQ(0, greenIcon);
    } else {
      EXPECT_EQ(0, handle);
      EXPECT_EQ(0, icon);
    }
  }
}

TEST_F(LayerFrame, ATextBoxShowsItsTextOnTheTintedGroundWhileHovered) {
  for (bool hovered : {false, true}) {
    SCOPED_TRACE(hovered ? "hovered" : "plain");
    auto layer = makeLayer<TextLayer>(wideBox());
    layer->setText(QStringLiteral("Kerb"));
    // Input is on for a new text box; with it off, no caret adds to the white pixels counted
    // below.
    layer->setInputEnable(false);
    layer->setHover(hovered);
    const QImage image = render({layer});
    ql_test::saveScreenshot(image, hovered ? "hovered" : "plain");
    // The area stays two pixels inside the box, so that the white hover outline is not counted as
    // text.
    const int white = countPixels(image, 62, 62, 158, 108, isWhitish);
    const int tint = countPixels(image, 62, 62, 158, 108, isTint);
    EXPECT_GT(white, 100);
    if (hovered)
      EXPECT_GT(tint, 1000);
    else
      EXPECT_EQ(0, tint);
  }
}

TEST_F(LayerFrame, TheCaretShowsOnceASecondWhileTyping) {
  qint64 now = 10000;
  // The clock reads the local variable by reference, so the test moves time by changing `now`. The
  // fixture's TearDown puts an empty clock back, as this one must not be called once the variable
  // is gone.
  TextLayer::setClock([&now]() { return now; });
  auto layer = makeLayer<TextLayer>(wideBox());
  layer->setText(QStringLiteral("Ab"));
  const QImage caret = render({layer});
  ql_test::saveScreenshot(caret, "caret");
  // 10200 falls in the part of the second without the caret; 11000 is a full period after 10000
  // and must give the first image again, pixel for pixel.
  now += 200;
  const QImage spaces = render({layer});
  ql_test::saveScreenshot(spaces, "spaces");
  EXPECT_NE(caret, spaces);
  now += 800;  // a full second after the caret was shown
  EXPECT_EQ(caret, render({layer}));
  // No rotation handle while typing, even selected; once typing ended, yes.
  layer->setSelected(true);
  render({layer});
  EXPECT_FALSE(layer->getRotationBox().isValid());
  layer->setInputEnable(false);
  render({layer});
  EXPECT_TRUE(layer->getRotationBox().isValid());
}

TEST_F(LayerFrame, ScreenshotsOfBothLayersInEveryState) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // First edges along the top, so that the rotation handles are in view.
  auto image = makeLayer<ImageLayer>({QPointF(20, 70), QPointF(110, 70), QPointF(110, 20), QPointF(20, 20)});
  image->setLayerImageName(writeSvg(dir, QStringLiteral("stamp.svg"), QStringLiteral("#3060ff")));
  // The corners start with the edge at y 70 and go down to y 20, so the rotation square lies above
  // the box at y 85 .. 115, within the 128 pixel rows. A first edge at y 20 would put it at y -25
  // .. 5.
  auto text = makeLayer<TextLayer>({QPointF(140, 70), QPointF(230, 70), QPointF(230, 20), QPointF(140, 20)});
  text->setText(QStringLiteral("Kerb 12"));
  qint64 now = 5000;
  TextLayer::setClock([&now]() { return now; });
  struct State {
    const char* name;
    bool hovered, selected, rotating, typing;
  };
  const State states[] = {{"normal", false, false, false, false},
                          {"hovered", true, false, false, false},
                          {"selected", false, true, false, false},
                          {"rotating", false, true, true, false},
                          {"typing", false, true, false, true}};
  for (const State& s : states) {
    SCOPED_TRACE(s.name);
    for (auto layer : {std::static_pointer_cast<LayerElement>(image), std::static_pointer_cast<LayerElement>(text)}) {
      layer->setHover(s.hovered);
      layer->setSelected(s.selected);
      layer->setRotationEnable(s.rotating);
    }
    text->setInputEnable(s.typing);
    const QImage frame = render({image, text});
    ql_test::saveScreenshot(frame, s.name);
    // The inner area holds 87 * 47 = 4089 pixels, so the picture must fill most of it in each
    // state, also under the tint.
    EXPECT_GT(drawing_test::litPixels(frame, 22, 22, 108, 68), 3000);
    EXPECT_GT(countPixels(frame, 142, 22, 228, 68, isWhitish), 50);
    EXPECT_EQ(s.selected, image->getRotationBox().isValid());
    EXPECT_EQ(s.selected && !s.typing, text->getRotationBox().isValid());
  }
}

// Writes the layer, checks the head the drawing reads, and reads the rest
// into `read`.
template <class Layer>
void roundTrip(Layer& layer, Layer& read, qint32 type) {
  // ASSERT macros return from the function they stand in, hence the void result and the output
  // through `read`.
  QByteArray bytes;
  {
    QDataStream out(&bytes, QIODevice::WriteOnly);
    ASSERT_TRUE(layer.toBinaryFile(out));
  }
  QDataStream in(bytes);
  qint8 kind = 0;
  qint32 storedType = -5;
  in >> kind >> storedType;
  EXPECT_EQ(3, kind);
  EXPECT_EQ(type, storedType);
  ASSERT_TRUE(read.fromBinaryFile(in));
  // The read must take exactly what was written: in a stream of several records, bytes left over
  // would be taken for the start of the next one.
  EXPECT_TRUE(in.atEnd());
}

TEST_F(LayerFrame, BothLayersRoundTripAndResizeByAnEdgeAfterReading) {
  auto image = makeLayer<ImageLayer>(wideBox());
  image->setLayerImageName(QStringLiteral("/pictures/stamp.svg"));
  image->setLayerGallerySize(QSize(30, 40));
  auto text = makeLayer<TextLayer>(wideBox());
  text->setText(QStringLiteral("Kerb 12"));
  // Drawing projects the corners to window positions, which the record holds too and which are
  // compared below.
  render({image, text});  // window positions
  const KPoint::PointStyle styles[] = {KPoint::PointCross, KPoint::PointQuads, KPoint::PointTCross, KPoint::PointNone};
  for (auto layer : {std::static_pointer_cast<LayerElement>(image), std::static_pointer_cast<LayerElement>(text)})
    for (int i = 0; i < 4; ++i)
      layer->getKPoints()[i]->setStyle(styles[i]);

  // Made as shared pointers because the corners that are read point back to their layer as parent.
  auto readImage = std::make_shared<ImageLayer>();
  auto readText = std::make_shared<TextLayer>();
  roundTrip(*image, *readImage, LayerImage);
  roundTrip(*text, *readText, LayerText);
  EXPECT_EQ(QStringLiteral("/pictures/stamp.svg"), readImage->getLayerImageName());
  EXPECT_EQ(QStringLiteral("Kerb 12"), readText->getText());
  EXPECT_TRUE(readText->isInputEnable());
  const std::pair<std::shared_ptr<LayerElement>, std::shared_ptr<LayerElement>> pairs[] = {{image, readImage},
                                                                                           {text, readText}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair.first->getName().toStdString());
    const auto want = pair.first->getKPoints();
    const auto got = pair.second->getKPoints();
    ASSERT_EQ(4, got.size());
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(want[i]->getPoint3d(), got[i]->getPoint3d()) << i;
      EXPECT_EQ(want[i]->getPoint2d(), got[i]->getPoint2d()) << i;
      EXPECT_EQ(styles[i], got[i]->getStyle()) << i;
      EXPECT_EQ(pair.second, got[i]->getParent()) << i;
    }
    EXPECT_TRUE(pair.second->isCompleteGraphics());
    // Edge handles were made for the read box, and it resizes by one.
    const auto handles = pair.second->getAuxControlPoint();
    ASSERT_EQ(4, handles.size());
    EXPECT_EQ(pair.second, handles[0]->getParent());
    pair.second->setSelected(true);
    render({pair.second});
    // A text box draws no handles: the pick square finds its edge handle.
    ASSERT_TRUE(hit(*pair.second, QPointF(230, 10), QPointF(110, 110), 3));
    // Edge handle 2 sits at (110, 110), between corners 2 and 3. The mouse is far off at (230,
    // 10), so the pick square of half size 3 makes the hit for both kinds.
    ASSERT_EQ(2, pair.second->getSelectedHandleIndex());
    // The drag is made by moving the handle itself; the P() passed on is not the new position. Up
    // by 10 takes corners 2 and 3 from y 110 to y 120, and corner 1 stays.
    handles[2]->setPoint3d(handles[2]->getPoint3d() + P(0, 10, 0));
    ASSERT_TRUE(pair.second->updateGraphicsPointComplete(handles[2]->getUniqueID(), P()));
    EXPECT_EQ(world(160, 120), got[2]->getPoint3d());
    EXPECT_EQ(world(60, 120), got[3]->getPoint3d());
    EXPECT_EQ(world(160, 60), got[1]->getPoint3d());
  }
}

TEST_F(LayerFrame, ADamagedLayerRecordIsRefusedBeforeAnyCornerIsMade) {
  struct Case {
    const char* what;
    qint32 count;
    int cornersWritten;
  };
  // A corner takes 52 bytes: six doubles and a 32-bit style. Three claimed corners need 156 bytes
  // where 104 follow, and 0x7fffffff corners come to more bytes than 32 bits can count. In the
  // last row -1 selects the string branch and the count is unused.
  const Case cases[] = {
      {"count far beyond the bytes", 0x7fffffff, 1},
      {"one corner short", 3, 2},
      {"negative count", -1, 0},
      {"string only", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QByteArray bytes;
    {
      QDataStream out(&bytes, QIODevice::WriteOnly);
      if (c.cornersWritten < 0) {
        out << quint32(1000);  // a string length with nothing after it
      } else {
        // These bytes start behind the kind and type, at the name, since fromBinaryFile is called
        // directly.
        out << QStringLiteral("stamp") << c.count;
        for (int i = 0; i < c.cornersWritten; ++i)
          out << 1.0 << 2.0 << 0.0 << 3.0 << 4.0 << 0.5 << qint32(0);
      }
    }
    auto layer = std::make_shared<ImageLayer>();
    QDataStream in(bytes);
    EXPECT_FALSE(layer->fromBinaryFile(in));
    EXPECT_TRUE(layer->getKPoints().isEmpty());
    EXPECT_TRUE(layer->getAuxControlPoint().isEmpty());
    // The name can be read whole in the first three rows, yet it must stay empty: a refused record
    // leaves nothing behind in the layer.
    EXPECT_TRUE(layer->getLayerImageName().isEmpty());
  }
}

}  // namespace
