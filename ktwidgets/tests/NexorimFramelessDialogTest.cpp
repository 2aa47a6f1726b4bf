/*
 * Checks the frameless dialogs' window flags, button slots, content layout, look, translation
 * contexts and slot order. Tests that need a running dialog hand execWith an action that clicks or
 * types inside the modal loop, then read the counters of a subclass and the dialog's result. The
 * others inspect the widgets directly, several of them against tables of expected values. The
 * fixture makes the application before its tests and resets the process-wide title height after
 * them; the meta-object test uses neither.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFormLayout>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QToolButton>
#include <QTranslator>
#include <QtTest/QTest>
#include <functional>
#include <string>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "ModalRun.h"
#include "ktwidgets/FramelessDialog.h"
#include "ktwidgets/FramelessHelper.h"
#include "ktwidgets/NexorimFramelessDialog.h"
#include "ktwidgets/TitleBar.h"
#include "ql_test/Screenshot.h"

namespace {

using KT::Widgets::FramelessDialog;
using KT::Widgets::FramelessHelper;
using KT::Widgets::NexorimFramelessDialog;
using KT::Widgets::TitleBar;

// Counts the button slots; Cancel is refused (the dialog stays open).
class NfdRefusingDialog : public NexorimFramelessDialog {
 public:
  int okCalls = 0;
  int cancelCalls = 0;
  int applyCalls = 0;
  void slotUIButtonOk() override {
    // Counted first, then passed to the base, which accepts the dialog and so ends the modal loop.
    ++okCalls;
    NexorimFramelessDialog::slotUIButtonOk();
  }
  // Leaving out the base call lets a test cancel several times in one modal run and watch the
  // count grow.
  void slotUIButtonCancel() override { ++cancelCalls; }
  void slotUIButtonApply() override { ++applyCalls; }
};

// Translates every text to "context|source", so that a label shows which
// translation context it was looked up in.
class NfdContextTranslator : public QTranslator {
 public:
  // For the context "FramelessDialog" and the source "OK" it gives "FramelessDialog|OK". The
  // disambiguation and the plural count are ignored.
  QString translate(const char* context, const char* sourceText, const char* = nullptr, int = -1) const override {
    return QString::fromUtf8(context) + QLatin1Char('|') + QString::fromUtf8(sourceText);
  }
  // A translator without loaded data reports itself empty, and installTranslator returns false for
  // an empty one, so the installation check would fail without this override.
  bool isEmpty() const override { return false; }
};

// The small-form test finds the helper's title height at 48, a value later tests would otherwise
// inherit. A temporary helper is enough to reset it, as the height is not kept per object.
class NfdDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ktwidgets_test::application(); }
  // The title height is process-wide: back to the helper's default.
  void TearDown() override { FramelessHelper().setTitleHeight(30); }
};

}  // namespace

TEST_F(NfdDialogTest, WindowFlagsAreReplacedWhateverWasPassed) {
  const Qt::WindowFlags passed[] = {Qt::WindowFlags(), Qt::WindowStaysOnTopHint, Qt::Tool | Qt::WindowTitleHint,
                                    Qt::Window | Qt::WindowCloseButtonHint};
  for (Qt::WindowFlags flags : passed) {
    NexorimFramelessDialog d(nullptr, flags);
    // The whole value is compared, so a flag leaking in from the argument and one gone missing
    // both fail. The message prints the passed flags in hex to tell the cases apart.
    EXPECT_EQ(int(d.windowFlags()), 0xC803) << std::hex << int(flags);
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  }
}

TEST_F(NfdDialogTest, EscapeLeavesTheDialogOpenAndReturnAcceptsThroughOk) {
  NfdRefusingDialog d;
  bool openAfterEscape = false;
  const int result = ktwidgets_test::execWith(d, [&] {
    QTest::keyClick(&d, Qt::Key_Escape);
    // Read inside the loop, since after execWith returns the dialog is closed whatever Escape did.
    openAfterEscape = d.isVisible();
    ql_test::saveScreenshot(d.grab().toImage());
    // Return also ends the run; if it did not, execWith would end the dialog with -1 and fail the
    // test.
    QTest::keyClick(&d, Qt::Key_Return);
  });
  EXPECT_TRUE(openAfterEscape);
  EXPECT_EQ(d.cancelCalls, 0);
  EXPECT_EQ(d.okCalls, 1);
  EXPECT_EQ(result, QDialog::Accepted);
}

TEST_F(NfdDialogTest, ButtonsAndTheCloseButtonReachTheOverriddenSlots) {
  NfdRefusingDialog d;
  struct Step {
    const char* name;
    QAbstractButton* button;
    int cancel, apply;
  };
  // The counts are running totals. The close button and Cancel share one slot, so cancel is 1
  // after the first step and 2 after the second, and Apply leaves it at 2.
  const Step steps[] = {{"close button", d.getWindowTitleCloseButton(), 1, 0},
                        {"Cancel", d.getCancelButton(), 2, 0},
                        {"Apply", d.getApplyButton(), 2, 1}};
  // Names of the failed steps, gathered inside the modal loop and compared after it, so that one
  // failure does not hide the later steps.
  std::string failures;
  const int result = ktwidgets_test::execWith(d, [&] {
    for (const Step& s : steps) {
      s.button->click();
      // Handles whatever the click queued before the visibility is read.
      QApplication::processEvents();
      if (!d.isVisible() || d.cancelCalls != s.cancel || d.applyCalls != s.apply)
        failures += std::string(s.name) + " ";
    }
    ql_test::saveScreenshot(d.grab().toImage());
    d.getOKButton()->click();
  });
  EXPECT_EQ(failures, "");
  EXPECT_EQ(d.okCalls, 1);
  EXPECT_EQ(result, QDialog::Accepted);

  // Without an override the close button rejects.
  NexorimFramelessDialog plain;
  EXPECT_EQ(ktwidgets_test::execWith(plain, [&] { plain.getWindowTitleCloseButton()->click(); }), QDialog::Rejected);
}

TEST_F(NfdDialogTest, SetLayoutInstallsTheContentLayout) {
  NexorimFramelessDialog d;
  QWidget* content = d.getContentHolder();
  EXPECT_EQ(d.getContentHolderLayout(), nullptr);
  // The dialog's layout() hides that of QWidget and answers with the content holder's layout, null
  // until one is set. The qualified call below reaches the layout of the dialog itself.
  EXPECT_EQ(d.layout(), nullptr);
  EXPECT_NE(d.QWidget::layout(), nullptr);  // the outer layout

  auto* form = new QFormLayout;
  // Goes to the content holder and leaves the outer layout in place. It has to be called through
  // the dialog's own type, because QWidget::setLayout is not virtual and refuses a widget that
  // already has a layout.
  d.setLayout(form);
  EXPECT_EQ(d.getContentHolderLayout(), form);
  EXPECT_EQ(d.layout(), form);
  EXPECT_EQ(content->layout(), form);
  EXPECT_EQ(content->objectName(), QStringLiteral("m_pCentreContentWidget"));
  EXPECT_EQ(content->styleSheet(), QStringLiteral("QWidget{background-color:#363636;}"));

  d.setWindowTitle(QStringLiteral("Trajektorie"));
  // The title goes to the title bar alone; windowTitle() stays empty.
  EXPECT_EQ(d.getTitleBar()->title(), QStringLiteral("Trajektorie"));
  EXPECT_TRUE(d.windowTitle().isEmpty());
}

TEST_F(NfdDialogTest, SmallFormShowsTheButtonRowAndOnlyTheCloseButton) {
  NexorimFramelessDialog d;
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name"), new QLineEdit(QStringLiteral("Scan 3")));
  form->addRow(QStringLiteral("Voxel size"), new QLineEdit(QStringLiteral("0.05")));
  d.setLayout(form);
  d.setWindowTitle(QStringLiteral("Export"));
  d.resize(420, 260);
  d.show();
  // Lets the layouts settle, as the sizes and positions below are meaningful only once the dialog
  // has been shown.
  QApplication::processEvents();

  TitleBar* bar = d.getTitleBar();
  // Walks the button types as consecutive numbers, so LogoButton and CloseButton have to stay the
  // first and last of the range.
  for (int type = TitleBar::LogoButton; type <= TitleBar::CloseButton; ++type)
    EXPECT_EQ(bar->isTitleButtonVisible(type), type == TitleBar::CloseButton) << "title button " << type;
  EXPECT_EQ(bar->height(), 48);
  EXPECT_EQ(d.bottomWidget()->height(), 64);
  EXPECT_GE(d.getOKButton()->width(), 85);
  EXPECT_GE(d.getCancelButton()->width(), 85);
  EXPECT_TRUE(d.getApplyButton()->isHidden());
  // mapTo brings both buttons into dialog coordinates. Cancel lies left of OK, and OK starts in
  // the right half: beyond x = 210 for the requested width of 420.
  EXPECT_LT(d.getCancelButton()->mapTo(&d, QPoint()).x(), d.getOKButton()->mapTo(&d, QPoint()).x());
  EXPECT_GT(d.getOKButton()->mapTo(&d, QPoint()).x(), d.width() / 2);
  EXPECT_EQ(d.getFramelessHelper()->titleHeight(), 48u);
  EXPECT_FALSE(d.getFramelessHelper()->widgetResizable());
  EXPECT_FALSE(d.getFramelessHelper()->rubberBandOnResisze());
  ql_test::saveScreenshot(d.grab().toImage());

  // The getter shows the maximise button on the way.
  QToolButton* max = d.getWindowTitleMaxButton();
  // Checked after the loop and the screenshot above, because those need the maximise button still
  // hidden.
  EXPECT_EQ(max, bar->titleButton(TitleBar::MaximiseButton));
  EXPECT_TRUE(bar->isTitleButtonVisible(TitleBar::MaximiseButton));

  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(d.graphicsEffect());
  ASSERT_NE(shadow, nullptr);
  EXPECT_EQ(shadow->blurRadius(), 24);
  EXPECT_EQ(shadow->offset(), QPointF(0, 4));
  // With an alpha of 0 the effect is installed, blur and offset included, but paints no visible
  // shadow.
  EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 0));
}

TEST_F(NfdDialogTest, ButtonTextsComeFromTheirContexts) {
  NfdContextTranslator translator;
  ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
  // Both dialogs are made while the translator is installed, as their button texts are looked up
  // during construction.
  NexorimFramelessDialog nexorim;
  FramelessDialog frameless;
  // The texts keep their looked-up form after this, and no later test meets the translator.
  QCoreApplication::removeTranslator(&translator);
  struct Case {
    QPushButton* button;
    const char* text;
  };
  // The contexts have to match those of the translation files, odd spelling included, or a button
  // stays untranslated. Apply of the first dialog uses another context than its OK and Cancel.
  const Case cases[] = {
      {nexorim.getOKButton(), "nexorimlframelessdialog|OK"},
      {nexorim.getCancelButton(), "nexorimlframelessdialog|Cancel"},
      {nexorim.getApplyButton(), "KT::Widgets::NexorimFramelessDialogPrivate|Apply"},
      {frameless.GetOKButton(), "FramelessDialog|OK"},
      {frameless.GetCancelButton(), "FramelessDialog|Cancel"},
      {frameless.GetApplyButton(), "FramelessDialog|Apply"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.button->text(), QString::fromUtf8(c.text));
}

TEST_F(NfdDialogTest, ObjectNamesPropertiesAndStyleSheetsOfBothDialogs) {
  NexorimFramelessDialog n;
  n.setLayout(new QFormLayout);
  FramelessDialog f;
  f.setMessageboxStyleSheet();
  // Direct children only, so frames nested deeper are not collected; the property then picks out
  // the separators.
  const QList<QFrame*> separators = f.findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
  QList<QFrame*> lines;
  for (QFrame* frame : separators)
    if (frame->property("isBackgroundSeparator").toBool())
      lines.append(frame);
  // Fatal on a mismatch, because lines[0] and lines[1] are read below. findChildren follows the
  // order of the children, so the upper separator is expected first.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(f.getMainLayout()->indexOf(lines[0]), 1);
  EXPECT_EQ(f.getMainLayout()->indexOf(lines[1]), 2);
  EXPECT_EQ(lines[0]->height(), 1);

  struct PropertyCase {
    const char* where;
    const QObject* object;
    const char* property;  // null: only the object name is checked
    const char* objectName;
  };
  // The spellings matter exactly, since style sheets find widgets by them: the frame's sheet
  // further down selects QFrame#m_pContentHoderFrame, the object name checked here.
  const PropertyCase properties[] = {
      {"frameless dialog", &f, "isFramelessDialog", nullptr},
      {"frameless title bar", f.getTitleBar(), "isFramelessDialogTitleBar", nullptr},
      {"upper separator", lines[0], "isBackgroundSeparator", nullptr},
      {"lower separator", lines[1], "isBackgroundSeparator", nullptr},
      {"frameless OK", f.GetOKButton(), "nexorimokbutton", nullptr},
      {"frameless Cancel", f.GetCancelButton(), "nexorimcancelbutton", nullptr},
      {"frameless Apply", f.GetApplyButton(), "nexorimcancelbutton", nullptr},
      {"message-box title label", f.getTitleBar()->titleLabel(), nullptr, "Messageboxtitlelabel"},
      {"frame", n.getCenterMainFrame(), "framehoderbackground", "m_pContentHoderFrame"},
      {"title bar", n.getTitleBar(), "isFramelessDialogTitleBar", nullptr},
      {"title bar", n.getTitleBar(), "transparentbackgroundwidget", nullptr},
      {"close button", n.getWindowTitleCloseButton(), "transparentbackgroundbutton", nullptr},
      {"title label", n.getTitleBar()->titleLabel(), "nexorimtitlecontent", nullptr},
      {"top-left widget", n.getTitleBar()->topLeftWidget(), "transparentbackgroundwidget", nullptr},
      {"content widget", n.getContentHolder(), "centercontentgrayframe", "m_pCentreContentWidget"},
      {"bottom widget", n.bottomWidget(), "transparentbackgroundwidget", nullptr},
      {"OK", n.getOKButton(), "nexorimokbutton", nullptr},
      {"Cancel", n.getCancelButton(), "nexorimcancelbutton", nullptr},
      {"Apply", n.getApplyButton(), "nexorimcancelbutton", nullptr},
  };
  for (const PropertyCase& c : properties) {
    if (c.property) {
      // Tells a real bool from a missing property, whose variant is invalid, and from a string
      // such as "true", which toBool() would accept as well.
      EXPECT_EQ(c.object->property(c.property).type(), QVariant::Bool) << c.where << " " << c.property;
      EXPECT_TRUE(c.object->property(c.property).toBool()) << c.where << " " << c.property;
    }
    if (c.objectName)
      EXPECT_EQ(c.object->objectName(), QString::fromLatin1(c.objectName)) << c.where;
  }
  EXPECT_STREQ(KT::Widgets::kCancelButtonProperty, "nexorimcancelbutton");
  EXPECT_FALSE(f.getTitleBar()->titleButton(TitleBar::LogoButton)->isHidden());  // shown for the message box

  f.setWindowTitle(QStringLiteral("Info"));
  struct StyleCase {
    const char* where;
    const QWidget* widget;
    const char* styleSheet;
  };
  const StyleCase styles[] = {
      {"frame", n.getCenterMainFrame(), "QFrame#m_pContentHoderFrame { border: 1px solid #585858; }"},
      {"title label", n.getTitleBar()->titleLabel(), "background-color:transparent;"},
      {"frameless title bar", f.getTitleBar(), "color:#F2F2F2;font-size:16px;background-color:#2B2B2B;"},
      {"message-box logo", f.getTitleBar()->titleButton(TitleBar::LogoButton),
       "background-color: transparent;border:none;padding: 6px 0px 0px 20px;"},
      {"message-box title label", f.getTitleBar()->titleLabel(),
       "background - color: #1C1C1C; border:none; font-size: 16px;color: #ffffff;padding: -10px 0px 5px 0px; "},
  };
  for (const StyleCase& c : styles)
    EXPECT_EQ(c.widget->styleSheet(), QString::fromLatin1(c.styleSheet)) << c.where;
}

// Reads static meta objects only, so it needs no dialog and no application.
TEST(NfdMetaObjectTest, SlotsInTheirOrder) {
  struct Case {
    const QMetaObject* meta;
    std::vector<std::string> slotNames;
  };
  const Case cases[] = {
      {&FramelessDialog::staticMetaObject, {"show()", "showMaximized()", "showNormal()", "swithMaxNormal()"}},
      {&NexorimFramelessDialog::staticMetaObject, {"slotUIButtonOk()", "slotUIButtonCancel()", "slotUIButtonApply()"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> own;
    // methodOffset() skips the inherited methods, so a class is compared by the slots it declares
    // itself.
    for (int i = c.meta->methodOffset(); i < c.meta->methodCount(); ++i) {
      const QMetaMethod m = c.meta->method(i);
      // Signals and non-public slots are left out. moc numbers slots in declaration order, so
      // moving a declaration in a header changes this list.
      if (m.methodType() == QMetaMethod::Slot && m.access() == QMetaMethod::Public)
        own.push_back(m.methodSignature().toStdString());
    }
    EXPECT_EQ(own, c.slotNames) << c.meta->className();
  }
}
