/*
 * Checks a spin box, two item delegates and a header with a check picture by sending key and mouse
 * events and reading back texts, stored cells, signals and pixels. A table helper opens an editor
 * through the view and commits it through the delegate, which covers the path from cell to editor
 * to model. The header test compares grabbed pixels with theme pictures and logs the signals of
 * each press. Each test requests the application first, because widgets need one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QValidator>
#include <QtTest/QTest>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/CheckBoxHeaderView.h"
#include "ktwidgets/CustomSpinBox.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "ktwidgets/QLItemLineEditDelegate.h"
#include "ktwidgets/qlItemDoubleSpinboxDelegate.h"
#include "ql_test/Screenshot.h"

namespace inputcontrols_test {

// Lets two doubles be compared bit by bit. Copying the bytes avoids the undefined behaviour of
// reading a double through an integer pointer.
std::uint64_t bitsOf(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A shown one-row table whose first column uses the number delegate and the
// second the line-edit delegate; the C locale gives "." as decimal point.
struct DelegateTable {
  DelegateTable()
      : model(1, 2), numbers(&view), texts(QRegExp(QStringLiteral("[0-9]{0,3}")), &view) {
    view.setLocale(QLocale::c());
    view.setModel(&model);
    view.setItemDelegateForColumn(0, &numbers);
    view.setItemDelegateForColumn(1, &texts);
    view.resize(400, 120);
    view.show();
    QApplication::processEvents();
  }
  // Opens the cell's editor as the view does.
  QWidget* open(int column, const QString& cellText) {
    const QModelIndex index = model.index(0, column);
    // Set before editing starts, because the delegate fills the editor from the model. If the view
    // opens no editor the result is null, which callers check.
    model.setData(index, cellText, Qt::EditRole);
    view.edit(index);
    return view.indexWidget(index);
  }
  // What the view does when the editor commits.
  QString commit(QWidget* editor, int column) {
    const QModelIndex index = model.index(0, column);
    view.itemDelegateForColumn(column)->setModelData(editor, &model, index);
    return model.data(index, Qt::EditRole).toString();
  }

  // Declaration order matters: the delegates have the view as parent and are destroyed before it,
  // so the view does not delete these members as children. The model goes last, after its view.
  QStandardItemModel model;
  QTableView view;
  qlItemDoubleSpinboxDelegate numbers;
  QLItemLineEditDelegate texts;
};

// Counts the header's image pixels found at the rectangle (4, 4, 16 x 16) of
// the grab, against the opaque pixels of the theme picture.
int picturePixelsAt(const QImage& grab, const QString& picture, int* opaque) {
  const QImage image = QImage(KT::Widgets::OrvikStyleManager::instance()->currentThemePath() + picture).convertToFormat(QImage::Format_ARGB32);
  int found = 0;
  *opaque = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      // Translucent pixels mix with the header's background and cannot be matched, so only opaque
      // ones count. The mask below drops alpha, which may differ between the two images.
      if (qAlpha(image.pixel(x, y)) != 255) continue;
      ++*opaque;
      if ((grab.pixel(4 + x, 4 + y) & 0xFFFFFF) == (image.pixel(x, y) & 0xFFFFFF)) ++found;
    }
  return found;
}

}  // namespace inputcontrols_test

TEST(CustomSpinBoxTest, EditingKeysAnnounceAnEmptyTextAndAnEmptiedBoxHoldsZero) {
  ktwidgets_test::application();
  KT::Widgets::CustomSpinBox spin;
  spin.setLocale(QLocale::c());
  spin.setValue(5);
  spin.show();
  QApplication::processEvents();
  QSignalSpy spy(&spin, &QDoubleSpinBox::textChanged);
  QTest::keyClick(&spin, Qt::Key_End);
  int backspaces = 0;
  while (!spin.text().isEmpty() && backspaces < 10) {
    spy.clear();
    QTest::keyClick(&spin, Qt::Key_Backspace);
    ++backspaces;
    ASSERT_FALSE(spy.isEmpty()) << backspaces;
    // The last text announced is empty even while characters remain: after the first press the box
    // reads "5.0".
    EXPECT_EQ(spy.last().at(0).toString(), QString()) << backspaces;
  }
  EXPECT_EQ(backspaces, 4);  // "5.00"
  EXPECT_EQ(spin.text(), QString());
  EXPECT_EQ(spin.value(), 0.0);
  ql_test::saveScreenshot(spin.grab().toImage());

  struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool announces;
  };
  const std::vector<KeyCase> keys = {
      {"Delete", Qt::Key_Delete, Qt::NoModifier, true},
      {"Ctrl+V", Qt::Key_V, Qt::ControlModifier, true},
      {"Ctrl+Shift+V", Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, false},
      {"Left", Qt::Key_Left, Qt::NoModifier, false},
  };
  for (const KeyCase& c : keys) {
    // Restores a non-empty text; Home then puts the cursor in front, so Delete has a character to
    // remove. The spy is cleared only afterwards, which drops the signals of this setup.
    spin.setValue(5);
    QTest::keyClick(&spin, Qt::Key_Home);
    spy.clear();
    QTest::keyClick(&spin, c.key, c.modifiers);
    const bool announced = !spy.isEmpty() && spy.last().at(0).toString().isEmpty();
    EXPECT_EQ(announced, c.announces) << c.name;
  }
}

TEST(ItemDelegatesTest, NumberCellsAreStoredWithThreeDecimalsAndEmptyCellsFollowTheFlag) {
  ktwidgets_test::application();
  struct Case {
    const char* name;
    bool emptyAllowed;
    QString cell;
    const char* typed;  // null: the editor is left as opened
    QString shown;
    QString stored;
  };
  const std::vector<Case> cases = {
      {"empty cell, empty not allowed", false, "", nullptr, "0.000", "0.000"},
      {"empty cell left empty", true, "", nullptr, "", ""},
      {"number cell, empty allowed", true, "1.25", nullptr, "1.250", "1.250"},
      {"typed 2.5", false, "0", "2.5", "0.000", "2.500"},
      {"typed into an empty cell", true, "", "2.5", "", "2.500"},
      {"largest three-decimal value", false, "", "999999999.999", "0.000", "999999999.999"},
      {"most negative three-decimal value", false, "", "-999999999.999", "0.000", "-999999999.999"},
  };
  for (const Case& c : cases) {
    inputcontrols_test::DelegateTable t;
    t.numbers.setEnableEmptyStr(c.emptyAllowed);
    auto* editor = qobject_cast<QDoubleSpinBox*>(t.open(0, c.cell));
    ASSERT_NE(editor, nullptr) << c.name;
    EXPECT_EQ(editor->text(), c.shown) << c.name;
    if (c.typed) {
      // Typed keys then replace the text already there, such as "0.000", instead of being inserted
      // into it.
      editor->selectAll();
      QTest::keyClicks(editor, QString::fromLatin1(c.typed));
    }
    EXPECT_EQ(t.commit(editor, 0), c.stored) << c.name;
  }
}

TEST(ItemDelegatesTest, NumberEditorHasNoButtonsNoStepAndTheLargestBoundsBelowOneThousandMillion) {
  ktwidgets_test::application();
  inputcontrols_test::DelegateTable t;
  auto* editor = qobject_cast<QDoubleSpinBox*>(t.open(0, QStringLiteral("7")));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->buttonSymbols(), QAbstractSpinBox::NoButtons);
  EXPECT_EQ(editor->decimals(), 3);
  EXPECT_EQ(editor->singleStep(), 0.0);
  // Rounded to three decimals by Qt.
  EXPECT_EQ(editor->maximum(), 1e9);
  EXPECT_EQ(editor->minimum(), -1e9);
  // With a step of 0 the Up key has nothing to add.
  QTest::keyClick(editor, Qt::Key_Up);
  EXPECT_EQ(editor->value(), 7.0);
  ql_test::saveScreenshot(t.view.grab().toImage());
  // Qt keeps the bounds it was given and rounds them again to new decimals:
  // at seven the given bounds show bit for bit.
  editor->setDecimals(7);
  // This is the double directly below 1e9, about 999999999.99999988. Three decimals round it up to
  // 1e9, seven keep it apart. The minimum differs only in the sign bit.
  EXPECT_EQ(inputcontrols_test::bitsOf(editor->maximum()), 0x41CDCD64FFFFFFFFull);
  EXPECT_EQ(inputcontrols_test::bitsOf(editor->minimum()), 0xC1CDCD64FFFFFFFFull);

  t.numbers.setMaxValue(10);
  // An open editor would be handed out again for this cell, so it is closed and the current cell
  // moved away before the new maximum is checked on a new editor.
  t.view.closePersistentEditor(t.model.index(0, 0));
  t.view.setCurrentIndex(t.model.index(0, 1));
  auto* bounded = qobject_cast<QDoubleSpinBox*>(t.open(0, QStringLiteral("7")));
  ASSERT_NE(bounded, nullptr);
  EXPECT_EQ(bounded->maximum(), 10.0);
}

TEST(ItemDelegatesTest, LineEditRefusesTextOutsideTheExpression) {
  ktwidgets_test::application();
  inputcontrols_test::DelegateTable t;
  auto* editor = qobject_cast<QLineEdit*>(t.open(1, QStringLiteral("12")));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), QStringLiteral("12"));
  ASSERT_NE(editor->validator(), nullptr);
  // The validator belongs to the editor's parent, so it is not destroyed together with the editor.
  EXPECT_EQ(editor->validator()->parent(), editor->parentWidget());
  editor->selectAll();
  // The letter and the minus sign are refused, and 7 would be a fourth digit, so 4, 5 and 6
  // remain.
  QTest::keyClicks(editor, QStringLiteral("4a5-67"));
  EXPECT_EQ(editor->text(), QStringLiteral("456"));
  EXPECT_EQ(t.commit(editor, 1), QStringLiteral("456"));
  ql_test::saveScreenshot(t.view.grab().toImage());
}

TEST(CheckBoxHeaderViewTest, PressOnTheCheckColumnTogglesThenEveryPressClicks) {
  ktwidgets_test::application();
  QStandardItemModel model(2, 3);
  QTableView view;
  auto* header = new KT::Widgets::CheckBoxHeaderView(1, QPoint(4, 4), QSize(16, 16), Qt::Horizontal);
  view.setHorizontalHeader(header);
  view.setModel(&model);
  // A header built by hand is not clickable by default, unlike the one a QTableView creates
  // itself.
  header->setSectionsClickable(true);
  view.resize(400, 150);
  view.show();
  QApplication::processEvents();

  std::vector<std::string> log;
  QObject::connect(header, &KT::Widgets::CheckBoxHeaderView::signalCheckStateChanged,
                   [&](bool s) { log.push_back(s ? "check(true)" : "check(false)"); });
  QObject::connect(header, &QHeaderView::sectionClicked, [&](int i) { log.push_back("clicked(" + std::to_string(i) + ")"); });
  const auto pressOn = [&](int section) {
    log.clear();
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Copied before the release, so the result holds only what the press caused. The click signal
    // thus has to come at the press already.
    const std::vector<std::string> pressed = log;
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    return pressed;
  };
  // The picture stays at (4, 4), over section 0, although the check column
  // is section 1.
  int opaque = 0;
  // EXPECT_EQ takes opaque by reference, so it is compared after the call has filled it in.
  EXPECT_EQ(inputcontrols_test::picturePixelsAt(header->viewport()->grab().toImage(), QStringLiteral("qssimage/selected.png"), &opaque), opaque);
  // A picture that failed to load has no pixels, and the comparison above would pass as 0 == 0.
  EXPECT_GT(opaque, 20);
  ql_test::saveScreenshot(view.grab().toImage(), QStringLiteral("selected"));

  // The header starts checked, so the first press unchecks it. The log also fixes the order: state
  // change before click.
  EXPECT_EQ(pressOn(1), (std::vector<std::string>{"check(false)", "clicked(1)"}));
  EXPECT_EQ(inputcontrols_test::picturePixelsAt(header->viewport()->grab().toImage(), QStringLiteral("qssimage/unselected.png"), &opaque), opaque);
  ql_test::saveScreenshot(view.grab().toImage(), QStringLiteral("unselected"));

  EXPECT_EQ(pressOn(0), (std::vector<std::string>{"clicked(0)"}));
  EXPECT_EQ(pressOn(2), (std::vector<std::string>{"clicked(2)"}));
  EXPECT_EQ(inputcontrols_test::picturePixelsAt(header->viewport()->grab().toImage(), QStringLiteral("qssimage/unselected.png"), &opaque), opaque);

  log.clear();
  // Setting the state from code must stay silent, unlike a press.
  header->setCheckState(true);
  EXPECT_TRUE(log.empty());
  // The stored flag decides the next toggle.
  EXPECT_EQ(pressOn(1), (std::vector<std::string>{"check(false)", "clicked(1)"}));
}
