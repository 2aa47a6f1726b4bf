// The delete icon of the target-coordinate-system list: drawn on non-empty
// rows only, a press on it names the row, and the pointer turns into a hand
// over it.
#include <gtest/gtest.h>

#include <QtCore/QMetaMethod>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QListWidget>

#include <memory>

#include "TestApplication.h"
#include "deskpanels/CRSItemDeleteDelegate.h"
#include "deskutils/ICore.h"
#include "ql_test/Screenshot.h"

namespace crs_delete_delegate_test {

// Drives the delegate on a real, shown list and checks what it paints, what it signals and which
// cursor it sets. The fixture's list has three rows with an empty text at row 1, so there is a
// blank row to compare with the filled ones. Painting is read back from a grab of the viewport.
// Mouse input bypasses the widget: optionFor builds the style option and send hands a made-up
// event straight to editorEvent. The cursor is application-wide state, so it must be gone once the
// list, and the delegate with it, is destroyed.
class CrsItemDeleteDelegate : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensureTestApplication(); }
  void SetUp() override {
    list_ = std::make_unique<QListWidget>();
    list_->addItems({QStringLiteral("WGS 84 / UTM zone 50N"), QString(), QStringLiteral("CGCS2000")});
    // The list is passed as parent and so owns the delegate; setItemDelegate itself takes no
    // ownership. Resetting list_ ends both, which the cursor test relies on.
    delegate_ = new CRSItemDeleteDelegate(list_.get());
    list_->setItemDelegate(delegate_);
    list_->resize(300, 120);
    list_->show();
  }
  QStyleOptionViewItem optionFor(int row) {
    QStyleOptionViewItem option;
    option.initFrom(list_->viewport());
    option.rect = list_->visualRect(list_->model()->index(row, 0));
    return option;
  }
  bool send(QEvent::Type type, int row, QPoint at) {
    QMouseEvent event(type, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    return delegate_->editorEvent(&event, list_->model(), optionFor(row), list_->model()->index(row, 0));
  }

  std::unique_ptr<QListWidget> list_;
  CRSItemDeleteDelegate* delegate_ = nullptr;
};

TEST_F(CrsItemDeleteDelegate, IconOnNonEmptyRowsOnly) {
  ASSERT_TRUE(QFileInfo::exists(KT::Core::ICore::resourceThemeImagePath(QStringLiteral("close.png"))));
  const QImage shot = list_->viewport()->grab().toImage();
  ql_test::saveScreenshot(shot, QStringLiteral("list-with-delete-icons"));
  auto inkIn = [&](int row) {
    const QRect icon = CRSItemDeleteDelegate::iconRect(list_->visualRect(list_->model()->index(row, 0)));
    // The background is sampled two pixels left of the icon at mid height, so the row text has to
    // end before that point.
    const QRgb background = shot.pixel(icon.left() - 2, icon.center().y());
    int differing = 0;
    for (int y = icon.top(); y <= icon.bottom(); ++y)
      for (int x = icon.left(); x <= icon.right(); ++x)
        if (shot.pixel(x, y) != background) ++differing;
    return differing;
  };
  EXPECT_GT(inkIn(0), 10);
  EXPECT_EQ(inkIn(1), 0);
  EXPECT_GT(inkIn(2), 10);
  const QRect row = list_->visualRect(list_->model()->index(0, 0));
  // For a row 300 wide starting at x 0, the icon covers x 278 to 293 and leaves 6 pixels to the
  // right edge.
  EXPECT_EQ(CRSItemDeleteDelegate::iconRect(row), QRect(row.left() + row.width() - 22, row.top() + 3, 16, 16));
}

TEST_F(CrsItemDeleteDelegate, PressOnTheIconNamesTheRowAndTheCursorFollows) {
  QList<int> deleted;
  QObject::connect(delegate_, &CRSItemDeleteDelegate::deleteItem, [&](const QModelIndex& i) { deleted << i.row(); });
  const QPoint onIcon = CRSItemDeleteDelegate::iconRect(optionFor(2).rect).center();
  const QPoint offIcon = optionFor(2).rect.topLeft() + QPoint(4, 4);

  struct Step {
    QEvent::Type type;
    int row;
    bool onTheIcon;
    QList<int> deletedAfter;
    Qt::CursorShape cursor;  // Qt::BitmapCursor: no override cursor
  };
  // The steps share one delegate and run in order. deletedAfter is the whole list so far, so an
  // unchanged {2} shows that a move deletes nothing.
  const Step steps[] = {
      {QEvent::MouseButtonPress, 1, true, {}, Qt::BitmapCursor},  // an empty row ignores it
      {QEvent::MouseButtonPress, 2, false, {}, Qt::ArrowCursor},
      {QEvent::MouseButtonPress, 2, true, {2}, Qt::ArrowCursor},
      {QEvent::MouseMove, 2, true, {2}, Qt::PointingHandCursor},
      {QEvent::MouseMove, 2, false, {2}, Qt::ArrowCursor},
      {QEvent::MouseMove, 2, true, {2}, Qt::PointingHandCursor},
  };
  for (const Step& s : steps) {
    QPoint at = s.onTheIcon ? onIcon : offIcon;
    // Row 1 is pressed on its own icon place, so it is the empty text and not the position that
    // makes the delegate ignore it.
    if (s.row == 1) at = CRSItemDeleteDelegate::iconRect(optionFor(1).rect).center();
    const bool handled = send(s.type, s.row, at);
    if (s.row == 1) EXPECT_FALSE(handled);
    EXPECT_EQ(deleted, s.deletedAfter);
    const QCursor* cursor = QGuiApplication::overrideCursor();
    if (s.cursor == Qt::BitmapCursor) {
      EXPECT_EQ(cursor, nullptr);
    } else {
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(cursor->shape(), s.cursor);
    }
  }
  // One override cursor at most: it goes with the delegate.
  list_.reset();
  // Override cursors form a stack. Had the moves pushed a new one each time, a leftover would
  // still show here.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(CrsItemDeleteDelegate, OneSignalOfItsOwn) {
  const QMetaObject& meta = CRSItemDeleteDelegate::staticMetaObject;
  // methodCount includes inherited methods and methodOffset is the first own one, so the
  // difference counts the class's own.
  ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 1);
  EXPECT_EQ(meta.method(meta.methodOffset()).methodSignature(), QByteArray("deleteItem(QModelIndex)"));
  EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
  EXPECT_NE(delegate_->qt_metacast("CRSItemDeleteDelegate"), nullptr);
  EXPECT_NE(delegate_->qt_metacast("QStyledItemDelegate"), nullptr);
}

}  // namespace crs_delete_delegate_test
