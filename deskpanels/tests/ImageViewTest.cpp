// The picture viewer: paging with end icons, unscaled pictures in the fixed
// area, and lists or indices it must not read outside of.
#include <gtest/gtest.h>

#include <QtGui/QPainter>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <vector>

#include "TestApplication.h"
#include "deskpanels/ImageView.h"
#include "deskutils/ICore.h"
#include "ql_test/Screenshot.h"

namespace image_view_test {

using KT::Widgets::ImageView;

// Drives the picture viewer through its real widgets: the fixture builds a new view for each test,
// clicks its two push buttons, and compares the label's picture and the button icons with images
// painted here or loaded from the theme. Tests hand over a list, then an index, then refresh,
// which is what show() wraps. A signal spy counts page changes, so a click that must do nothing is
// proved by an unchanged count.
QImage solid(int width, int height, const QColor& colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// Every pixel different along both axes, so a shifted or scaled copy shows.
QImage pattern(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  // Red and green repeat every 256 pixels and blue numbers the 256-pixel tile, so colours stay
  // unique up to 4096 by 4096. Pixel (300, 520) gets red 44, green 8 and blue 1 + 16 * 2 = 33.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256 + 16 * (y / 256)) % 256));
  return image;
}

QImage themePicture(const char* name) {
  // QImage comparison also looks at the format, so this and iconImage() convert to the same one.
  return QImage(KT::Core::ICore::resourceThemeImagePath(QLatin1String(name)))
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage iconImage(QPushButton* button) {
  return button->icon().pixmap(QSize(60, 60)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

class ImageViewer : public testing::Test {
 protected:
  // Widgets need the application object, so it must exist before SetUp() builds the first view.
  static void SetUpTestSuite() { ensureTestApplication(); }
  void SetUp() override { view_ = new ImageView; }
  // Never closed, so it does not delete itself.
  void TearDown() override { delete view_; }

  // Both buttons are found by their position among the content holder's children; another push
  // button created ahead of them would shift these indices.
  QPushButton* previous() { return view_->getContentHolder()->findChildren<QPushButton*>().at(0); }
  QPushButton* next() { return view_->getContentHolder()->findChildren<QPushButton*>().at(1); }
  QLabel* picture() { return view_->findChild<QLabel*>(QStringLiteral("imageViewPicture")); }
  // A label without a picture gives a null image here, which the empty-list test relies on.
  QImage shown() {
    const QPixmap pixmap = picture()->pixmap(Qt::ReturnByValue);
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  }
  void show(std::vector<QImage> images, int index) {
    // The list goes in before the index, because an index outside the current list is expected to
    // have no effect.
    view_->setImageList(std::move(images));
    view_->setActivateIndex(index);
    view_->updateUIFromModel();
  }

  ImageView* view_ = nullptr;
};

TEST_F(ImageViewer, FormAndStartIcons) {
  EXPECT_TRUE(view_->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(view_->hasMouseTracking());
  // isHidden() reports an explicit hide; isVisible() would be false for every child of a view not
  // yet shown.
  EXPECT_TRUE(view_->bottomWidget()->isHidden());
  EXPECT_EQ(picture()->size(), QSize(1152, 576));
  EXPECT_EQ(picture()->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
  for (QPushButton* b : {previous(), next()}) {
    EXPECT_EQ(b->size(), QSize(60, 60));
    EXPECT_EQ(b->iconSize(), QSize(60, 60));
  }
  EXPECT_EQ(iconImage(previous()), themePicture("before.png"));
  EXPECT_EQ(iconImage(next()), themePicture("next.png"));
  // Two files that failed to load would compare equal as null images, so this keeps the icon
  // checks meaningful.
  EXPECT_NE(themePicture("next.png"), themePicture("nextdisable.png"));
}

TEST_F(ImageViewer, OnePictureShowsBothEndsAndDoesNotMove) {
  show({solid(10, 10, Qt::red)}, 0);
  EXPECT_EQ(iconImage(previous()), themePicture("beforedisable.png"));
  EXPECT_EQ(iconImage(next()), themePicture("nextdisable.png"));
  QSignalSpy spy(view_, &ImageView::signalUpdateIndex);
  next()->click();
  previous()->click();
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(shown(), solid(10, 10, Qt::red));
}

TEST_F(ImageViewer, PagesForwardToTheEndAndBack) {
  const std::vector<QImage> images = {solid(10, 10, Qt::red), solid(10, 10, Qt::green), solid(10, 10, Qt::blue)};
  show(images, 0);
  QSignalSpy spy(view_, &ImageView::signalUpdateIndex);
  next()->click();
  EXPECT_EQ(iconImage(next()), themePicture("next.png"));
  EXPECT_EQ(iconImage(previous()), themePicture("before.png"));
  next()->click();
  next()->click();  // at the end: nothing
  // The three clicks go 0 to 1, 1 to 2, then stay at 2. ASSERT stops the test before spy.at()
  // could read past the recorded signals.
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
  EXPECT_EQ(spy.at(1).at(0).toInt(), 2);
  EXPECT_EQ(iconImage(next()), themePicture("nextdisable.png"));
  EXPECT_EQ(shown(), images[2]);
  previous()->click();
  previous()->click();
  previous()->click();  // at the start: nothing
  ASSERT_EQ(spy.count(), 4);
  EXPECT_EQ(spy.at(3).at(0).toInt(), 0);
  EXPECT_EQ(shown(), images[0]);
  EXPECT_EQ(iconImage(previous()), themePicture("beforedisable.png"));
}

TEST_F(ImageViewer, PicturesAreShownUnscaledFromTheLeftEdge) {
  const QImage large = pattern(4000, 3000);
  show({large, solid(100, 100, Qt::red)}, 0);
  const QImage area = picture()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // The expected cut starts at row (3000 - 576) / 2 = 1212 and ends at row 1787, from column 0.
  ASSERT_EQ(area.size(), QSize(1152, 576));
  // The label's default alignment (left, vertically centred) cuts a larger
  // picture at the right and equally at the top and bottom.
  EXPECT_EQ(area, large.copy(0, (3000 - 576) / 2, 1152, 576));

  next()->click();
  const QImage small = picture()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // 238, so the small picture covers rows 238 to 337 and columns 0 to 99; the three points below
  // lie one pixel outside it.
  const int top = (576 - 100) / 2;
  EXPECT_EQ(small.copy(0, top, 100, 100), solid(100, 100, Qt::red));
  // Beside, above and below it: the background.
  for (const QPoint& p : {QPoint(100, top + 50), QPoint(50, top - 1), QPoint(50, top + 100)})
    EXPECT_NE(small.pixelColor(p), QColor(Qt::red)) << p.x() << "," << p.y();
  view_->show();
  ql_test::saveScreenshot(view_->grab().toImage());
}

TEST_F(ImageViewer, EmptyListsAndBadIndicesAreIgnored) {
  QSignalSpy spy(view_, &ImageView::signalUpdateIndex);
  next()->click();
  previous()->click();
  view_->setActivateIndex(0);
  view_->updateUIFromModel();
  EXPECT_EQ(spy.count(), 0);
  EXPECT_TRUE(shown().isNull());

  const std::vector<QImage> images = {solid(10, 10, Qt::red), solid(10, 10, Qt::green), solid(10, 10, Qt::blue)};
  show(images, 1);
  for (int bad : {-1, 3, 100}) view_->setActivateIndex(bad);
  EXPECT_EQ(shown(), images[1]);
  // A shorter list under a later index: "next" does nothing and "previous"
  // lands inside the new list.
  show(images, 2);
  // The index is still 2 while the list has one entry. Stepping back must report 0, not 2 - 1 = 1,
  // which would lie outside the list.
  view_->setImageList({solid(10, 10, Qt::yellow)});
  next()->click();
  EXPECT_EQ(spy.count(), 0);
  previous()->click();
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
  EXPECT_EQ(shown(), solid(10, 10, Qt::yellow));
}

TEST_F(ImageViewer, NewListLeavesThePictureShown) {
  show({solid(10, 10, Qt::red), solid(10, 10, Qt::green)}, 0);
  view_->setImageList({solid(10, 10, Qt::blue), solid(10, 10, Qt::yellow)});
  EXPECT_EQ(shown(), solid(10, 10, Qt::red));
  // The index stayed 0, so this moves to entry 1 of the new list; green here would mean the old
  // list was still in use.
  next()->click();
  EXPECT_EQ(shown(), solid(10, 10, Qt::yellow));
}

}  // namespace image_view_test
