// The window: its form, close handling, the bar's range, the buttons during
// the installation and the painted frame.
#include "patchpilot/MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "PatchPilotTestSupport.h"
#include "ql_test/Screenshot.h"

using namespace patchpilot_test;

// The base fixture's SetUp creates the QApplication, which must exist before a test constructs its
// window, since Qt widgets cannot be built without one.
class MainWindowTest : public UpdaterTest {};

TEST_F(MainWindowTest, FormAsDesigned) {
  // Replaces the empty temporary folder set by the fixture, and does so before the window is
  // constructed. The fixture's TearDown resets it.
  patchpilot::setApplicationFolderForTesting(QCoreApplication::applicationDirPath());
  MainWindow window;
  EXPECT_EQ(window.objectName(), QStringLiteral("MainWindow"));
  // Equal minimum and maximum sizes fix the window at 384 by 198, which the pixel positions in the
  // painting test rely on.
  EXPECT_EQ(window.minimumSize(), QSize(384, 198));
  EXPECT_EQ(window.maximumSize(), QSize(384, 198));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("MainWindow"));
  EXPECT_EQ(window.getPatchId(), 0);
  struct Label {
    const char* name;
    const char* text;
    int height;
  };
  for (const Label& l : std::vector<Label>{{"label_name", "Version update", 22},
                                           {"label_normalname", "", 20},
                                           {"label_errorname", "", 17}}) {
    auto* label = window.findChild<QLabel*>(QString::fromLatin1(l.name));
    // findChild goes by object name and gives null when there is no match, so the test stops here
    // before the pointer is used.
    ASSERT_TRUE(label) << l.name;
    EXPECT_EQ(label->text(), QString::fromLatin1(l.text));
    EXPECT_EQ(label->maximumHeight(), l.height) << l.name;
  }
  auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progressBar"));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_TRUE(bar->isTextVisible());
  EXPECT_FALSE(bar->invertedAppearance());
  auto* cancel = window.findChild<QPushButton*>(QStringLiteral("pushButton"));
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
  auto* close = window.findChild<QToolButton*>(QStringLiteral("toolButton"));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->size(), QSize(16, 16));
  EXPECT_FALSE(close->icon().isNull());
  for (const char* name : {"verticalLayout_3", "horizontalLayout", "verticalLayout_2", "verticalLayout", "horizontalLayout_2"})
    EXPECT_TRUE(window.findChild<QLayout*>(QString::fromLatin1(name))) << name;
  EXPECT_EQ(window.findChild<QLayout*>(QStringLiteral("verticalLayout_3"))->spacing(), 16);
}

TEST_F(MainWindowTest, CloseIgnoredBarRangeAndButtonsDuringTheInstallation) {
  MainWindow window;
  window.show();
  QCloseEvent close;
  // sendEvent delivers at once, so the flag can be read on the next line. A QCloseEvent starts out
  // accepted; false means that the window refused it.
  QCoreApplication::sendEvent(&window, &close);
  EXPECT_FALSE(close.isAccepted());
  EXPECT_TRUE(window.isVisible());

  auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progressBar"));
  struct Step {
    int value;
    int shown;
  };
  // The steps share one bar, so their order matters. After 37, both -5 and 150 leave it at 37. The
  // limits 100 and 0 are taken, so the bar may also move back, and -1 then leaves it at 0.
  for (const Step& s : std::vector<Step>{{37, 37}, {-5, 37}, {150, 37}, {100, 100}, {0, 0}, {-1, 0}}) {
    // The slot is looked up by its name at run time, so a renamed slot still compiles and fails
    // only here. On the same thread the call is direct, and the bar can be read straight after.
    QMetaObject::invokeMethod(&window, "onDownLoadProgress", Q_ARG(int, s.value));
    EXPECT_EQ(bar->value(), s.shown) << s.value;
  }

  auto* cancel = window.findChild<QPushButton*>(QStringLiteral("pushButton"));
  auto* closeButton = window.findChild<QToolButton*>(QStringLiteral("toolButton"));
  // True marks the start of the installation and hides both ways out of the window; the false sent
  // below through the other slot brings them back.
  QMetaObject::invokeMethod(&window, "processInstallPackage", Q_ARG(bool, true));
  EXPECT_FALSE(cancel->isVisible());
  EXPECT_FALSE(closeButton->isVisible());
  QMetaObject::invokeMethod(&window, "processinstallFailed", Q_ARG(bool, false));
  EXPECT_TRUE(cancel->isVisible());
  EXPECT_TRUE(closeButton->isVisible());

  // The flag picks the label: true writes to the error label, false to the normal one. Both are
  // read after both calls, so the second message must leave the first in place.
  QMetaObject::invokeMethod(&window, "processMessage", Q_ARG(bool, true), Q_ARG(QString, QStringLiteral("bad")));
  QMetaObject::invokeMethod(&window, "processMessage", Q_ARG(bool, false), Q_ARG(QString, QStringLiteral("good")));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("label_errorname"))->text(), QStringLiteral("bad"));
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("label_normalname"))->text(), QStringLiteral("good"));
}

TEST_F(MainWindowTest, FramePaintedAroundTheDarkInterior) {
  patchpilot::setApplicationFolderForTesting(QCoreApplication::applicationDirPath());
  MainWindow window;
  window.show();
  // Lets the pending show and paint events run before the picture is taken.
  QCoreApplication::processEvents();
  const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The edge checks read up to column 383 and row 197, which a smaller image would not have.
  ASSERT_EQ(image.size(), QSize(384, 198));
  // These points lie close to the left and top edges, so the frame there may cover at most columns
  // 0 to 4 and rows 0 to 7.
  EXPECT_EQ(QColor(image.pixel(5, 100)), QColor(43, 43, 43));
  EXPECT_EQ(QColor(image.pixel(200, 8)), QColor(43, 43, 43));
  // The middle of each side, on the outermost pixel: 384 columns end at 383 and 198 rows at 197.
  const std::vector<QPoint> edges{{0, 99}, {383, 99}, {192, 0}, {192, 197}};
  for (const QPoint& p : edges) {
    const QColor c(image.pixel(p));
    // The frame must be lighter than the interior's 43 yet stay below 112. Only red and green are
    // compared for equality; blue is not looked at.
    EXPECT_GT(c.red(), 43) << p.x() << "," << p.y();
    EXPECT_LT(c.red(), 112) << p.x() << "," << p.y();
    EXPECT_EQ(c.red(), c.green());
  }
  ql_test::saveScreenshot(image);
}
