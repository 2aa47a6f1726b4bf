// The line-style and marking-style editors on live style objects: refresh,
// live writes with redraws, the colour chooser, Reset / Cancel / OK, the
// style's lifetime and the backup's config.ini group.
#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "AppDataFolder.h"
#include "ModalRun.h"
#include "ProjectModel.h"
#include "TestApplication.h"
#include "deskpanels/GraphicsDrawLineStyleWidget.h"
#include "deskpanels/GraphicsDrawMarkingStyleWidget.h"
#include "ktwidgets/FramelessDialog.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/Screenshot.h"
#include "styles/StyleControls.h"
#include "vectorcanvas/GraphicsDrawLineStyle.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"

namespace style_editors_test {

using KT::GraphicsVector::GraphicsDrawLineStyle;
using KT::GraphicsVector::GraphicsDrawMarkingStyle;
using KT::GraphicsVector::VectorElement;
using KT::Widgets::FramelessDialog;
using KT::Widgets::GraphicsDrawLineStyleWidget;
using KT::Widgets::GraphicsDrawMarkingStyleWidget;
using ktwidgets_test::execWith;
using ktwidgets_test::ModalScript;

// Runs the line and marking editors against style objects owned by the tests, and checks that a
// change in a control goes into the style at once with one redraw signal. A style is handed in
// with the setContext call, after which updateUIFromModel fills the controls. The apply button is
// Reset; Cancel and the title bar button bring back the hand-in values, while OK keeps the current
// ones. Redraws are counted on the shared ProjectModel, which the fixture resets before each test.
// A destroyed editor leaves its backup in config.ini, where the values are read back.
QString sheet(int r, int g, int b) {
  return QStringLiteral("QToolButton{background-color:rgb(%1, %2, %3);border: 1px solid #4d5158;}").arg(r).arg(g).arg(b);
}

bool isChooser(QWidget* w) { return qobject_cast<FramelessDialog*>(w) != nullptr; }

// How a test answers the colour chooser.
enum class Answer { Accept,
                    // OK is pressed here too, but the chosen colour then comes back invalid.
                    AcceptInvalid,
                    Reject };

class StyleEditors : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensureTestApplication(); }
  // The model is one object for the whole process, so it is reset to keep tests apart.
  void SetUp() override { KT::Model::ProjectModel::instance()->reset(); }
  // The hook is global. Clearing it here also covers a test that a fatal assertion ended early.
  void TearDown() override { KT::Widgets::styles_detail::setChosenColorForTesting({}); }

  QSignalSpy redraws() {
    // Counting starts when the spy is made, so its place in a test decides which calls are
    // covered.
    return QSignalSpy(KT::Model::ProjectModel::instance(), &KT::Model::ProjectModel::signalRedrawAllWindows);
  }
  template <class T>
  static QList<T*> controls(QWidget& dialog) {
    // The cast is not checked at run time, so the argument must be one of the two editors.
    // Searching only the content holder keeps title bar and bottom buttons out of the lists, and
    // the tests then pick controls by their position.
    return static_cast<KT::Widgets::NexorimFramelessDialog&>(dialog).getContentHolder()->findChildren<T*>();
  }
  // Clicks the colour button and answers the chooser that it opens.
  void answerChooser(QToolButton* button, Answer answer, const QColor& colour) {
    if (answer == Answer::AcceptInvalid)
      KT::Widgets::styles_detail::setChosenColorForTesting([](const QColor&) { return QColor(); });
    // The click below blocks until the chooser closes, so the script with the answer has to be
    // ready before it.
    ModalScript script({{isChooser, [answer, colour](QWidget* w) {
                           auto* chooser = qobject_cast<FramelessDialog*>(w);
                           EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Select Color"));
                           auto* colours = chooser->findChild<QColorDialog*>();
                           ASSERT_NE(colours, nullptr);
                           // The embedded colour dialog has no buttons of its own; OK and Cancel
                           // belong to the frame around it.
                           EXPECT_TRUE(colours->testOption(QColorDialog::NoButtons));
                           colours->setCurrentColor(colour);
                           (answer == Answer::Reject ? chooser->GetCancelButton() : chooser->GetOKButton())->click();
                         }}});
    button->click();
    // Fails when the click opened no chooser, in which case none of the checks in the script would
    // have run.
    EXPECT_EQ(script.stepsRun(), 1u);
  }
  std::string pythonValue(const std::string& group, const std::string& key) {
    ql_test::PythonOracle oracle;
    // The fallback covers a missing group as well as a missing key, and setting optionxform to str
    // keeps the upper-case letters of the keys.
    const std::string script =
        "import configparser\n"
        "c = configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform = str\n"
        "c.read(r'''" +
        folder_.configFile().toStdString() +
        "''')\n"
        "open('out.txt', 'w').write(c.get('" +
        group + "', '" + key + "', fallback='<none>'))\n";
    if (oracle.run(script) != 0) {
      ADD_FAILURE() << oracle.log();
      return {};
    }
    std::ifstream in(oracle.path("out.txt"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  AppDataFolder folder_;
};

std::shared_ptr<GraphicsDrawLineStyle> lineStyle(int shape, double width, const QColor& colour) {
  auto style = std::make_shared<GraphicsDrawLineStyle>();
  // The shape comes in as a plain int, so a test can also build one that the list does not offer,
  // such as 9.
  style->setLineStyle(static_cast<VectorElement::Style>(shape));
  style->setLineWidth(width);
  style->setLineColor(colour);
  return style;
}

std::shared_ptr<GraphicsDrawMarkingStyle> markingStyle() {
  // Apart from the shown content, every value differs from the reset defaults (size 16, precision
  // 2, unit 0, unit shown), so a restored style can be told from a reset one.
  auto style = std::make_shared<GraphicsDrawMarkingStyle>();
  style->setMarkingColor(QColor(10, 20, 30));
  style->setFontColor(QColor(40, 50, 60));
  style->setFontSize(10);
  style->setPrecision(3);
  style->setUnit(2);
  style->setShowUnit(false);
  style->setShowContent(true);
  return style;
}

TEST_F(StyleEditors, LineListsCarryTheirValues) {
  GraphicsDrawLineStyleWidget editor;
  const QList<QComboBox*> lists = controls<QComboBox>(editor);
  ASSERT_EQ(lists.size(), 2);
  QComboBox* shapes = lists[0];
  ASSERT_EQ(shapes->count(), 8);
  EXPECT_EQ(shapes->iconSize(), QSize(150, 20));
  for (int i = 0; i < 8; ++i) {
    // All eight entries show the same blank text; only the picture and the data tell them apart.
    EXPECT_EQ(shapes->itemText(i), QStringLiteral(" "));
    EXPECT_EQ(shapes->itemData(i), QVariant(i));
    EXPECT_FALSE(shapes->itemIcon(i).isNull()) << "theme picture of shape " << i;
  }
  const char* widths[] = {"0.05", "0.09", "0.13", "0.18", "0.20", "0.25", "0.30", "0.35", "0.40", "0.50", "0.53",
                          "0.60", "0.70", "0.80", "0.90", "1.00", "1.06", "1.20", "1.40", "1.58", "2.00", "2.11"};
  ASSERT_EQ(lists[1]->count(), 22);
  for (int i = 0; i < 22; ++i) {
    EXPECT_EQ(lists[1]->itemText(i), QLatin1String(widths[i]));
    EXPECT_EQ(lists[1]->itemData(i).toDouble(), QString::fromLatin1(widths[i]).toDouble());
  }
  // Before a style is handed in: first entries, the class default colour.
  EXPECT_EQ(shapes->currentIndex(), 0);
  EXPECT_EQ(lists[1]->currentIndex(), 0);
  EXPECT_EQ(controls<QToolButton>(editor).at(0)->styleSheet(), sheet(255, 0, 0));
  EXPECT_EQ(editor.getApplyButton()->text(), QStringLiteral("Reset"));
  // The editor is not shown in this test, so isVisibleTo asks whether the button would be visible
  // if it were.
  EXPECT_TRUE(editor.getApplyButton()->isVisibleTo(&editor));
}

TEST_F(StyleEditors, LineRefreshSelectsByDataAndWritesNothing) {
  struct Case {
    int shape;
    double width;
    int shapeIndex;
    QString widthText;  // empty: no selection
  };
  // Entries are matched by value, so 1.2 finds "1.20". Width 0.15 and shape 9 are in no list: the
  // selection becomes -1 and the style keeps its value.
  const Case cases[] = {
      {0, 0.25, 0, QStringLiteral("0.25")},
      {3, 0.15, 3, QString()},
      {7, 1.2, 7, QStringLiteral("1.20")},
      {9, 2.11, -1, QStringLiteral("2.11")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    auto style = lineStyle(c.shape, c.width, QColor(1, 2, 3));
    GraphicsDrawLineStyleWidget editor;
    // Made before the style is handed in, so a redraw sent by the refresh itself would be counted.
    QSignalSpy spy = redraws();
    editor.setContextGraphicsDrawLineStyle(style);
    editor.updateUIFromModel();
    const QList<QComboBox*> lists = controls<QComboBox>(editor);
    EXPECT_EQ(lists[0]->currentIndex(), c.shapeIndex);
    EXPECT_EQ(lists[1]->currentText(), c.widthText);
    if (c.widthText.isEmpty()) EXPECT_EQ(lists[1]->currentIndex(), -1);
    EXPECT_EQ(controls<QToolButton>(editor).at(0)->styleSheet(), sheet(1, 2, 3));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(int(style->getLineStyle()), c.shape);
    EXPECT_EQ(style->getLineWidth(), c.width);
    EXPECT_EQ(style->getLineColor(), QColor(1, 2, 3));
  }
}

TEST_F(StyleEditors, LineShapeAndWidthChangesGoIntoTheStyle) {
  auto style = lineStyle(2, 0.25, Qt::red);
  GraphicsDrawLineStyleWidget editor;
  editor.setContextGraphicsDrawLineStyle(style);
  editor.updateUIFromModel();
  QSignalSpy spy = redraws();
  const QList<QComboBox*> lists = controls<QComboBox>(editor);
  // Shape 2 is selected already, so the list reports no change.
  lists[0]->setCurrentIndex(2);
  EXPECT_EQ(spy.count(), 0) << "re-picking the selected entry writes nothing";
  // Every entry shows " ", yet another entry is a change.
  lists[0]->setCurrentIndex(6);
  EXPECT_EQ(int(style->getLineStyle()), 6);
  EXPECT_EQ(spy.count(), 1);
  lists[1]->setCurrentIndex(lists[1]->findText(QStringLiteral("1.06")));
  EXPECT_EQ(style->getLineWidth(), 1.06);
  EXPECT_EQ(spy.count(), 2);
  editor.show();
  ql_test::saveScreenshot(editor.grab().toImage());
}

TEST_F(StyleEditors, LineColourChooser) {
  struct Case {
    Answer answer;
    QColor expected;
    int redraws;
  };
  // An invalid colour leaves the style blue but still causes a redraw, while Cancel causes none.
  const Case cases[] = {
      {Answer::Accept, QColor(255, 0, 0), 1},
      {Answer::AcceptInvalid, QColor(0, 0, 255), 1},
      {Answer::Reject, QColor(0, 0, 255), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.answer));
    auto style = lineStyle(0, 0.25, QColor(0, 0, 255));
    GraphicsDrawLineStyleWidget editor;
    editor.setContextGraphicsDrawLineStyle(style);
    editor.updateUIFromModel();
    QSignalSpy spy = redraws();
    QToolButton* button = controls<QToolButton>(editor).at(0);
    answerChooser(button, c.answer, QColor(255, 0, 0));
    EXPECT_EQ(style->getLineColor(), c.expected);
    EXPECT_EQ(button->styleSheet(), sheet(c.expected.red(), c.expected.green(), c.expected.blue()));
    EXPECT_EQ(spy.count(), c.redraws);
    // Keeps the invalid answer of one case from reaching the next.
    KT::Widgets::styles_detail::setChosenColorForTesting({});
  }
}

TEST_F(StyleEditors, MarkingColourButtonsPickTheirColour) {
  struct Case {
    int button;  // 0: marking colour ("captioncolor" 1), 1: text colour (2)
    QColor marking, text;
  };
  // Each row lists both colours, so a button that wrote to the wrong one, or to both, would be
  // noticed.
  const Case cases[] = {
      {0, QColor(255, 0, 0), QColor(40, 50, 60)},
      {1, QColor(10, 20, 30), QColor(255, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    auto style = markingStyle();
    GraphicsDrawMarkingStyleWidget editor;
    editor.setContextGraphicsDrawMarkingStyle(style);
    editor.updateUIFromModel();
    const QList<QToolButton*> buttons = controls<QToolButton>(editor);
    ASSERT_EQ(buttons.size(), 2);
    // The property holds the button's position plus one and tells the two buttons apart.
    EXPECT_EQ(buttons[c.button]->property("captioncolor").toInt(), c.button + 1);
    QSignalSpy spy = redraws();
    answerChooser(buttons[c.button], Answer::Accept, QColor(255, 0, 0));
    EXPECT_EQ(style->getMarkingColor(), c.marking);
    EXPECT_EQ(style->getFontColor(), c.text);
    EXPECT_EQ(buttons[0]->styleSheet(), sheet(c.marking.red(), c.marking.green(), c.marking.blue()));
    EXPECT_EQ(buttons[1]->styleSheet(), sheet(c.text.red(), c.text.green(), c.text.blue()));
    EXPECT_EQ(spy.count(), 1);
  }
}

TEST_F(StyleEditors, MarkingListsWriteAllFiveValues) {
  auto style = markingStyle();
  GraphicsDrawMarkingStyleWidget editor;
  editor.setContextGraphicsDrawMarkingStyle(style);
  editor.updateUIFromModel();
  const QList<QComboBox*> lists = controls<QComboBox>(editor);
  const QList<QCheckBox*> boxes = controls<QCheckBox>(editor);
  ASSERT_EQ(lists.size(), 3);
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_EQ(lists[0]->currentText(), QStringLiteral("10"));
  EXPECT_EQ(lists[1]->currentText(), QStringLiteral("0.000"));
  EXPECT_EQ(lists[2]->currentText(), QStringLiteral("cm"));
  EXPECT_FALSE(boxes[0]->isChecked());
  EXPECT_TRUE(boxes[1]->isChecked());

  QStringList precisions = {QStringLiteral("0")};
  // The QString constructor repeats the zero i times, so entry 3 reads "0.000" and the index
  // equals the number of decimals.
  for (int i = 1; i <= 8; ++i) precisions << QStringLiteral("0.") + QString(i, QLatin1Char('0'));
  QStringList sizes;
  for (int i = 6; i <= 24; ++i) sizes << QString::number(i);
  const QStringList units = {"m", "dm", "cm", "mm", "km", "mile", "ft", "in"};
  struct Case {
    int list;
    QStringList texts;
    int firstValue;
  };
  // The stored value is the first value plus the index. Sizes begin at 6, so index 4 stores 10;
  // precision and unit store the index itself.
  const Case cases[] = {{0, sizes, 6}, {1, precisions, 0}, {2, units, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(lists[c.list]->count(), c.texts.size());
    for (int i = 0; i < c.texts.size(); ++i) {
      SCOPED_TRACE(c.texts[i].toStdString());
      EXPECT_EQ(lists[c.list]->itemText(i), c.texts[i]);
      QSignalSpy spy = redraws();
      lists[c.list]->setCurrentIndex(i);
      // Read again after each pick, in the order of the lists, so that c.list can index it.
      const int written[] = {style->getFontSize(), style->getPrecision(), style->getUnit()};
      EXPECT_EQ(written[c.list], c.firstValue + i);
      // One change writes all the values from the controls, so the two lists not touched must
      // still agree with the style.
      for (int other = 0; other < 3; ++other) EXPECT_EQ(written[other], lists[other]->currentData().toInt());
      EXPECT_FALSE(style->isShowUnit());
      EXPECT_TRUE(style->isShowContent());
      // The hand-in values are on no list's first entry, so every pick is
      // a change and one redraw.
      EXPECT_EQ(spy.count(), 1);
    }
  }
  QSignalSpy spy = redraws();
  boxes[0]->setChecked(true);
  EXPECT_TRUE(style->isShowUnit());
  boxes[1]->setChecked(false);
  EXPECT_FALSE(style->isShowContent());
  // Each box causes one redraw of its own.
  EXPECT_EQ(spy.count(), 2);

  // A value no entry carries: that list has no selection and writes 0.
  style->setFontSize(30);
  editor.updateUIFromModel();
  EXPECT_EQ(lists[0]->currentIndex(), -1);
  // Picking a precision writes the size as well. The size list has no current data, and an empty
  // QVariant converts to 0, so 30 turns into 0.
  lists[1]->setCurrentIndex(4);
  EXPECT_EQ(style->getFontSize(), 0);
  EXPECT_EQ(style->getPrecision(), 4);
  editor.show();
  ql_test::saveScreenshot(editor.grab().toImage());
}

TEST_F(StyleEditors, ResetThenCancelOkOrClose) {
  enum Finish { Cancel,
                Ok,
                TitleBarClose };
  struct Case {
    Finish finish;
    int result;
    bool defaults;  // the style ends on the defaults, else on the hand-in values
  };
  // Closing by the title bar has to behave like Cancel in both the result and the style.
  const Case cases[] = {{Cancel, QDialog::Rejected, false}, {Ok, QDialog::Accepted, true}, {TitleBarClose, QDialog::Rejected, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.finish));
    auto line = lineStyle(4, 1.4, QColor(0, 0, 255));
    auto marking = markingStyle();
    GraphicsDrawLineStyleWidget lineEditor;
    GraphicsDrawMarkingStyleWidget markingEditor;
    lineEditor.setContextGraphicsDrawLineStyle(line);
    lineEditor.updateUIFromModel();
    markingEditor.setContextGraphicsDrawMarkingStyle(marking);
    markingEditor.updateUIFromModel();
    // Returns the action that runs while the editor's modal loop is active. It keeps references to
    // the case and the editor, and both outlive the execWith call.
    auto script = [&c](KT::Widgets::NexorimFramelessDialog& editor) {
      return [&c, &editor] {
        QSignalSpy spy = QSignalSpy(KT::Model::ProjectModel::instance(), &KT::Model::ProjectModel::signalRedrawAllWindows);
        editor.getApplyButton()->click();
        EXPECT_TRUE(editor.isVisible());
        // Reset writes to the live style at once with a single redraw and leaves the editor open,
        // so Cancel still has something to undo.
        EXPECT_EQ(spy.count(), 1);
        if (c.finish == Cancel) editor.getCancelButton()->click();
        if (c.finish == Ok) editor.getOKButton()->click();
        if (c.finish == TitleBarClose) editor.getWindowTitleCloseButton()->click();
      };
    };
    EXPECT_EQ(execWith(lineEditor, script(lineEditor)), c.result);
    EXPECT_EQ(execWith(markingEditor, script(markingEditor)), c.result);
    GraphicsDrawLineStyle lineDefaults;
    lineDefaults.resetDefault();
    // Using auto makes a copy, which is needed: the shared pointer returned by lineStyle is gone
    // at the end of this statement, and a reference into it would dangle.
    const auto expectedLine = c.defaults ? lineDefaults : *lineStyle(4, 1.4, QColor(0, 0, 255));
    EXPECT_EQ(int(line->getLineStyle()), int(expectedLine.getLineStyle()));
    EXPECT_EQ(line->getLineWidth(), expectedLine.getLineWidth());
    EXPECT_EQ(line->getLineColor(), expectedLine.getLineColor());
    if (c.defaults) {
      // The defaults are also spelled out as numbers, because a comparison with resetDefault alone
      // would follow any change made to it.
      EXPECT_EQ(int(line->getLineStyle()), 0);
      EXPECT_EQ(line->getLineWidth(), 0.25);
      EXPECT_EQ(line->getLineColor(), QColor(255, 0, 0, 255));
      EXPECT_EQ(marking->getMarkingColor(), QColor(255, 128, 0, 255));
      EXPECT_EQ(marking->getFontColor(), QColor(0, 192, 0, 255));
      EXPECT_EQ(marking->getFontSize(), 16);
      EXPECT_EQ(marking->getPrecision(), 2);
      EXPECT_EQ(marking->getUnit(), 0);
      EXPECT_TRUE(marking->isShowUnit());
      EXPECT_TRUE(marking->isShowContent());
    } else {
      EXPECT_EQ(marking->getMarkingColor(), QColor(10, 20, 30));
      EXPECT_EQ(marking->getFontSize(), 10);
      EXPECT_EQ(marking->getPrecision(), 3);
      EXPECT_EQ(marking->getUnit(), 2);
      EXPECT_FALSE(marking->isShowUnit());
    }
  }
}

TEST_F(StyleEditors, EditorsNeverKeepTheStyleAlive) {
  auto line = lineStyle(1, 0.5, QColor(0, 0, 255));
  auto marking = markingStyle();
  GraphicsDrawLineStyleWidget lineEditor;
  GraphicsDrawMarkingStyleWidget markingEditor;
  lineEditor.setContextGraphicsDrawLineStyle(line);
  lineEditor.updateUIFromModel();
  markingEditor.setContextGraphicsDrawMarkingStyle(marking);
  markingEditor.updateUIFromModel();
  // An edit and a Reset run on each editor first, so the counts below would reveal a pointer that
  // either of them had kept.
  controls<QComboBox>(lineEditor).at(1)->setCurrentIndex(3);
  controls<QComboBox>(markingEditor).at(1)->setCurrentIndex(3);
  lineEditor.slotUIButtonApply();
  markingEditor.slotUIButtonApply();
  // A count of 1 means that only the test's own pointer is left.
  EXPECT_EQ(line.use_count(), 1);
  EXPECT_EQ(marking.use_count(), 1);

  // The host drops the styles while the editors are open.
  auto dropAndTry = [this](KT::Widgets::NexorimFramelessDialog& editor, std::shared_ptr<void> style,
                           const std::function<void()>& refresh) {
    // The spy covers the whole modal run, so edits, Reset, refresh and Cancel must all stay silent
    // once the style is gone.
    QSignalSpy spy = redraws();
    const int result = execWith(editor, [&] {
      // This is the last owner, because the caller moved its pointer in, so the style is destroyed
      // while the editor is open. The void pointer lets one helper serve both style types.
      style.reset();
      // The controls can still be changed, but there is no style left to write to.
      for (QComboBox* list : controls<QComboBox>(editor)) list->setCurrentIndex(list->count() - 1);
      for (QCheckBox* box : controls<QCheckBox>(editor)) box->toggle();
      editor.getApplyButton()->click();
      refresh();
      EXPECT_TRUE(editor.isVisible());
      editor.getCancelButton()->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(spy.count(), 0);
  };
  // The move is essential: a copy would leave the test's own pointer holding the style, and
  // nothing would be dropped.
  dropAndTry(lineEditor, std::move(line), [&] { lineEditor.updateUIFromModel(); });
  dropAndTry(markingEditor, std::move(marking), [&] { markingEditor.updateUIFromModel(); });
  // A colour button without a live style opens no chooser (the script ends
  // one that opens, and fails).
  ModalScript none({});
  for (QToolButton* button : controls<QToolButton>(markingEditor)) button->click();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(StyleEditors, DestroyedEditorWritesTheHandInValues) {
  auto line = lineStyle(3, 0.5, QColor(0, 0, 255));
  auto marking = markingStyle();
  {
    // The inner block ends the editors while the styles live on, so the file and the live styles
    // can both be checked afterwards.
    GraphicsDrawLineStyleWidget lineEditor;
    GraphicsDrawMarkingStyleWidget markingEditor;
    lineEditor.setContextGraphicsDrawLineStyle(line);
    markingEditor.setContextGraphicsDrawMarkingStyle(marking);
    lineEditor.updateUIFromModel();
    markingEditor.updateUIFromModel();
    // Live edits stay in the live styles; the backups keep the hand-in.
    controls<QComboBox>(lineEditor).at(0)->setCurrentIndex(5);
    controls<QComboBox>(markingEditor).at(0)->setCurrentIndex(0);
    lineEditor.show();
    markingEditor.show();
  }
  // The file has the hand-in shape 3, although the list was moved to 5 before the editor ended.
  EXPECT_EQ(pythonValue("GraphicsDrawLineStyle", "Shape"), "3");
  EXPECT_EQ(pythonValue("GraphicsDrawLineStyle", "Width"), "0.5");
  EXPECT_EQ(pythonValue("GraphicsDrawMarkingStyle", "FontSize"), "10");
  EXPECT_EQ(pythonValue("GraphicsDrawMarkingStyle", "Precise"), "3");
  EXPECT_EQ(pythonValue("GraphicsDrawMarkingStyle", "Unit"), "2");
  EXPECT_EQ(pythonValue("GraphicsDrawMarkingStyle", "UnitShow"), "false");
  QSettings settings(folder_.configFile(), QSettings::IniFormat);
  // QSettings stores a QColor in an encoded form of its own, so the colours are read back through
  // Qt and not through Python.
  EXPECT_EQ(settings.value(QStringLiteral("GraphicsDrawLineStyle/Color")).value<QColor>(), QColor(0, 0, 255));
  EXPECT_EQ(settings.value(QStringLiteral("GraphicsDrawMarkingStyle/CaptionColor")).value<QColor>(), QColor(10, 20, 30));
  EXPECT_EQ(settings.value(QStringLiteral("GraphicsDrawMarkingStyle/CaptionFontColor")).value<QColor>(),
            QColor(40, 50, 60));
  // The live styles keep the edits: shape 5, and size 6 from the first entry of the size list.
  EXPECT_EQ(int(line->getLineStyle()), 5);
  EXPECT_EQ(marking->getFontSize(), 6);
}

}  // namespace style_editors_test
