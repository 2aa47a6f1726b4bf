/*
 * Checks an editable drop-down box through its public calls, its inner line edit, button and
 * completer, and the signals it emits. ComboProbe shows a box, finds those parts and logs the
 * signals as strings in the order they arrive. The main test feeds lists of steps through apply
 * and compares the log, index, texts and items after them. The other tests cover the read-only
 * switch, the ways the popup opens, and the timed error look with its lifetime.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringListModel>
#include <QTimer>
#include <QtTest/QTest>
#include <memory>
#include <string>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/EditComboBox.h"
#include "ql_test/Screenshot.h"

namespace editcombo_test {

using KT::Widgets::EditComboBox;

const char* const kNormalSheet = "QLineEdit{padding-left:8px;border-radius: 1px;border: 1px solid #989898;}";
const char* const kRedSheet = "QLineEdit{padding-left:8px;border-radius: 1px;border: 1px solid #FF4746;}";

// A shown box with its parts and every signal it emits, in order.
struct ComboProbe {
  // The signals are connected after the box is built, so whatever its constructor emits is not
  // logged. The lambdas hold the probe's address, so a probe has to stay where it was created.
  explicit ComboProbe(const QStringList& items)
      : box(items) {
    line = box.findChild<QLineEdit*>();
    button = box.findChild<QPushButton*>();
    completer = line ? line->completer() : nullptr;
    // currentIndexChanged has an int and a text form. Each gets its own log prefix, because
    // several actions emit just one of them.
    QObject::connect(&box, QOverload<int>::of(&EditComboBox::currentIndexChanged),
                     [this](int i) { log.push_back("index(" + std::to_string(i) + ")"); });
    QObject::connect(&box, QOverload<const QString&>::of(&EditComboBox::currentIndexChanged),
                     [this](const QString& t) { log.push_back("indexText(" + t.toStdString() + ")"); });
    QObject::connect(&box, &EditComboBox::currentTextChanged,
                     [this](const QString& t) { log.push_back("text(" + t.toStdString() + ")"); });
    box.resize(200, 24);
    box.show();
    QApplication::processEvents();
  }
  QStringList listed() const {
    auto* model = completer ? qobject_cast<QStringListModel*>(completer->model()) : nullptr;
    // The placeholder makes a missing model differ from an empty list, so the case for an empty
    // box cannot pass by accident.
    return model ? model->stringList() : QStringList{QStringLiteral("<no model>")};
  }
  bool popupVisible() const { return completer && completer->popup()->isVisible(); }

  EditComboBox box;
  QLineEdit* line = nullptr;
  QPushButton* button = nullptr;
  QCompleter* completer = nullptr;
  std::vector<std::string> log;
};

enum class Act { SetIndex,
                 SetCurrentText,
                 SetEditText,
                 Type,
                 SetLineText,
                 PressEnter,
                 Activate,
                 AddItem,
                 AddItems,
                 InsertItem,
                 InsertItems,
                 SetMaxCount,
                 RemoveItem,
                 Clear,
                 ClearEditText };

// Index and count actions read n and text actions read texts; PressEnter and the two clearing
// actions need neither.
struct Step {
  Act act;
  int n = 0;
  QStringList texts = {};
};

void apply(ComboProbe& p, const Step& s) {
  // value(0) gives an empty string for an empty list, so steps without text are fine here.
  const QString first = s.texts.value(0);
  switch (s.act) {
    case Act::SetIndex: p.box.setCurrentIndex(s.n); break;
    case Act::SetCurrentText: p.box.setCurrentText(first); break;
    case Act::SetEditText: p.box.setEditText(first); break;
    // Key events go through the line edit as a user's typing would, while setText below changes
    // the text from code.
    case Act::Type: QTest::keyClicks(p.line, first); break;
    case Act::SetLineText: p.line->setText(first); break;
    case Act::PressEnter: QTest::keyClick(p.line, Qt::Key_Return); break;
    // Stands in for the user choosing an entry in the popup; the string argument selects the text
    // form of the signal.
    case Act::Activate: emit p.completer->activated(first); break;
    case Act::AddItem: p.box.addItem(first); break;
    case Act::AddItems: p.box.addItems(s.texts); break;
    case Act::InsertItem: p.box.insertItem(s.n, first); break;
    case Act::InsertItems: p.box.insertItems(s.n, s.texts); break;
    case Act::SetMaxCount: p.box.setMaxCount(s.n); break;
    case Act::RemoveItem: p.box.removeItem(s.n); break;
    case Act::Clear: p.box.clear(); break;
    case Act::ClearEditText: p.box.clearEditText(); break;
  }
}

}  // namespace editcombo_test

TEST(EditComboBoxTest, ActionsEmitExactlyTheExpectedSignals) {
  using editcombo_test::Act;
  using editcombo_test::Step;
  ktwidgets_test::application();
  const QStringList ab{"A", "B"};
  const QStringList aba{"A", "B", "A"};
  struct Case {
    const char* name;
    QStringList items;
    std::vector<Step> setup;  // signals of these are not counted
    std::vector<Step> steps;
    std::vector<std::string> emitted;
    int index;
    QString text;
    QString line;
    QStringList listed;
  };
  // Many rows fix behaviour that differs from QComboBox. A change of the line text emits the int
  // signal alone, with -1 for a text that is no item, while setEditText also emits text signals
  // and repeats the index. Selecting index 2 of A, B, A emits index(0), the first A, although
  // currentIndex ends at 2. Selecting a missing item or index gives -1 and clears the line without
  // a signal. insertItem ignores its index, and removeItem leaves the list as it is.
  const std::vector<Case> cases = {
      {"new box", ab, {}, {}, {}, 0, "A", "", ab},
      {"new empty box", {}, {}, {}, {}, 0, "", "", {}},
      {"typing an item, then another text", ab, {}, {{Act::Type, 0, {"B"}}, {Act::SetLineText, 0, {"C"}}}, {"index(1)", "index(-1)"}, -1, "", "C", ab},
      {"setCurrentText takes the first equal item", aba, {{Act::SetIndex, 1}}, {{Act::SetCurrentText, 0, {"A"}}}, {"index(0)"}, 0, "A", "A", aba},
      {"setCurrentText of no item", ab, {{Act::SetIndex, 1}}, {{Act::SetCurrentText, 0, {"Z"}}}, {}, -1, "", "", ab},
      {"setCurrentIndex past an equal text", aba, {{Act::SetIndex, 1}}, {{Act::SetIndex, 2}}, {"index(0)"}, 2, "A", "A", aba},
      {"setCurrentIndex out of range", ab, {}, {{Act::SetIndex, 5}}, {}, -1, "", "", ab},
      {"setEditText at the same index", ab, {{Act::SetIndex, 1}}, {{Act::SetEditText, 0, {"B"}}}, {"index(1)", "indexText(B)", "text(B)"}, 1, "B", "B", ab},
      {"setEditText of no item", ab, {}, {{Act::SetEditText, 0, {"Z"}}}, {"index(-1)", "index(-1)", "text(Z)"}, -1, "", "Z", ab},
      {"completer activation", ab, {}, {{Act::Activate, 0, {"B"}}}, {"index(1)"}, 1, "B", "B", ab},
      {"editing finished on a text that became an item", ab, {{Act::SetLineText, 0, {"X"}}}, {{Act::AddItem, 0, {"X"}}, {Act::PressEnter}}, {"text(X)", "index(2)"}, 2, "X", "X", {"A", "B", "X"}},
      {"maximum count: lists all or nothing", ab, {{Act::SetMaxCount, 3}}, {{Act::AddItems, 0, {"X", "Y"}}, {Act::AddItem, 0, {"X"}}, {Act::AddItem, 0, {"Y"}}}, {}, 0, "A", "", {"A", "B", "X"}},
      {"a list that fits exactly", ab, {{Act::SetMaxCount, 4}}, {{Act::InsertItems, 0, {"X", "Y"}}}, {}, 0, "A", "", {"A", "B", "X", "Y"}},
      {"a smaller maximum keeps the items", ab, {}, {{Act::SetMaxCount, 1}, {Act::AddItem, 0, {"X"}}}, {}, 0, "A", "", ab},
      {"insertItem appends", ab, {}, {{Act::InsertItem, 0, {"X"}}, {Act::InsertItems, 1, {"Y", "Z"}}}, {}, 0, "A", "", {"A", "B", "X", "Y", "Z"}},
      {"removeItem changes nothing", ab, {{Act::SetIndex, 1}}, {{Act::RemoveItem, 0}}, {}, 1, "B", "B", ab},
      {"clear keeps index and edit text", ab, {{Act::SetIndex, 1}}, {{Act::Clear}}, {}, 1, "", "B", {}},
      {"clearEditText", ab, {{Act::SetIndex, 1}}, {{Act::ClearEditText}}, {"index(-1)", "text()"}, -1, "", "", ab},
  };
  for (const Case& c : cases) {
    // Each case gets its own box, so no text, index or maximum count carries over.
    editcombo_test::ComboProbe p(c.items);
    // The steps use these pointers unchecked; a failed assertion leaves the whole test, not just
    // this case.
    ASSERT_NE(p.line, nullptr);
    ASSERT_NE(p.completer, nullptr);
    for (const Step& s : c.setup) editcombo_test::apply(p, s);
    // Drops what the setup steps emitted, so the comparison covers the tested steps alone.
    p.log.clear();
    for (const Step& s : c.steps) editcombo_test::apply(p, s);
    EXPECT_EQ(p.log, c.emitted) << c.name;
    EXPECT_EQ(p.box.currentIndex(), c.index) << c.name;
    EXPECT_EQ(p.box.currentText(), c.text) << c.name;
    // The same text must also be readable through the Qt property system.
    EXPECT_EQ(p.box.property("currentText").toString(), c.text) << c.name;
    EXPECT_EQ(p.line->text(), c.line) << c.name;
    EXPECT_EQ(p.listed(), c.listed) << c.name;
    EXPECT_EQ(p.box.count(), c.listed.size()) << c.name;
    // Three signals occur just in the two setEditText cases, so the pictures show those.
    if (c.emitted.size() == 3) ql_test::saveScreenshot(p.box.grab().toImage());
  }
}

TEST(EditComboBoxTest, SetEditableMakesTheTextReadOnly) {
  ktwidgets_test::application();
  editcombo_test::ComboProbe p({"A"});
  EXPECT_FALSE(p.box.isEditable());
  // Setting the property must reach the same setter. The flag runs opposite to QComboBox: true
  // locks the line edit against typing.
  p.box.setProperty("editable", true);
  EXPECT_TRUE(p.line->isReadOnly());
  EXPECT_TRUE(p.box.isEditable());
  ql_test::saveScreenshot(p.box.grab().toImage());
  p.box.setEditable(false);
  EXPECT_FALSE(p.line->isReadOnly());
}

TEST(EditComboBoxTest, PopupOpensOnEnabledPressesTypingAndTheButton) {
  ktwidgets_test::application();
  const QStringList items{"xyz", "aBc", "abd"};
  struct PressCase {
    const char* name;
    bool enabled;
    bool opens;
  };
  for (const PressCase& c : {PressCase{"enabled", true, true}, PressCase{"disabled", false, false}}) {
    editcombo_test::ComboProbe p(items);
    // Even with the press sent directly to the line edit, a disabled box must keep its popup
    // closed.
    p.box.setEnabled(c.enabled);
    QTest::mousePress(p.line, Qt::LeftButton);
    EXPECT_EQ(p.popupVisible(), c.opens) << c.name;
    QTest::mouseRelease(p.line, Qt::LeftButton);
  }

  editcombo_test::ComboProbe typed(items);
  QTest::keyClicks(typed.line, QStringLiteral("b"));
  ASSERT_TRUE(typed.popupVisible());
  // Case-insensitive "contains": b matches aBc and abd, not xyz.
  QStringList offered;
  // completionModel holds the filtered rows, that is, what the popup offers, not the full item
  // list.
  for (int row = 0; row < typed.completer->completionCount(); ++row)
    offered << typed.completer->completionModel()->index(row, 0).data().toString();
  EXPECT_EQ(offered, (QStringList{"aBc", "abd"}));
  EXPECT_LE(typed.completer->maxVisibleItems(), 10);
  ql_test::saveScreenshot(typed.completer->popup()->grab().toImage(), QStringLiteral("typed"));

  editcombo_test::ComboProbe clicked(items);
  // Item 2 is chosen first so that the popup has a row to mark; the currentRow check below expects
  // the same 2.
  clicked.box.setCurrentIndex(2);
  clicked.completer->setCompletionPrefix(QStringLiteral("ab"));  // the button lists all items anyway
  QTest::mouseClick(clicked.button, Qt::LeftButton);
  ASSERT_TRUE(clicked.popupVisible());
  // The click must have cleared the prefix "ab", which would have left just two of the three
  // items.
  EXPECT_EQ(clicked.completer->completionPrefix(), QString());
  EXPECT_EQ(clicked.completer->completionCount(), 3);
  EXPECT_EQ(clicked.completer->currentRow(), 2);
  EXPECT_EQ(clicked.button->size(), QSize(20, 20));
  // A button that takes no focus leaves the keyboard focus where it was when it is clicked.
  EXPECT_EQ(clicked.button->focusPolicy(), Qt::NoFocus);
  ql_test::saveScreenshot(clicked.box.grab().toImage());
  ql_test::saveScreenshot(clicked.completer->popup()->grab().toImage(), QStringLiteral("popup"));
}

TEST(EditComboBoxTest, ErrorSheetTurnsBackOnItsOwnTimerAndDiesWithTheBox) {
  ktwidgets_test::application();
  editcombo_test::ComboProbe p({"A"});
  EXPECT_EQ(p.line->styleSheet(), QString::fromLatin1(editcombo_test::kNormalSheet));
  p.box.displayErrorStates();
  EXPECT_EQ(p.line->styleSheet(), QString::fromLatin1(editcombo_test::kRedSheet));
  ql_test::saveScreenshot(p.box.grab().toImage(), QStringLiteral("red"));
  // The timer is looked up after displayErrorStates, and its interval is checked before start(0)
  // below replaces it.
  QTimer* timer = p.box.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isSingleShot());
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 2000);
  // Fired now instead of waiting two seconds.
  timer->start(0);
  // The bound of 1000 rounds turns a timer that never fires into a failed check instead of a hang.
  for (int i = 0; i < 1000 && p.line->styleSheet() == QString::fromLatin1(editcombo_test::kRedSheet); ++i)
    QApplication::processEvents();
  // The restored sheet has one space more than the first one, and the comparison is exact.
  EXPECT_EQ(p.line->styleSheet(), QString::fromLatin1(editcombo_test::kNormalSheet) + QLatin1Char(' '));

  auto doomed = std::make_unique<KT::Widgets::EditComboBox>(QStringList{"A"});
  doomed->displayErrorStates();
  // QPointer turns null when its object is deleted, which shows that the pending timer goes with
  // the box.
  QPointer<QTimer> pending = doomed->findChild<QTimer*>();
  ASSERT_FALSE(pending.isNull());
  doomed.reset();
  EXPECT_TRUE(pending.isNull());
  // Gives any callback still queued for the deleted box a chance to run and show itself as a
  // crash.
  QApplication::processEvents();
}
