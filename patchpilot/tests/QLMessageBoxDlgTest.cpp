// The completion box: its form, both buttons rejecting, missing icons and a
// long text that wraps.
#include "patchpilot/QLMessageBoxDlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include "PatchPilotTestSupport.h"
#include "ql_test/Screenshot.h"

using namespace patchpilot_test;

// These tests build the completion box and inspect it from outside, finding its widgets by object
// name and reading their properties. One test checks the form with the theme pictures present, one
// clicks each button in a box of its own, and one checks the box without pictures and with a long
// text. A box is shown, and pending events are run, before a picture of it is taken. The fixture
// adds nothing to UpdaterTest.
class QLMessageBoxDlgTest : public UpdaterTest {};

TEST_F(QLMessageBoxDlgTest, FormAsDesigned) {
  // The theme pictures lie beside the test executable.
  patchpilot::setApplicationFolderForTesting(QCoreApplication::applicationDirPath());
  // The icon checks below run before show(), so the application folder has to be set by now.
  QLMessageBoxDlg box;
  EXPECT_EQ(box.objectName(), QStringLiteral("QLMessageBoxDlg"));
  EXPECT_EQ(box.minimumSize(), QSize(384, 166));
  EXPECT_EQ(box.maximumSize(), QSize(384, 166));
  EXPECT_TRUE(box.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(box.windowFlags().testFlag(Qt::Window));
  EXPECT_EQ(box.windowTitle(), QStringLiteral("QLMessageBoxDlg"));
  struct Text {
    const char* name;
    const char* text;
  };
  for (const Text& t : std::vector<Text>{{"label", "Tip"}, {"label_2", "The installation is complete!"}}) {
    auto* label = box.findChild<QLabel*>(QString::fromLatin1(t.name));
    // The assertion leaves the test on a missing child, so the next line never dereferences null.
    ASSERT_TRUE(label) << t.name;
    EXPECT_EQ(label->text(), QString::fromLatin1(t.text));
  }
  EXPECT_TRUE(box.findChild<QLabel*>(QStringLiteral("label_2"))->wordWrap());
  auto* ok = box.findChild<QPushButton*>(QStringLiteral("pushButton_ok"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text(), QStringLiteral("OK"));
  for (const char* name : {"toolButton_icon", "toolButton_close"}) {
    auto* button = box.findChild<QToolButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button) << name;
    EXPECT_EQ(button->size(), QSize(16, 16));
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_FALSE(button->icon().isNull()) << name;
  }
  for (const char* name : {"verticalLayout", "horizontalLayout", "horizontalLayout_2"})
    EXPECT_TRUE(box.findChild<QLayout*>(QString::fromLatin1(name))) << name;
  box.show();
  // Lets the pending show and layout events run, so that the grab holds the finished form.
  QCoreApplication::processEvents();
  ql_test::saveScreenshot(box.grab().toImage());
}

// A fresh box for each button keeps the signal counts and the result separate.
TEST_F(QLMessageBoxDlgTest, OkAndCloseBothReject) {
  for (const char* name : {"pushButton_ok", "toolButton_close"}) {
    QLMessageBoxDlg box;
    box.show();
    // click() emits synchronously, so both spies must be attached before it.
    QSignalSpy rejected(&box, &QDialog::rejected);
    QSignalSpy accepted(&box, &QDialog::accepted);
    auto* button = box.findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_TRUE(button);
    button->click();
    EXPECT_EQ(rejected.count(), 1) << name;
    EXPECT_EQ(accepted.count(), 0) << name;
    // Rejected is 0, which is also a dialog's initial result, so the signal count above is the
    // stronger check.
    EXPECT_EQ(box.result(), QDialog::Rejected);
    EXPECT_FALSE(box.isVisible());
  }
}

TEST_F(QLMessageBoxDlgTest, MissingIconsLeaveBlanksAndLongTextWraps) {
  // The fixture's application folder holds no theme pictures.
  QLMessageBoxDlg box;
  // An icon made from a missing file need not be null itself, so the test asks for a rendered
  // pixmap instead.
  for (const char* name : {"toolButton_icon", "toolButton_close"})
    EXPECT_TRUE(box.findChild<QToolButton*>(QString::fromLatin1(name))->icon().pixmap(16, 16).isNull()) << name;
  auto* label = box.findChild<QLabel*>(QStringLiteral("label_2"));
  // Six copies of the 30-character sentence give 180 characters.
  label->setText(QStringLiteral("The installation is complete! ").repeated(6));
  box.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(box.size(), QSize(384, 166));
  EXPECT_LE(label->width(), 384 - 48);
  // Heights are whole pixels: with a line height of 15 the label must exceed 29, which means at
  // least two full lines.
  EXPECT_GT(label->height(), label->fontMetrics().height() * 2 - 1);
  ql_test::saveScreenshot(box.grab().toImage());
}
