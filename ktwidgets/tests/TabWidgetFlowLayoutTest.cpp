/*
 * Checks a tab bar that paints coloured dots, the tab widget that carries it, and a layout that
 * breaks its items into rows. The bar is judged by its pixels: it is sized, grabbed as an image
 * and sampled where a tab's dot sits. The layout is judged by positions and heights worked out by
 * hand, and by counting item destructions to follow ownership. The two table-driven tests build a
 * fresh bar or parent widget for each case, so no state passes between cases.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QProxyStyle>
#include <QSpacerItem>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/FlowLayout.h"
#include "ktwidgets/QCustomTabWidget.h"
#include "ql_test/Screenshot.h"

namespace tabflow_test {

using KT::Widgets::FlowLayout;
using KT::Widgets::QCustomTabBar;

QImage grabbed(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Samples 7 pixels in from the tab's left edge on its middle row: a tab at left 0 with rows 0 to
// 29 is read at (7, 14). The image must be a grab of the same bar at its present size.
QColor dotColour(const QImage& image, const QCustomTabBar& bar, int index) {
  const QRect tab = bar.tabRect(index);
  return image.pixelColor(tab.left() + 7, tab.center().y());
}

// A three-tab bar on the left side, where the transposed hints lay the tabs
// out wide and short.
struct TabBarOnTheLeft {
  TabBarOnTheLeft() {
    bar.setShape(QTabBar::RoundedWest);
    bar.addTab(QStringLiteral("Alpha"));
    bar.addTab(QStringLiteral("Beta"));
    bar.addTab(QStringLiteral("Gamma"));
  }
  // Call this after the tabs have been changed, because the hint depends on their number and text.
  void layOut() { bar.resize(bar.sizeHint()); }
  QCustomTabBar bar;
};

// An item that counts its destruction.
class CountedItem : public QSpacerItem {
 public:
  // The counter is borrowed, so it must outlive the item and whatever layout owns it.
  CountedItem(int* deleted, int w = 10, int h = 10)
      : QSpacerItem(w, h, QSizePolicy::Fixed, QSizePolicy::Fixed), deleted_(deleted) {}
  ~CountedItem() override { ++*deleted_; }

 private:
  int* deleted_;
};

// A style whose layout spacings are unlike any default.
class WideSpacingStyle : public QProxyStyle {
 public:
  // The two values also differ from each other, so mixing up the horizontal and vertical metric
  // would show.
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_LayoutHorizontalSpacing)
      return 17;
    if (metric == PM_LayoutVerticalSpacing)
      return 9;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// A parent with fixed-size children in a flow layout of margin 0.
struct FlowedWidgets {
  // Passing &parent to the layout works because parent is declared before layout and so is built
  // first. The parent owns the layout and the children; the pointers kept here only observe them.
  FlowedWidgets(const std::vector<QSize>& sizes, int spacing)
      : layout(new FlowLayout(&parent, 0, spacing, spacing)) {
    for (const QSize& size : sizes) {
      auto* child = new QWidget(&parent);
      child->setFixedSize(size);
      layout->addWidget(child);
      children.push_back(child);
    }
  }
  void place(int width) { layout->setGeometry(QRect(0, 0, width, layout->heightForWidth(width))); }
  QWidget parent;
  FlowLayout* layout;
  std::vector<QWidget*> children;
};

}  // namespace tabflow_test

// Colours belong to positions, not to tabs: removing, inserting or moving a tab leaves the stored
// colours where they were. A position with no stored colour is painted green.
TEST(QCustomTabBarTest, DotColoursStayWithPositions) {
  using tabflow_test::dotColour;
  ktwidgets_test::application();
  const QColor green(0, 255, 0);
  const QColor red(255, 0, 0);
  const QColor blue(0, 0, 255);
  struct Case {
    const char* name;
    std::function<void(KT::Widgets::QCustomTabBar&)> change;
    std::vector<QColor> dots;    // painted dot per tab
    std::vector<QColor> stored;  // getCircleColor per tab; invalid: none stored
  };
  // In the removal case Beta slides to index 0 and turns red, and Gamma at index 1 turns blue. In
  // the insertion case the new Delta takes over red, and Alpha, now at index 1, falls back to
  // green. In the move case Gamma lands at index 0, yet blue stays at index 2, where Beta now
  // sits.
  const std::vector<Case> cases = {
      {"none stored", [](KT::Widgets::QCustomTabBar&) {}, {green, green, green}, {QColor(), QColor(), QColor()}},
      {"last of two kept",
       [&](KT::Widgets::QCustomTabBar& bar) {
         bar.setTabColor(1, red);
         bar.setTabColor(1, blue);
       },
       {green, blue, green},
       {QColor(), blue, QColor()}},
      {"removed tab",
       [&](KT::Widgets::QCustomTabBar& bar) {
         bar.setTabColor(0, red);
         bar.setTabColor(1, blue);
         bar.removeTab(0);
       },
       {red, blue},
       {red, blue}},
      {"inserted tab",
       [&](KT::Widgets::QCustomTabBar& bar) {
         bar.setTabColor(0, red);
         bar.insertTab(0, QStringLiteral("Delta"));
       },
       {red, green, green, green},
       {red, QColor(), QColor(), QColor()}},
      {"moved tab",
       [&](KT::Widgets::QCustomTabBar& bar) {
         bar.setTabColor(2, blue);
         bar.moveTab(2, 0);
       },
       {green, green, blue},
       {QColor(), QColor(), blue}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tabflow_test::TabBarOnTheLeft tabs;
    c.change(tabs.bar);
    tabs.layOut();
    const QImage image = tabflow_test::grabbed(tabs.bar);
    ASSERT_EQ(tabs.bar.count(), static_cast<int>(c.dots.size()));
    for (int i = 0; i < tabs.bar.count(); ++i) {
      EXPECT_EQ(dotColour(image, tabs.bar, i), c.dots[i]) << "tab " << i;
      EXPECT_EQ(tabs.bar.getCircleColor(i), c.stored[i]) << "tab " << i;
      EXPECT_EQ(tabs.bar.getCircleColor(i).isValid(), c.stored[i].isValid()) << "tab " << i;
    }
    ql_test::saveScreenshot(image, QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
  }
}

TEST(QCustomTabBarTest, SizeHintIsThePlainBarsTransposed) {
  ktwidgets_test::application();
  const QString sheet = QStringLiteral("QTabBar::tab { width: 120px; height: 30px; margin: 0; padding: 0; border: none; }");
  QTabBar plain;
  KT::Widgets::QCustomTabBar custom;
  // The cast gives both elements the type QTabBar*, without which the braced list has no single
  // type to deduce. Tabs that do not expand keep their hinted size, and polishing applies the
  // sheet before tabRect is read.
  for (QTabBar* bar : {&plain, static_cast<QTabBar*>(&custom)}) {
    bar->setStyleSheet(sheet);
    bar->setExpanding(false);
    bar->addTab(QStringLiteral("Page"));
    bar->ensurePolished();
  }
  // Shows first that the sheet took effect; otherwise the swapped size below would prove little.
  ASSERT_EQ(plain.tabRect(0).size(), QSize(120, 30));
  EXPECT_EQ(custom.tabRect(0).size(), QSize(30, 120));

  // Without a sheet, for text of any length.
  QTabBar plainText;
  KT::Widgets::QCustomTabBar customText;
  plainText.setExpanding(false);
  customText.setExpanding(false);
  plainText.addTab(QStringLiteral("A rather long page title"));
  customText.addTab(QStringLiteral("A rather long page title"));
  EXPECT_EQ(customText.tabRect(0).size(), plainText.tabRect(0).size().transposed());
}

TEST(QCustomTabBarTest, PaintsTheBarGreyAndTheTextWhite) {
  ktwidgets_test::application();
  tabflow_test::TabBarOnTheLeft tabs;
  tabs.layOut();
  const QImage image = tabflow_test::grabbed(tabs.bar);
  ql_test::saveScreenshot(image);
  // The text band of each tab: right of the dot, around the middle line.
  for (int i = 0; i < tabs.bar.count(); ++i) {
    const QRect tab = tabs.bar.tabRect(i);
    int white = 0;
    int coloured = 0;
    // The band is 13 rows high and starts 15 pixels in, clear of the spot at 7 where the dot is
    // sampled.
    for (int y = tab.center().y() - 6; y <= tab.center().y() + 6; ++y) {
      for (int x = tab.left() + 15; x < tab.right() - 2; ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.red() >= 250 && pixel.green() >= 250 && pixel.blue() >= 250)
          ++white;
        // Greys and white have equal channels, so a gap above 24 marks a real tint. Pure green,
        // for one, has a gap of 255.
        if (qAbs(pixel.red() - pixel.green()) > 24 || qAbs(pixel.green() - pixel.blue()) > 24)
          ++coloured;
      }
    }
    EXPECT_GT(white, 10) << "tab " << i;
    EXPECT_EQ(coloured, 0) << "tab " << i;
  }
  // Beyond the last tab the bar is filled with its grey.
  const QRect last = tabs.bar.tabRect(tabs.bar.count() - 1);
  // The bar was sized to its hint, so there may be no room after the last tab. With that tab's
  // bottom at 89, an image 92 high is checked at row 91, while one 91 high is skipped.
  if (last.bottom() + 2 < image.height())
    EXPECT_EQ(image.pixelColor(last.center().x(), image.height() - 1), QColor(0x36, 0x36, 0x36));
}

TEST(QCustomTabWidgetTest, InstallsItsBar) {
  ktwidgets_test::application();
  KT::Widgets::QCustomTabWidget widget;
  KT::Widgets::QCustomTabBar* bar = widget.getCustomTabBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(widget.tabBar(), bar);
  EXPECT_EQ(bar->parentWidget(), &widget);
  widget.setTabPosition(QTabWidget::West);
  widget.addTab(new QWidget, QStringLiteral("Valid"));
  widget.addTab(new QWidget, QStringLiteral("Invalid"));
  bar->setTabColor(1, QColor(255, 0, 0));
  EXPECT_EQ(bar->count(), 2);
  widget.resize(360, 200);
  widget.show();
  // Showing and resizing can post further events, so several rounds let the layout settle before
  // pixels are read.
  for (int round = 0; round < 20; ++round)
    QApplication::processEvents();
  EXPECT_EQ(tabflow_test::dotColour(tabflow_test::grabbed(*bar), *bar, 1), QColor(255, 0, 0));
  EXPECT_EQ(tabflow_test::dotColour(tabflow_test::grabbed(*bar), *bar, 0), QColor(0, 255, 0));
  ql_test::saveScreenshot(tabflow_test::grabbed(widget));
}

TEST(FlowLayoutTest, PlacesItemsInRows) {
  ktwidgets_test::application();
  struct Case {
    const char* name;
    std::vector<QSize> sizes;
    int width;
    std::vector<QPoint> expected;
    int height;
  };
  const QSize item(100, 30);
  // With a spacing of 12, the second item of the first case starts at 100 + 12 = 112 and the third
  // wraps to 30 + 12 = 42, for a height of 42 + 30 = 72. An item wider than the row gets a row to
  // itself, with no empty row before it when it comes first.
  const std::vector<Case> cases = {
      {"three in 230", {item, item, item}, 230, {{0, 0}, {112, 0}, {0, 42}}, 72},
      // The break compares x + w with the last column (QRect::right): the
      // second item ends at 212, which passes column 211 but not 212.
      {"just too narrow", {item, item}, 212, {{0, 0}, {0, 42}}, 72},
      {"just wide enough", {item, item}, 213, {{0, 0}, {112, 0}}, 30},
      {"first wider than the row", {QSize(300, 20), item}, 230, {{0, 0}, {0, 32}}, 62},
      {"wide one later", {item, QSize(300, 20), item}, 230, {{0, 0}, {0, 42}, {0, 74}}, 104},
      {"row height is the tallest", {QSize(50, 10), QSize(50, 40), QSize(200, 5)}, 150, {{0, 0}, {62, 0}, {0, 52}}, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tabflow_test::FlowedWidgets flow(c.sizes, 12);
    EXPECT_EQ(flow.layout->heightForWidth(c.width), c.height);
    flow.place(c.width);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(flow.children[i]->pos(), c.expected[i]) << "item " << i;
      EXPECT_EQ(flow.children[i]->size(), c.sizes[i]) << "item " << i;
    }
  }
}

TEST(FlowLayoutTest, MarginsCountAndNothingExpands) {
  ktwidgets_test::application();
  // With no items the height is the two margins, 7 + 7 = 14; spacing adds nothing.
  KT::Widgets::FlowLayout empty(7, 3, 3);
  EXPECT_EQ(empty.heightForWidth(100), 14);
  EXPECT_TRUE(empty.hasHeightForWidth());
  EXPECT_EQ(empty.expandingDirections(), Qt::Orientations());

  QWidget parent;
  auto* layout = new KT::Widgets::FlowLayout(&parent, 5, 4, 6);
  EXPECT_EQ(parent.layout(), layout);
  EXPECT_EQ(layout->contentsMargins(), QMargins(5, 5, 5, 5));
  auto* a = new QWidget;
  a->setMinimumSize(40, 10);
  auto* b = new QWidget;
  b->setMinimumSize(20, 30);
  layout->addWidget(a);
  layout->addWidget(b);
  // Width and height come from different items: the widest (40) and the tallest (30), plus 5 on
  // each side, give 50 by 40.
  EXPECT_EQ(layout->minimumSize(), QSize(50, 40));
  EXPECT_EQ(layout->sizeHint(), layout->minimumSize());
  // The margins shrink the rectangle and the bottom one is added back.
  layout->setGeometry(QRect(0, 0, 200, 100));
  EXPECT_EQ(a->geometry(), QRect(5, 5, 40, 10));
  // The left margin, the first widget's width and the horizontal spacing add up to 5 + 40 + 4 =
  // 49.
  EXPECT_EQ(b->geometry(), QRect(49, 5, 20, 30));
  EXPECT_EQ(layout->heightForWidth(200), 40);
}

TEST(FlowLayoutTest, OutOfRangeIndexesGiveNullAndChangeNothing) {
  ktwidgets_test::application();
  // Declared before the layout so that it is still alive when the layout destroys the item left in
  // it.
  int deleted = 0;
  KT::Widgets::FlowLayout layout(0, 0, 0);
  auto* first = new tabflow_test::CountedItem(&deleted);
  auto* second = new tabflow_test::CountedItem(&deleted);
  layout.addItem(first);
  layout.addItem(second);
  for (int index : {-1, 2, 100}) {
    EXPECT_EQ(layout.itemAt(index), nullptr) << index;
    EXPECT_EQ(layout.takeAt(index), nullptr) << index;
  }
  EXPECT_EQ(layout.count(), 2);
  EXPECT_EQ(layout.itemAt(0), first);
  EXPECT_EQ(layout.itemAt(1), second);
  // takeAt hands the item over, so the test has to delete it, and the next item moves down to
  // index 0.
  QLayoutItem* taken = layout.takeAt(0);
  EXPECT_EQ(taken, first);
  EXPECT_EQ(layout.count(), 1);
  EXPECT_EQ(layout.itemAt(0), second);
  delete taken;
  EXPECT_EQ(deleted, 1);
}

TEST(FlowLayoutTest, DestructorDeletesTheItemsItHolds) {
  int deleted = 0;
  auto layout = std::make_unique<KT::Widgets::FlowLayout>(0, 0, 0);
  for (int i = 0; i < 3; ++i)
    layout->addItem(new tabflow_test::CountedItem(&deleted));
  // The layout must forget a taken item, or reset() would delete it again. The two items left then
  // bring the count to 1 + 2 = 3.
  delete layout->takeAt(1);
  EXPECT_EQ(deleted, 1);
  layout.reset();
  EXPECT_EQ(deleted, 3);
}

TEST(FlowLayoutTest, NegativeSpacingTakesTheParentsMetrics) {
  ktwidgets_test::application();
  // setStyle does not take ownership, so the style is declared first and outlives the parent that
  // uses it.
  tabflow_test::WideSpacingStyle style;
  tabflow_test::FlowedWidgets flow({QSize(100, 30), QSize(100, 30), QSize(100, 30)}, -1);
  flow.parent.setStyle(&style);
  EXPECT_EQ(flow.layout->horizontalSpacing(), 17);
  EXPECT_EQ(flow.layout->verticalSpacing(), 9);
  flow.place(230);
  // The second item starts at 100 + 17 and ends at 217, inside 230. The third would start at 234,
  // so it wraps to 30 + 9 = 39.
  EXPECT_EQ(flow.children[1]->pos(), QPoint(117, 0));
  EXPECT_EQ(flow.children[2]->pos(), QPoint(0, 39));

  // Inside a parent layout the spacing is that layout's; without a parent
  // there is none.
  KT::Widgets::FlowLayout outer(0, 5, 5);
  // The 8 differs from the 5 given to the constructor, so the check shows that the inner layout
  // follows the outer one's present spacing.
  outer.setSpacing(8);
  auto* inner = new KT::Widgets::FlowLayout(0, -1, -1);
  outer.addItem(inner);
  inner->setParent(&outer);
  EXPECT_EQ(inner->horizontalSpacing(), 8);
  KT::Widgets::FlowLayout orphan(0, -1, -1);
  EXPECT_EQ(orphan.horizontalSpacing(), -1);
  EXPECT_EQ(orphan.verticalSpacing(), -1);
}
