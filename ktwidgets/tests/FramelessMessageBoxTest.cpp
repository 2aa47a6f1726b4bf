/*
 * Runs message boxes under GoogleTest, checking that FramelessMessageBox answers as QMessageBox
 * does and that its own texts, colours, sizes and flags hold. The comparing tests use helper
 * templates over the box class, so the same steps run once for each class and the two results are
 * compared. exec() and the static calls block in an event loop of their own, so a ModalScript is
 * set up before the call and its step acts on the open box and ends it. A step either checks on
 * the spot or copies what it sees into locals that the test reads after the call returns. The
 * tests of size, clipboard, details and open() show the box without blocking and drive it
 * directly.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QtTest/QTest>
#include <functional>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "MbOpenReceiver.h"
#include "ModalRun.h"
#include "ktwidgets/FramelessMessageBox.h"
#include "ktwidgets/TitleBar.h"
#include "ql_test/Screenshot.h"

namespace {

using KT::Widgets::FramelessMessageBox;
using KT::Widgets::TitleBar;
using ktwidgets_test::ModalScript;
using ktwidgets_test::ModalStep;
using SB = QMessageBox::StandardButton;

// Compared as a whole string with styleSheet(), so even a changed space or line break in the box's
// sheet fails the tests.
const QString kAccentSheet = QStringLiteral(
    "QPushButton{background-color:rgb(255, 200, 5);font-size:14px;height:30px;width:80px;color:#000000;border: 1px "
    "solid #585858;border-radius: 2px;}\nQPushButton:hover{background-color:rgb(255, 227, "
    "126);}\nQPushButton:pressed{background-color:rgb(255, 227, 131);}");
const QString kPlainSheet = QStringLiteral(
    "QPushButton{background-color:transparent;font-size:14px;height:30px;width:80px;border: 1px solid "
    "#585858;border-radius: 2px;}\nQPushButton:hover{background-color:rgb(27, 24, "
    "28);}\nQPushButton:pressed{background-color:rgb(27, 24, 28);}");
// Carries its own line break, so the expected clipboard texts append it directly after a line that
// already ends in one.
const QString kSeparator = QStringLiteral("---------------------------\n");

// Qt needs a QApplication before the first widget is built, so the fixture asks for it ahead of
// each test body.
class MbTest : public ::testing::Test {
 protected:
  void SetUp() override { ktwidgets_test::application(); }
};

// A key press as the keyboard gives it: to the box's focus widget, from
// which an unused key travels up to the box.
void mbPress(QWidget* box, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // focusWidget() is null while no child holds the focus; the key then goes to the box itself.
  QWidget* target = box->focusWidget() ? box->focusWidget() : box;
  QTest::keyClick(target, key, modifiers);
}

// Lets a step run on either box class, which the helper templates need; the steps that use it call
// only QWidget members on the widget or work on a captured box.
bool mbAnyModal(QWidget*) { return true; }

// Guards the steps that static_cast their widget to FramelessMessageBox: the cast is valid only
// because this check has passed.
bool mbIsOurBox(QWidget* widget) { return qobject_cast<FramelessMessageBox*>(widget) != nullptr; }

// Compares the full text and returns the first match, or null if there is none. isVisible() is
// true only once the window is shown, so call this after show(); buttons that are hidden, as the
// base dialog's own are, are passed over.
QPushButton* mbButtonWithText(QWidget* box, const QString& text) {
  for (QPushButton* button : box->findChildren<QPushButton*>())
    if (button->text() == text && button->isVisible())
      return button;
  return nullptr;
}

// The standard shortcuts that both boxes offer under the same name.
enum class MbKind { Information,
                    Warning,
                    Critical,
                    Question };

// Compiles for both classes because their static functions take the same arguments in the same
// order. The null parent makes the box a window of its own.
template <class Box>
SB mbCallStatic(MbKind kind, QMessageBox::StandardButtons buttons, SB defaultButton) {
  const QString title = QStringLiteral("Title");
  const QString text = QStringLiteral("Message text");
  switch (kind) {
    case MbKind::Information: return Box::information(nullptr, title, text, buttons, defaultButton);
    case MbKind::Warning: return Box::warning(nullptr, title, text, buttons, defaultButton);
    case MbKind::Critical: return Box::critical(nullptr, title, text, buttons, defaultButton);
    case MbKind::Question: return Box::question(nullptr, title, text, buttons, defaultButton);
  }
  // Reached only with a value outside the four enumerators, since each case returns.
  return QMessageBox::NoButton;
}

// One static call ended by one key press on its box (Qt::Key_unknown: a close
// request instead).
template <class Box>
SB mbStaticWithKey(MbKind kind, QMessageBox::StandardButtons buttons, SB defaultButton, Qt::Key key) {
  // Must exist before the static call below, which does not return until the box is closed. The
  // key is captured by value, and the step runs inside that call.
  ModalScript script({{mbAnyModal, [key](QWidget* box) {
                         if (key == Qt::Key_unknown)
                           box->close();
                         else
                           mbPress(box, key);
                       }}});
  const SB result = mbCallStatic<Box>(kind, buttons, defaultButton);
  // Without this check a result could come from a box that was closed in some other way than by
  // the step.
  EXPECT_EQ(script.stepsRun(), 1u);
  return result;
}

// Three buttons added with roles; the one at clickIndex is clicked.
template <class Box>
int mbCustomButtonsRun(int clickIndex) {
  Box box;
  box.setText(QStringLiteral("Choose one"));
  // The order of adding fixes the expected results: Alpha is 0, Beta 1 and Gamma 2. The roles
  // differ on purpose of the check: Beta must give 1 as a position, whatever its role.
  QPushButton* added[] = {box.addButton(QStringLiteral("Alpha"), QMessageBox::AcceptRole),
                          box.addButton(QStringLiteral("Beta"), QMessageBox::RejectRole),
                          box.addButton(QStringLiteral("Gamma"), QMessageBox::ActionRole)};
  // Captures by reference, which holds because the array and clickIndex live until exec() has
  // returned.
  ModalScript script({{mbAnyModal, [&](QWidget*) { added[clickIndex]->click(); }}});
  const int result = box.exec();
  EXPECT_EQ(box.clickedButton(), added[clickIndex]);
  return result;
}

// The starting values are the opposite of what the test expects, or an impossible result, so a
// step that never ran cannot pass as a good outcome.
struct MbNoEscapeOutcome {
  bool openAfterEscape = false;
  bool openAfterClose = false;
  bool closeAccepted = true;
  int result = -100;
};

// Two reject-role buttons, neither Cancel nor a no-role button: Escape and a
// close request, then a click on the accept-role button ends the box.
template <class Box>
MbNoEscapeOutcome mbNoEscapeRun(const std::function<void(Box&)>& whileOpen = nullptr) {
  Box box;
  box.setText(QStringLiteral("No way out"));
  // Two buttons of the reject role leave no single candidate for Escape. With only one of them the
  // box would take it as its escape button and close.
  box.addButton(QStringLiteral("Stop"), QMessageBox::RejectRole);
  box.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
  QPushButton* go = box.addButton(QStringLiteral("Go"), QMessageBox::AcceptRole);
  MbNoEscapeOutcome outcome;
  ModalScript script({{mbAnyModal, [&](QWidget*) {
                         mbPress(&box, Qt::Key_Escape);
                         outcome.openAfterEscape = box.isVisible();
                         // close() returns false when the box refuses the close event, so the
                         // refusal is recorded apart from the visibility read next.
                         outcome.closeAccepted = box.close();
                         outcome.openAfterClose = box.isVisible();
                         // An empty function tests as false, so the QMessageBox run can leave it
                         // out. It has to be called before the click on Go, because that click
                         // ends the box.
                         if (whileOpen)
                           whileOpen(box);
                         go->click();
                       }}});
  outcome.result = box.exec();
  return outcome;
}

// QImage equality also compares the pixel format, so both sides are brought to the same one before
// they are compared.
QImage mbArgb(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

}  // namespace

TEST_F(MbTest, SameKeysGiveTheSameAnswersAsTheToolkitBox) {
  struct Case {
    const char* name;
    MbKind kind;
    QMessageBox::StandardButtons buttons;
    SB defaultButton;
    Qt::Key key;
    SB expected;
  };
  // The rows cover the ways an answer is found: the lone No answers Escape beside Yes, Cancel goes
  // before No when both are there, and a single OK answers Return although no default is named.
  const Case cases[] = {
      {"question Yes|No, Escape", MbKind::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
       Qt::Key_Escape, QMessageBox::No},
      {"question Yes|No, Return", MbKind::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
       Qt::Key_Return, QMessageBox::No},
      {"question Yes|No|Cancel, Escape", MbKind::Question, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
       QMessageBox::NoButton, Qt::Key_Escape, QMessageBox::Cancel},
      {"information Ok, Return", MbKind::Information, QMessageBox::Ok, QMessageBox::NoButton, Qt::Key_Return,
       QMessageBox::Ok},
      {"question Yes|No, close request", MbKind::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
       Qt::Key_unknown, QMessageBox::No},
      {"warning Ok|Cancel, close request", MbKind::Warning, QMessageBox::Ok | QMessageBox::Cancel,
       QMessageBox::NoButton, Qt::Key_unknown, QMessageBox::Cancel},
  };
  for (const Case& c : cases) {
    const SB theirs = mbStaticWithKey<QMessageBox>(c.kind, c.buttons, c.defaultButton, c.key);
    const SB ours = mbStaticWithKey<FramelessMessageBox>(c.kind, c.buttons, c.defaultButton, c.key);
    // The toolkit's answer is checked against the table first. If that fails, the toolkit behaves
    // differently from what the table says; if only the next check fails, the two boxes differ.
    EXPECT_EQ(theirs, c.expected) << c.name;
    EXPECT_EQ(ours, theirs) << c.name;
  }
}

TEST_F(MbTest, ClickedCustomButtonGivesItsIndexAsTheToolkitBox) {
  for (int index = 0; index < 3; ++index) {
    // The click is repeated for each position in a fresh box, so no earlier clicked button can
    // carry over into the result.
    EXPECT_EQ(mbCustomButtonsRun<QMessageBox>(index), index);
    EXPECT_EQ(mbCustomButtonsRun<FramelessMessageBox>(index), index);
  }
}

// Escape button set by the caller, a removed button and the roles.
template <class Box>
std::vector<int> mbEscapeAndRemovalRun() {
  Box box;
  box.setText(QStringLiteral("Keep the changes?"));
  QPushButton* keep = box.addButton(QStringLiteral("Keep"), QMessageBox::AcceptRole);
  QPushButton* undo = box.addButton(QStringLiteral("Undo"), QMessageBox::RejectRole);
  QPushButton* later = box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
  // Removing a button takes it out of the box but does not delete it, so the caller has to do that
  // itself.
  box.removeButton(undo);
  delete undo;
  // Later is now the only reject-role button and would be the natural choice for Escape. Naming
  // Keep, an accept-role button, shows that the caller's choice wins.
  box.setEscapeButton(keep);
  // Gathers the findings as numbers so that one comparison covers them all. The expected list 2,
  // RejectRole, 1, 0, 1 reads: two buttons left, Later still has its role, Keep is the escape
  // button, exec() gave Keep's index 0, and Keep counts as clicked.
  std::vector<int> seen{int(box.buttons().size()), int(box.buttonRole(later)), box.escapeButton() == keep};
  ModalScript script({{mbAnyModal, [&](QWidget*) { mbPress(&box, Qt::Key_Escape); }}});
  seen.push_back(box.exec());
  seen.push_back(box.clickedButton() == keep);
  return seen;
}

TEST_F(MbTest, CallersEscapeButtonAndRemovedButtonsAsTheToolkitBox) {
  const std::vector<int> theirs = mbEscapeAndRemovalRun<QMessageBox>();
  EXPECT_EQ(theirs, (std::vector<int>{2, QMessageBox::RejectRole, 1, 0, 1}));
  EXPECT_EQ(mbEscapeAndRemovalRun<FramelessMessageBox>(), theirs);
}

TEST_F(MbTest, WithoutEscapeButtonEscapeAndCloseLeaveTheBoxOpenAsTheToolkitBox) {
  const MbNoEscapeOutcome theirs = mbNoEscapeRun<QMessageBox>();
  // Starts as true, so the check for false below passes only if the callback has really run.
  bool closeButtonVisible = true;
  const MbNoEscapeOutcome ours = mbNoEscapeRun<FramelessMessageBox>([&](FramelessMessageBox& box) {
    closeButtonVisible = box.getCloseButtonVisible();
    ql_test::saveScreenshot(box.grab().toImage());
  });
  for (const MbNoEscapeOutcome* o : {&theirs, &ours}) {
    EXPECT_TRUE(o->openAfterEscape);
    EXPECT_TRUE(o->openAfterClose);
    EXPECT_FALSE(o->closeAccepted);
  }
  // Go was added third, after Stop at 0 and Quit at 1, so its click gives 2.
  EXPECT_EQ(theirs.result, 2);
  EXPECT_EQ(ours.result, theirs.result);
  // No escape button: the title bar offers no close button either.
  EXPECT_FALSE(closeButtonVisible);
}

TEST_F(MbTest, QuestionShowsYesInAccentAndNoPlainWithNoAsDefault) {
  // Set near the end of the step. A failed ASSERT in the lambda leaves only the lambda, not the
  // test, so this flag shows whether the checks were reached to the end.
  bool checked = false;
  ModalScript script({{mbIsOurBox, [&](QWidget* widget) {
                         auto* box = static_cast<FramelessMessageBox*>(widget);
                         QPushButton* yes = box->button(QMessageBox::Yes);
                         QPushButton* no = box->button(QMessageBox::No);
                         ASSERT_TRUE(yes && no);
                         EXPECT_EQ(yes->text(), QStringLiteral("Yes"));
                         EXPECT_EQ(no->text(), QStringLiteral("No"));
                         EXPECT_EQ(yes->styleSheet(), kAccentSheet);
                         EXPECT_EQ(no->styleSheet(), kPlainSheet);
                         EXPECT_EQ(box->defaultButton(), no);
                         // No stands left of Yes, both right of the text.
                         EXPECT_LT(no->mapTo(box, QPoint()).x(), yes->mapTo(box, QPoint()).x());
                         EXPECT_EQ(box->windowTitle(), QStringLiteral("Title"));
                         EXPECT_TRUE(box->getCloseButtonVisible());
                         // Taken before the click, while the box is still open and laid out.
                         ql_test::saveScreenshot(box->grab().toImage());
                         checked = true;
                         yes->click();
                       }}});
  EXPECT_EQ(FramelessMessageBox::question(nullptr, QStringLiteral("Title"), QStringLiteral("Overwrite the file?"),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
            QMessageBox::Yes);
  EXPECT_TRUE(checked);
}

// The texts are the box's own and can differ from the name of the button: Close reads "Exit",
// Abort reads "Close" and YesToAll reads "Switch". The sheet is held by pointer, and Ignore is the
// one row without a sheet.
TEST_F(MbTest, StandardButtonsCarryTheirOwnTextsAndColours) {
  struct Case {
    SB button;
    const char* text;
    const QString* sheet;
  };
  const QString none;
  const Case cases[] = {
      {QMessageBox::Ok, "OK", &kAccentSheet},
      {QMessageBox::Yes, "Yes", &kAccentSheet},
      {QMessageBox::Cancel, "Cancel", &kPlainSheet},
      {QMessageBox::No, "No", &kPlainSheet},
      {QMessageBox::Close, "Exit", &kAccentSheet},
      {QMessageBox::Retry, "Retry", &kPlainSheet},
      {QMessageBox::Save, "Save and Exit", &kAccentSheet},
      {QMessageBox::YesToAll, "Switch", &kAccentSheet},
      {QMessageBox::Abort, "Close", &kPlainSheet},
      {QMessageBox::Ignore, "Ignore", &none},
  };
  // Collects the flags of the table, so a single box built from them holds a button for each row.
  QMessageBox::StandardButtons all;
  for (const Case& c : cases)
    all |= c.button;
  FramelessMessageBox box(QMessageBox::NoIcon, QStringLiteral("T"), QStringLiteral("X"), all);
  for (const Case& c : cases) {
    QPushButton* button = box.button(c.button);
    ASSERT_NE(button, nullptr) << c.text;
    EXPECT_EQ(button->text(), QString::fromLatin1(c.text));
    EXPECT_EQ(button->styleSheet(), *c.sheet) << c.text;
  }
  // A standard button added alone gets the standard text.
  EXPECT_EQ(box.addButton(QMessageBox::NoToAll)->text(), QStringLiteral("N&o to All"));
  // The added SaveAll and NoToAll get neither a text from the table nor a changed mnemonic: the
  // "&" in "N&o to All" stays.
  EXPECT_EQ(box.addButton(QMessageBox::SaveAll)->text(), QStringLiteral("Save All"));
  // Measured in the application's font, not in the 14px font of the button's sheet. Minimum and
  // maximum are both this width, which fixes the button to its long text.
  const int saveWidth = QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("Save and Exit"));
  EXPECT_EQ(box.button(QMessageBox::Save)->minimumWidth(), saveWidth);
  EXPECT_EQ(box.button(QMessageBox::Save)->maximumWidth(), saveWidth);
}

TEST_F(MbTest, ConstructorsGiveTheirWindowFlagsAndMinimumSizes) {
  FramelessMessageBox plain;
  for (Qt::WindowType flag : {Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint, Qt::WindowTitleHint,
                              Qt::MSWindowsFixedSizeDialogHint, Qt::FramelessWindowHint})
    EXPECT_TRUE(plain.windowFlags().testFlag(flag)) << flag;
  EXPECT_EQ(plain.minimumWidth(), 444);
  EXPECT_TRUE(plain.isModal());
  // The caller's stay-on-top flag must survive next to the flags that the box adds itself, so both
  // kinds are in the list below.
  FramelessMessageBox full(QMessageBox::Information, QStringLiteral("T"), QStringLiteral("X"), QMessageBox::Ok,
                           nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
  for (Qt::WindowType flag : {Qt::WindowStaysOnTopHint, Qt::WindowCloseButtonHint, Qt::BypassWindowManagerHint,
                              Qt::MSWindowsFixedSizeDialogHint, Qt::FramelessWindowHint})
    EXPECT_TRUE(full.windowFlags().testFlag(flag)) << flag;
  EXPECT_EQ(full.minimumSize(), QSize(444, 220));
  EXPECT_EQ(full.windowTitle(), QStringLiteral("T"));
  EXPECT_EQ(full.text(), QStringLiteral("X"));
  EXPECT_EQ(full.icon(), QMessageBox::Information);
  EXPECT_EQ(full.standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
  // The base dialog's own buttons give way to the box's.
  EXPECT_TRUE(full.GetOKButton()->isHidden());
  EXPECT_TRUE(full.GetCancelButton()->isHidden());
}

TEST_F(MbTest, OkStaysTheDefaultWhenPresent) {
  FramelessMessageBox box(QMessageBox::NoIcon, QStringLiteral("T"), QStringLiteral("X"),
                          QMessageBox::Ok | QMessageBox::Cancel);
  // Asks for Cancel although OK is present. The request must have no effect: defaultButton() and
  // the isDefault() state of both buttons still point to OK.
  box.setDefaultButton(QMessageBox::Cancel);
  EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::Ok));
  EXPECT_TRUE(box.button(QMessageBox::Ok)->isDefault());
  EXPECT_FALSE(box.button(QMessageBox::Cancel)->isDefault());
  // Without OK the asked button is the default.
  FramelessMessageBox other(QMessageBox::NoIcon, QStringLiteral("T"), QStringLiteral("X"),
                            QMessageBox::Yes | QMessageBox::Cancel);
  other.setDefaultButton(QMessageBox::Cancel);
  EXPECT_EQ(other.defaultButton(), other.button(QMessageBox::Cancel));
}

TEST_F(MbTest, BoxWithoutButtonsGetsOnePlainOkAtShow) {
  // The defaults of buttons and hasDefault are values that the final checks reject, so a look that
  // never happened is noticed.
  struct Seen {
    int buttons = -1;
    QString text;
    QString sheet;
    bool hasDefault = true;
  };
  const auto look = [](FramelessMessageBox* box, Seen& seen) {
    seen.buttons = box->buttons().size();
    // The button may be missing, in which case text stays empty and the later comparison with "OK"
    // reports it instead of a crash here.
    if (QPushButton* ok = box->button(QMessageBox::Ok)) {
      seen.text = ok->text();
      seen.sheet = ok->styleSheet();
    }
    seen.hasDefault = box->defaultButton() != nullptr;
  };
  Seen fromConstructor;
  {
    FramelessMessageBox box;
    box.setText(QStringLiteral("Nothing to choose"));
    // Read before exec(): the box has no button until it is shown, and the step then finds one.
    EXPECT_TRUE(box.buttons().isEmpty());
    ModalScript script({{mbAnyModal, [&](QWidget*) {
                           look(&box, fromConstructor);
                           box.button(QMessageBox::Ok)->click();
                         }}});
    EXPECT_EQ(box.exec(), QMessageBox::Ok);
  }
  Seen fromStatic;
  // The static call builds its box internally, so the step gets it only as its widget argument and
  // has to cast it.
  ModalScript script({{mbIsOurBox, [&](QWidget* widget) {
                         auto* box = static_cast<FramelessMessageBox*>(widget);
                         look(box, fromStatic);
                         box->button(QMessageBox::Ok)->click();
                       }}});
  EXPECT_EQ(FramelessMessageBox::information(nullptr, QStringLiteral("T"), QStringLiteral("X"),
                                             QMessageBox::NoButton),
            QMessageBox::Ok);
  for (const Seen* seen : {&fromConstructor, &fromStatic}) {
    EXPECT_EQ(seen->buttons, 1);
    EXPECT_EQ(seen->text, QStringLiteral("OK"));
    // An OK that was asked for carries the accent sheet; the one added at show has the same text
    // but no sheet and is not the default.
    EXPECT_TRUE(seen->sheet.isEmpty());
    EXPECT_FALSE(seen->hasDefault);
  }
}

TEST_F(MbTest, TitleBarShowsTheFixedPictureOfTheIcon) {
  struct Case {
    MbKind kind;
    const char* picture;
  };
  // The picture names do not follow the icon names: Critical shows warning.png, while Warning
  // shares ask.png with Question.
  const Case cases[] = {{MbKind::Information, "success.png"},
                        {MbKind::Critical, "warning.png"},
                        {MbKind::Warning, "ask.png"},
                        {MbKind::Question, "ask.png"}};
  for (const Case& c : cases) {
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/theme/qssimage/") +
                         QString::fromLatin1(c.picture);
    const QImage file(path);
    ASSERT_FALSE(file.isNull()) << path.toStdString();
    // A file that is already 16 by 16 would match even if the box never scaled it, so such a
    // picture would prove nothing.
    ASSERT_NE(file.size(), QSize(16, 16)) << "the picture must need scaling";
    // The comparison is exact to the pixel, so the scaling here has to use the same size, aspect
    // mode and smooth filter as the box.
    const QImage expected = mbArgb(file.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QImage shown;
    bool logoVisible = false;
    ModalScript script({{mbIsOurBox, [&](QWidget* widget) {
                           auto* box = static_cast<FramelessMessageBox*>(widget);
                           // Copied into a local image during the step, because the box belongs to
                           // the static call and is not available after it.
                           shown = mbArgb(box->windowIcon().pixmap(16, 16).toImage());
                           logoVisible = box->getTitleBar()->isTitleButtonVisible(TitleBar::LogoButton);
                           box->buttons().first()->click();
                         }}});
    mbCallStatic<FramelessMessageBox>(c.kind, QMessageBox::Ok, QMessageBox::NoButton);
    EXPECT_EQ(shown.size(), QSize(16, 16)) << c.picture;
    EXPECT_TRUE(shown == expected) << c.picture;
    EXPECT_TRUE(logoVisible) << c.picture;
  }
}

TEST_F(MbTest, ShownBoxIs444WideAndAsHighAsItsTextPlusTheFixedRest) {
  const QString shortText = QStringLiteral("The project folder has less than 1 GB of free space left.");
  QString longText;
  // Twelve sentences of 50 characters make 600, far more than one line of a 444 pixel wide box can
  // hold, so the label has to wrap.
  for (int i = 0; i < 12; ++i)
    longText += QStringLiteral("Processing may stop before the result is written. ");
  struct Case {
    const char* name;
    QString text;
    bool checkBox;
    // Pixels of the box's height that are not text. With a label 120 high the box is 230 high, or
    // 245 with a check box, which adds 15.
    int beyondText;
  };
  const Case cases[] = {{"plain", shortText, false, 110},
                        {"check-box", shortText, true, 125},
                        {"long-text", longText, false, 110}};
  for (const Case& c : cases) {
    FramelessMessageBox box(QMessageBox::Warning, QStringLiteral("Disk space"), c.text,
                            QMessageBox::Ok | QMessageBox::Cancel);
    if (c.checkBox)
      box.setCheckBox(new QCheckBox(QStringLiteral("Do not ask again")));
    box.show();
    // Lets the pending show and layout events run, so that the sizes read below are the final
    // ones.
    QCoreApplication::processEvents();
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(box.width(), 444) << c.name;
    EXPECT_EQ(box.height(), label->height() + c.beyondText) << c.name;
    // Equal minimum and maximum mean that the shown box has a fixed size.
    EXPECT_EQ(box.minimumSize(), box.maximumSize()) << c.name;
    // Every line of the text has room.
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << c.name;
    // A later layout request keeps the size.
    const QSize shown = box.size();
    // The event queue takes ownership of the posted event and deletes it, so it must come from new
    // and must not be deleted here.
    QCoreApplication::postEvent(&box, new QEvent(QEvent::LayoutRequest));
    QCoreApplication::processEvents();
    EXPECT_EQ(box.size(), shown) << c.name;
    if (c.checkBox)
      EXPECT_TRUE(box.checkBox()->isVisible());
    ql_test::saveScreenshot(box.grab().toImage(), QString::fromLatin1(c.name));
    box.hide();
  }
}

TEST_F(MbTest, AboutQtNamesTheRunningToolkitVersion) {
  // Becomes null by itself when the widget is destroyed, which is how the test sees that the box
  // was deleted.
  QPointer<QWidget> shownBox;
  QString text;
  QString title;
  {
    ModalScript script({{mbIsOurBox, [&](QWidget* widget) {
                           auto* box = static_cast<FramelessMessageBox*>(widget);
                           shownBox = box;
                           // Text and title are copied while the box is open, since it is gone
                           // when aboutQt() has returned.
                           text = box->text();
                           title = box->windowTitle();
                           box->button(QMessageBox::Ok)->click();
                         }}});
    FramelessMessageBox::aboutQt(nullptr);
  }
  // qVersion() gives the version of the library in use at run time, which may differ from the one
  // compiled against.
  EXPECT_TRUE(text.contains(QLatin1String(qVersion()))) << text.toStdString();
  EXPECT_EQ(title, QStringLiteral("About Qt"));
  // Deleted on close.
  EXPECT_TRUE(shownBox.isNull());

  ModalScript about({{mbIsOurBox, [&](QWidget* widget) {
                        auto* box = static_cast<FramelessMessageBox*>(widget);
                        shownBox = box;
                        text = box->text();
                        title = box->windowTitle();
                        box->button(QMessageBox::Ok)->click();
                      }}});
  FramelessMessageBox::about(nullptr, QStringLiteral("About"), QStringLiteral("Scanner tools 2.1"));
  EXPECT_EQ(text, QStringLiteral("Scanner tools 2.1"));
  EXPECT_EQ(title, QStringLiteral("About"));
  EXPECT_TRUE(shownBox.isNull());
}

TEST_F(MbTest, LongStaticsSetTheNamedPropertyAndChooseTheCloseButton) {
  struct Case {
    const char* name;
    bool value;
    bool closeVisible;
  };
  // The null name stands for a call without a property; its value is then not looked at. The other
  // two rows set the same property to true and to false, so a fixed value could not pass both.
  const Case cases[] = {{nullptr, true, false}, {"isRiskyAction", true, true}, {"isRiskyAction", false, false}};
  for (const Case& c : cases) {
    QVariant property;
    // Starts as the opposite of the expected value, so the final comparison fails if the step
    // never ran.
    bool closeVisible = !c.closeVisible;
    ModalScript script({{mbIsOurBox, [&](QWidget* widget) {
                           auto* box = static_cast<FramelessMessageBox*>(widget);
                           if (c.name)
                             property = box->property(c.name);
                           closeVisible = box->getCloseButtonVisible();
                           box->button(QMessageBox::Ok)->click();
                         }}});
    EXPECT_EQ(FramelessMessageBox::warning(nullptr, QStringLiteral("T"), QStringLiteral("X"), c.name, c.value,
                                           QMessageBox::Ok, QMessageBox::NoButton, c.closeVisible),
              QMessageBox::Ok);
    // Without a name there is nothing to compare, and property() is not called with a null name in
    // the step either.
    if (c.name)
      EXPECT_EQ(property, QVariant(c.value));
    EXPECT_EQ(closeVisible, c.closeVisible);
  }
}

TEST_F(MbTest, CtrlCCopiesTitleTextButtonsAndTheOptionalTexts) {
  struct Case {
    const char* name;
    QString informative;
    QString details;
    QString expected;
  };
  // Title and text each end with a separator line. The informative text, if there is one, follows
  // here, then the buttons and last the details.
  const QString head = kSeparator + QStringLiteral("T\n") + kSeparator + QStringLiteral("X\n") + kSeparator;
  // Three spaces follow each button, the last one included. Detailed text adds its "Show
  // Details..." button to this line.
  const QString buttons = QStringLiteral("OK   Cancel   \n") + kSeparator;
  const Case cases[] = {
      {"title, text and buttons", QString(), QString(), head + buttons},
      {"with informative and detailed text", QStringLiteral("I"), QStringLiteral("D"),
       head + QStringLiteral("I\n") + kSeparator + QStringLiteral("OK   Cancel   Show Details...   \n") +
           kSeparator + QStringLiteral("D\n") + kSeparator},
  };
  for (const Case& c : cases) {
    FramelessMessageBox box(QMessageBox::NoIcon, QStringLiteral("T"), QStringLiteral("X"),
                            QMessageBox::Ok | QMessageBox::Cancel);
    box.setInformativeText(c.informative);
    box.setDetailedText(c.details);
    box.show();
    // Cleared for each case, so a copy left by the case before cannot pass for a new one.
    QGuiApplication::clipboard()->clear();
    mbPress(&box, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.expected) << c.name;
    box.hide();
  }
}

TEST_F(MbTest, DetailsButtonTogglesTheDetailsUnderTheBody) {
  FramelessMessageBox box(QMessageBox::Critical, QStringLiteral("Export failed"),
                          QStringLiteral("The cloud could not be written."), QMessageBox::Ok);
  box.setInformativeText(QStringLiteral("Check the free space of the target drive."));
  box.setDetailedText(QStringLiteral("write(/data/out.las): No space left on device"));
  box.show();
  QCoreApplication::processEvents();
  // Searched only once and then kept, because the button changes its text when clicked and would
  // no longer be found under this one.
  QPushButton* details = mbButtonWithText(&box, QStringLiteral("Show Details..."));
  ASSERT_NE(details, nullptr);
  auto* text = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  ASSERT_TRUE(text && informative);
  EXPECT_TRUE(informative->isVisible());
  // Positions are mapped to the box because the labels may have different parents, whose own
  // coordinates could not be compared.
  EXPECT_GE(informative->mapTo(&box, QPoint()).y(), text->mapTo(&box, QPoint()).y() + text->height());
  const int closedHeight = box.height();

  details->click();
  // The new height comes with the layout events that follow the click, so these have to run before
  // anything is measured.
  QCoreApplication::processEvents();
  EXPECT_TRUE(box.isVisible());
  EXPECT_EQ(details->text(), QStringLiteral("Hide Details..."));
  QWidget* area = nullptr;
  // The area is found by its class name through the meta-object, which needs no declaration of the
  // type in this test.
  for (QWidget* child : box.findChildren<QWidget*>())
    if (child->inherits("KT::Widgets::QMessageBoxDetailsText"))
      area = child;
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->isVisible());
  EXPECT_GT(box.height(), closedHeight);
  // The area lies inside the body, under the texts and above the buttons.
  const QRect areaRect(area->mapTo(&box, QPoint()), area->size());
  EXPECT_GE(areaRect.top(), informative->mapTo(&box, QPoint()).y() + informative->height());
  EXPECT_LE(areaRect.bottom(), box.button(QMessageBox::Ok)->mapTo(&box, QPoint()).y());
  ql_test::saveScreenshot(box.grab().toImage());

  details->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(details->text(), QStringLiteral("Show Details..."));
  EXPECT_FALSE(area->isVisible());
  // Closing must give back exactly the height from before the first click, so opening and closing
  // in turn never makes the box grow.
  EXPECT_EQ(box.height(), closedHeight);
}

TEST_F(MbTest, OpenConnectsTheReceiverUntilTheFirstClick) {
  struct Case {
    const char* member;
    bool clickSignal;
  };
  // The slot's argument type decides which signal is connected: a button pointer gets the click,
  // an int gets the finished result.
  const Case cases[] = {{SLOT(onClicked(QAbstractButton*)), true}, {SLOT(onFinished(int)), false}};
  for (const Case& c : cases) {
    // Declared before the box and so destroyed after it, which keeps the receiver alive for as
    // long as the box can signal.
    ktwidgets_test::MbOpenReceiver receiver;
    FramelessMessageBox box(QMessageBox::NoIcon, QStringLiteral("T"), QStringLiteral("X"),
                            QMessageBox::Ok | QMessageBox::Cancel);
    // Returns at once, unlike exec(), so no script is needed and the clicks can follow directly.
    box.open(&receiver, c.member);
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.windowModality(), Qt::WindowModal);
    box.button(QMessageBox::Cancel)->click();
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.clickedButton(), box.button(QMessageBox::Cancel));
    // Just one of the two counters may move, which shows that the member was connected to the one
    // signal that fits it.
    EXPECT_EQ(receiver.clicks, c.clickSignal ? 1 : 0);
    EXPECT_EQ(receiver.finishes, c.clickSignal ? 0 : 1);
    if (c.clickSignal)
      EXPECT_EQ(receiver.lastButton, box.button(QMessageBox::Cancel));
    else
      EXPECT_EQ(receiver.lastResult, QMessageBox::Cancel);
    // The connection ended with the first click.
    box.show();
    box.button(QMessageBox::Ok)->click();
    // The sum stays at 1 from the first click; a connection that was still alive would make it 2
    // after the click on OK.
    EXPECT_EQ(receiver.clicks + receiver.finishes, 1);
  }
}
