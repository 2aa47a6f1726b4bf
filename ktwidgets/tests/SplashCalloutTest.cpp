/*
 * Renders the splash screen and the triangle callout into images without showing them, then tests
 * single pixels, rows or whole images. The helpers rest on simple colours: a plain picture behind
 * the splash text, so that a differing pixel is text, and a blue callout with a red border, so
 * that red gives away the outline. The application object has to exist before a splash or callout
 * is built, since both are widgets. Expected pointer positions follow from the widget size and the
 * pointer's offset, height and width.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/OrvikSplashScreen.h"
#include "ktwidgets/OrvikTriangleDlg.h"
#include "ql_test/Screenshot.h"

namespace splashcallout_test {

// One fixed pixel format makes the results comparable as whole images; its colour values are not
// premultiplied by alpha.
QImage grabbed(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

QPixmap plainPicture(int width, int height, const QColor& colour) {
  QPixmap picture(width, height);
  picture.fill(colour);
  return picture;
}

// The rows in which the image differs from the colour.
std::vector<int> rowsUnlike(const QImage& image, const QColor& colour) {
  // A row is entered at most once, top to bottom, so the list is ascending and a jump in it means
  // blank rows between.
  std::vector<int> rows;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != colour) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

const QColor kFill(0, 0, 255);
const QColor kBorder(255, 0, 0);

// A 200 x 100 callout in blue with a red border.
struct Callout {
  // A negative direction leaves the dialog's own pointer setting alone; from 0 up the number is
  // cast as it stands, so a test can pass one outside the enum.
  explicit Callout(int direction = -1, int offset = 0, int height = 0, int width = 0) {
    dialog.resize(200, 100);
    dialog.setDefaultBackgroundColor(kFill);
    dialog.setDefaultBorderColor(kBorder);
    if (direction >= 0)
      dialog.setTriabgleData(static_cast<OrvikTriangleDlg::TriangleDirection>(direction), offset, height, width);
  }
  QImage image() { return grabbed(dialog); }
  OrvikTriangleDlg dialog;
};

bool transparent(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) == 0; }

// A border pixel: red shows, at full or half cover of the blue fill.
bool bordered(const QImage& image, int x, int y) {
  // Half-covering red over blue leaves a red part of about 127, while the plain fill has 0, so 100
  // tells them apart.
  const QRgb pixel = image.pixel(x, y);
  return qAlpha(pixel) > 0 && qRed(pixel) >= 100 && qGreen(pixel) == 0;
}

}  // namespace splashcallout_test

TEST(OrvikSplashScreenTest, FixedSizeVersionLineAndNoMessage) {
  using splashcallout_test::rowsUnlike;
  ktwidgets_test::application();
  const QColor backdrop(20, 40, 90);
  // One picture is smaller and one larger than the splash, whose size must depend on neither.
  for (const QSize size : {QSize(100, 100), QSize(2000, 1000)}) {
    OrvikSplashScreen splash(QStringLiteral("1.2.3"),
                             splashcallout_test::plainPicture(size.width(), size.height(), backdrop),
                             Qt::WindowFlags());
    EXPECT_EQ(splash.size(), QSize(680, 469)) << size.width();
    EXPECT_EQ(splash.minimumSize(), splash.maximumSize());
    EXPECT_EQ(splash.styleSheet(), QStringLiteral("QWidget { border: none; border-radius: 20px; }"));
  }
  OrvikSplashScreen splash(QStringLiteral("1.2.3"), splashcallout_test::plainPicture(300, 200, backdrop),
                           Qt::WindowFlags());
  const QImage drawn = splashcallout_test::grabbed(splash);
  ql_test::saveScreenshot(drawn);
  // Only the two text lines differ from the picture: the version line at
  // about ascent + 239 + 30 and "Starting..." 145 rows lower.
  const std::vector<int> rows = rowsUnlike(drawn, backdrop);
  ASSERT_FALSE(rows.empty());
  const int versionBaseline = QFontMetrics(splash.font()).ascent() + 269;
  EXPECT_GT(rows.front(), 239);
  EXPECT_LT(rows.front(), versionBaseline + 10);
  EXPECT_GT(rows.back(), versionBaseline + 100);
  EXPECT_LT(rows.back(), 469);
  // Rows 250, 251, 252, 400, 401 would give one gap; exactly one gap means two solid bands of
  // text.
  int gaps = 0;
  for (std::size_t i = 1; i < rows.size(); ++i)
    gaps += rows[i] != rows[i - 1] + 1 ? 1 : 0;
  EXPECT_EQ(gaps, 1);

  // Another version changes the first band only.
  OrvikSplashScreen other(QStringLiteral("9.9"), splashcallout_test::plainPicture(300, 200, backdrop),
                          Qt::WindowFlags());
  const QImage otherDrawn = splashcallout_test::grabbed(other);
  // The midpoint falls in the blank stretch between the bands, so the cut goes through neither
  // line of text.
  const int split = (rows.front() + rows.back()) / 2;
  EXPECT_NE(otherDrawn.copy(0, 0, 680, split), drawn.copy(0, 0, 680, split));
  EXPECT_EQ(otherDrawn.copy(0, split, 680, 469 - split), drawn.copy(0, split, 680, 469 - split));

  // The beat changes the stored message but not the painting.
  splash.beat();
  EXPECT_EQ(splash.message(), QStringLiteral("Loading..."));
  EXPECT_EQ(splashcallout_test::grabbed(splash), drawn);
}

TEST(OrvikTriangleDlgTest, NewCalloutIsABoxWithoutPointer) {
  using splashcallout_test::bordered;
  using splashcallout_test::transparent;
  ktwidgets_test::application();
  OrvikTriangleDlg dialog;
  EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
  dialog.resize(200, 100);
  const QImage plain = splashcallout_test::grabbed(dialog);
  ql_test::saveScreenshot(plain, QStringLiteral("defaults"));
  EXPECT_EQ(plain.pixelColor(100, 50), QColor(0x45, 0x45, 0x45));

  splashcallout_test::Callout callout;
  const QImage image = callout.image();
  // The box spans columns 1 to 198 and rows 0 to 97.
  EXPECT_EQ(image.pixelColor(1, 50), splashcallout_test::kFill);
  EXPECT_EQ(image.pixelColor(198, 50), splashcallout_test::kFill);
  EXPECT_EQ(image.pixelColor(100, 1), splashcallout_test::kFill);
  EXPECT_EQ(image.pixelColor(100, 97), splashcallout_test::kFill);
  // Row 98 lies between the last filled row and the border line at row 99 and is covered by
  // neither.
  EXPECT_TRUE(transparent(image, 100, 98));
  // The border half covers the outer columns and the first row.
  EXPECT_TRUE(bordered(image, 0, 50));
  EXPECT_TRUE(bordered(image, 199, 50));
  EXPECT_TRUE(bordered(image, 100, 0));
  EXPECT_TRUE(bordered(image, 100, 99));
}

TEST(OrvikTriangleDlgTest, PointerOnTheRight) {
  using splashcallout_test::transparent;
  ktwidgets_test::application();
  // With offset 10, height 8 and width 16 the box ends at 200 - 8 = 192, and the tip sits halfway
  // along the base, at 10 + 16 / 2 = 18.
  splashcallout_test::Callout callout(OrvikTriangleDlg::TriangleRight, 10, 8, 16);
  const QImage image = callout.image();
  ql_test::saveScreenshot(image);
  // The box (0, 0, 192, 100) and the pointer (192, 10), (200, 18), (192, 26).
  EXPECT_EQ(image.pixelColor(190, 50), splashcallout_test::kFill);
  EXPECT_TRUE(transparent(image, 194, 50));
  // At column 196, halfway to the tip, the pointer spans rows 14 to 22: row 18 is inside, rows 8
  // and 28 are clear of it.
  EXPECT_EQ(image.pixelColor(196, 18), splashcallout_test::kFill);
  EXPECT_TRUE(transparent(image, 196, 8));
  EXPECT_TRUE(transparent(image, 196, 28));
}

TEST(OrvikTriangleDlgTest, ColoursArePaintedOpaque) {
  ktwidgets_test::application();
  splashcallout_test::Callout opaque(OrvikTriangleDlg::TriangleBottom, 30, 10, 20);
  splashcallout_test::Callout faint(OrvikTriangleDlg::TriangleBottom, 30, 10, 20);
  // The same two colours as in the other callout but with alpha 50; equal images show that the
  // alpha has no effect.
  faint.dialog.setDefaultBorderColor(QColor(255, 0, 0, 50));
  faint.dialog.setDefaultBackgroundColor(QColor(0, 0, 255, 50));
  const QImage faintImage = faint.image();
  ql_test::saveScreenshot(faintImage);
  EXPECT_EQ(faintImage, opaque.image());
}

TEST(OrvikTriangleDlgTest, DirectionOutsideTheFourPaintsNothing) {
  ktwidgets_test::application();
  // The four directions are 0 to 3, so 5 matches none, and the box is left out along with the
  // pointer.
  splashcallout_test::Callout callout(5, 10, 8, 16);
  const QImage image = callout.image();
  ql_test::saveScreenshot(image);
  int visible = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      visible += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
  EXPECT_EQ(visible, 0);
}

TEST(OrvikTriangleDlgTest, OutlineIsClosedInEveryDirection) {
  ktwidgets_test::application();
  const int W = 200;
  const int H = 100;
  const int s = 40;
  const int h = 10;
  const int w = 30;
  struct Case {
    const char* name;
    int direction;
    std::vector<QPoint> outline;  // corners in order, closed
  };
  // For left this gives (10, 0), (10, 40), (0, 55), (10, 70), (10, 100), (200, 100), (200, 0): the
  // box starts at x = 10 and the tip touches x = 0. The first corner is repeated so that the
  // closing edge is tested as well.
  const std::vector<Case> cases = {
      {"left", 0, {{h, 0}, {h, s}, {0, s + w / 2}, {h, s + w}, {h, H}, {W, H}, {W, 0}, {h, 0}}},
      {"right", 1, {{0, 0}, {W - h, 0}, {W - h, s}, {W, s + w / 2}, {W - h, s + w}, {W - h, H}, {0, H}, {0, 0}}},
      {"top", 2, {{0, h}, {s, h}, {s + w / 2, 0}, {s + w, h}, {W, h}, {W, H}, {0, H}, {0, h}}},
      {"bottom", 3, {{0, 0}, {0, H - h}, {s, H - h}, {s + w / 2, H}, {s + w, H - h}, {W, H - h}, {W, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    splashcallout_test::Callout callout(c.direction, s, h, w);
    const QImage image = callout.image();
    ql_test::saveScreenshot(image, QString::fromLatin1(c.name));
    // The middle of every edge carries the border; points on the far edges
    // (x = W, y = H) show in the last column or row.
    for (std::size_t i = 1; i < c.outline.size(); ++i) {
      const QPoint a = c.outline[i - 1];
      const QPoint b = c.outline[i];
      // The slanted edge of left from (10, 40) to (0, 55) is read at (5, 47); the middle of its
      // bottom edge, (105, 100), lies outside the image and is read at row 99.
      const int x = qMin((a.x() + b.x()) / 2, W - 1);
      const int y = qMin((a.y() + b.y()) / 2, H - 1);
      EXPECT_TRUE(splashcallout_test::bordered(image, x, y)) << "edge " << i << " at " << x << "," << y;
    }
  }
}
