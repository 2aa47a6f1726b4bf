/*
 * Pins down the value rules, signals, mouse handling and painting of a slider with two handles. A
 * table of cases drives fresh sliders through the setters or synthetic mouse events and compares
 * the values and the signals in order. Two further tests count paint events around a range change
 * and compare single pixels of a rendered slider. Handle positions are refreshed by a paint or by
 * updatePos, so the drag cases do one of these before they press.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <cmath>
#include <functional>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/OrvikDoubleSlider.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "ql_test/Screenshot.h"

namespace doubleslider_test {

using KT::Widgets::OrvikDoubleSlider;

// One emitted signal: 'L' lower, 'U' upper.
struct Emitted {
  char which;
  double value;
  // The comparison is exact, so an expected value such as 54.45 must be the very double the slider
  // computes.
  bool operator==(const Emitted& other) const { return which == other.which && value == other.value; }
};

// Lets GoogleTest print readable entries when two signal lists differ.
std::ostream& operator<<(std::ostream& out, const Emitted& e) { return out << e.which << ' ' << e.value; }

// Sends the event straight to the widget and returns after it is handled, so results can be
// checked at once. Points outside the widget, such as y -1, arrive unchanged.
void mouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent event(type, at, widget.mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

void press(QWidget& widget, QPoint at) { mouse(widget, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
// As in real Qt input, a move names no button of its own and reports the held one; a release does
// the reverse.
void drag(QWidget& widget, QPoint at) { mouse(widget, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
void release(QWidget& widget, QPoint at) {
  mouse(widget, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      ++paints;
    // Returning false passes the event on, so the widget still paints.
    return false;
  }
  int paints = 0;
};

// Delivers posted events and repaints, a bounded number of rounds.
void settle() {
  for (int round = 0; round < 20; ++round)
    QApplication::processEvents();
}

}  // namespace doubleslider_test

TEST(OrvikDoubleSliderTest, ValuesSignalsAndDrags) {
  using doubleslider_test::Emitted;
  using KT::Widgets::OrvikDoubleSlider;
  ktwidgets_test::application();
  using Step = std::function<void(OrvikDoubleSlider&)>;
  const int mid = 15;  // the middle line of a 30-pixel-high slider
  struct Case {
    const char* name;
    // The recorder is connected after this step, which keeps its signals out of the list.
    Step setUp;  // not recorded
    Step act;
    double lower;
    double upper;
    std::vector<Emitted> emitted;
  };
  const Step nothing = [](OrvikDoubleSlider&) {};
  // The handle positions follow the values at a paint.
  const Step fullSpanPainted = [](OrvikDoubleSlider& s) {
    s.setSpan(0, 99);
    s.grab();
  };
  // The slider is 110 wide and its track runs from x 5 to 105, so a value v of the range 0 to 99
  // sits at v / 99 * 100 + 5. Dragging to x 60 gives (60 - 5) / 100 * 99 = 54.45. The value
  // setters clamp on one side: setLowerValue at the minimum, setUpperValue at the maximum. The
  // reported lower and upper are the two stored values in order, and a single setter emits one
  // signal, named after the side its value lands on.
  const std::vector<Case> cases = {
      {"new slider", nothing, nothing, 0, 0, {}},
      {"lower raised to the minimum", nothing, [](OrvikDoubleSlider& s) { s.setLowerValue(-5); }, 0, 0, {{'L', 0}}},
      {"lower not lowered to the maximum", nothing, [](OrvikDoubleSlider& s) { s.setLowerValue(200); }, 0, 200, {{'U', 200}}},
      {"lower passes upper",
       [](OrvikDoubleSlider& s) {
         // With 10 and 20 stored, setting the first to 30 leaves 20 as the lower value. That
         // change of the lower side emits nothing; the one signal is for the 30.
         s.setLowerValue(10);
         s.setUpperValue(20);
       },
       [](OrvikDoubleSlider& s) { s.setLowerValue(30); },
       20,
       30,
       {{'U', 30}}},
      {"upper lowered to the maximum", nothing, [](OrvikDoubleSlider& s) { s.setUpperValue(150); }, 0, 99, {{'U', 99}}},
      {"upper not raised to the minimum", nothing, [](OrvikDoubleSlider& s) { s.setUpperValue(-20); }, -20, 0, {{'L', -20}}},
      {"span unordered and unclamped", nothing, [](OrvikDoubleSlider& s) { s.setSpan(140, -10); }, -10, 140, {{'L', -10}, {'U', 140}}},
      {"span 40 10", nothing, [](OrvikDoubleSlider& s) { s.setSpan(40, 10); }, 10, 40, {{'L', 10}, {'U', 40}}},
      {"range only", nothing, [](OrvikDoubleSlider& s) { s.setQxtSpanRange(10, 20); }, 0, 0, {}},
      {"drag the first handle", fullSpanPainted, [&](OrvikDoubleSlider& s) {
         doubleslider_test::press(s, {7, mid});
         doubleslider_test::drag(s, {60, mid});
       },
       54.45,
       99,
       {{'L', 54.45}}},
      {"drag the second handle past the first", fullSpanPainted, [&](OrvikDoubleSlider& s) {
         // The second handle sits at x 105, so this press is 2 pixels beside it and 5 below the
         // middle, which still grabs it. At 6 pixels from the middle, as in the next case, the
         // press misses.
         doubleslider_test::press(s, {103, mid + 5});
         doubleslider_test::drag(s, {5, 0});
       },
       0,
       0,
       {{'U', 0}}},
      {"press 6 above the middle", fullSpanPainted, [&](OrvikDoubleSlider& s) {
         doubleslider_test::press(s, {7, mid - 6});
         doubleslider_test::drag(s, {60, mid});
       },
       0,
       99,
       {}},
      {"press between the handles", fullSpanPainted, [&](OrvikDoubleSlider& s) {
         doubleslider_test::press(s, {50, mid});
         doubleslider_test::drag(s, {60, mid});
       },
       0,
       99,
       {}},
      {"moves outside the track", fullSpanPainted, [&](OrvikDoubleSlider& s) {
         // Each move breaks one limit by a pixel: x below 5, x above 105, y below the slider and y
         // above it. None of them may change a value.
         doubleslider_test::press(s, {7, mid});
         doubleslider_test::drag(s, {4, mid});
         doubleslider_test::drag(s, {106, mid});
         doubleslider_test::drag(s, {60, 31});
         doubleslider_test::drag(s, {60, -1});
       },
       0,
       99,
       {}},
      {"release ends the drag", fullSpanPainted, [&](OrvikDoubleSlider& s) {
         doubleslider_test::press(s, {7, mid});
         doubleslider_test::release(s, {7, mid});
         doubleslider_test::drag(s, {60, mid});
       },
       0,
       99,
       {}},
      {"the first handle wins a tie", [](OrvikDoubleSlider& s) {
         s.setSpan(50, 50);
         s.updatePos(); }, [&](OrvikDoubleSlider& s) {
         const double x = 50.0 / 99.0 * 100.0 + 5.0;  // 55.5
         // The cast cuts 55.5 to 55, still close enough to grab a handle. Dragging to x 30 gives
         // (30 - 5) / 100 * 99 = 24.75.
         doubleslider_test::press(s, {static_cast<int>(x), mid});
         doubleslider_test::drag(s, {30, mid});
         // Only the first value follows setLowerValue: 50 / 50 if the first
         // handle was dragged, 24.75 / 50 if the second.
         s.setLowerValue(50); }, 50, 50, {{'L', 24.75}, {'L', 50}}},
      // Where the formulas would divide by zero the handles sit at x 5 and
      // drags change nothing.
      {"empty range", [](OrvikDoubleSlider& s) {
         s.setQxtSpanRange(5, 5);
         s.setSpan(3, 8);
         s.grab(); }, [&](OrvikDoubleSlider& s) {
         doubleslider_test::press(s, {5, mid});
         doubleslider_test::drag(s, {60, mid}); }, 3, 8, {}},
      {"no track length", [](OrvikDoubleSlider& s) {
         // A width of 10 minus 5 at each end leaves a track of length 0.
         s.resize(10, 30);
         s.grab(); }, [&](OrvikDoubleSlider& s) {
         doubleslider_test::press(s, {5, mid});
         doubleslider_test::drag(s, {5, mid}); }, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh slider for each case keeps values and drag state from leaking into the next one.
    OrvikDoubleSlider slider;
    slider.resize(110, 30);
    c.setUp(slider);
    std::vector<Emitted> emitted;
    QObject::connect(&slider, &OrvikDoubleSlider::lowerValueChanged, [&](double v) { emitted.push_back({'L', v}); });
    QObject::connect(&slider, &OrvikDoubleSlider::upperValueChanged, [&](double v) { emitted.push_back({'U', v}); });
    c.act(slider);
    EXPECT_DOUBLE_EQ(slider.lowerValue(), c.lower);
    EXPECT_DOUBLE_EQ(slider.upperValue(), c.upper);
    EXPECT_EQ(emitted, c.emitted);
    for (const Emitted& e : emitted)
      EXPECT_TRUE(std::isfinite(e.value));
    // A paint after the act stores and emits nothing either.
    slider.grab();
    EXPECT_TRUE(std::isfinite(slider.lowerValue()) && std::isfinite(slider.upperValue()));
  }
}

TEST(OrvikDoubleSliderTest, SettingTheRangeAloneRequestsNoRepaint) {
  ktwidgets_test::application();
  KT::Widgets::OrvikDoubleSlider slider;
  doubleslider_test::PaintCounter counter;
  slider.installEventFilter(&counter);
  slider.resize(110, 30);
  slider.show();
  doubleslider_test::settle();
  // Without a first paint the equality check further down would pass for the wrong reason.
  ASSERT_GT(counter.paints, 0);
  const int painted = counter.paints;
  int emitted = 0;
  QObject::connect(&slider, &KT::Widgets::OrvikDoubleSlider::lowerValueChanged, [&] { ++emitted; });
  QObject::connect(&slider, &KT::Widgets::OrvikDoubleSlider::upperValueChanged, [&] { ++emitted; });
  // The values 0 and 0 now lie outside the range, yet they are neither clamped nor announced.
  slider.setQxtSpanRange(10, 50);
  doubleslider_test::settle();
  EXPECT_EQ(counter.paints, painted);
  EXPECT_EQ(emitted, 0);
  // A value setter does repaint.
  slider.setLowerValue(20);
  doubleslider_test::settle();
  EXPECT_GT(counter.paints, painted);
}

TEST(OrvikDoubleSliderTest, PaintsTheBarTrackAndHandles) {
  ktwidgets_test::application();
  // The theme has to be set before its path is read, so that the expected picture and the painted
  // one come from the same folder.
  KT::Widgets::OrvikStyleManager::instance()->shiftStyle(KT::Widgets::OrvikStyleManager::BlackStyle);
  const QImage handle =
      QImage(KT::Widgets::OrvikStyleManager::instance()->currentThemePath() + QStringLiteral("qssimage/movebutton.png"))
          .convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(handle.isNull());
  KT::Widgets::OrvikDoubleSlider slider;
  slider.resize(110, 30);
  // Given in reverse order, so the bar must be drawn between the sorted values.
  slider.setSpan(80, 20);
  const QImage image = slider.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ql_test::saveScreenshot(image);
  // Positions 25.2 and 85.8: the bar is (25, 13) wide 60 and high 4, its
  // last column 84 and its centre row 14.
  const QColor amber(255, 200, 4);
  const QColor grey(130, 130, 130);
  // These columns lie between the two handle pictures, where the bar is uncovered.
  for (int x : {40, 55, 70})
    EXPECT_EQ(image.pixelColor(x, 14), amber) << x;
  for (int x : {0, 10, 95, 109})
    EXPECT_EQ(image.pixelColor(x, 14), grey) << x;
  // Rows 8 and 19 lie above and below the bar's rows 13 to 16.
  EXPECT_NE(image.pixelColor(55, 8), amber);
  EXPECT_NE(image.pixelColor(55, 19), amber);
  // The picture at (bar left - 5, centre - 5) and (bar right - 8, centre - 5),
  // where it is opaque.
  for (const QPoint corner : {QPoint(20, 9), QPoint(76, 9)}) {
    int compared = 0;
    for (int y = 0; y < handle.height(); ++y) {
      for (int x = 0; x < handle.width(); ++x) {
        // Pixels that are not fully opaque are blended with what lies beneath and would not match
        // the picture.
        if (qAlpha(handle.pixel(x, y)) != 255)
          continue;
        ++compared;
        EXPECT_EQ(image.pixel(corner + QPoint(x, y)), handle.pixel(x, y)) << x << "," << y;
      }
    }
    // Guards against a picture without opaque pixels, which would make the loop check nothing.
    EXPECT_GT(compared, 0);
  }
}
