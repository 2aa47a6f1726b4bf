// The tree segmentation dialog: its form, the stored Advanced Settings per
// collection method, the coupled ranges and a config.ini that cannot be
// written.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "AppDataFolder.h"
#include "ModalRun.h"
#include "QtMessageCapture.h"
#include "TestApplication.h"
#include "deskpanels/ForestryTreeDivisionDialog.h"
#include "forestry/ForestryTreeDivisionSetting.h"
#include "ktwidgets/FramelessDialog.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/Screenshot.h"

namespace forestry_tree_test {

using KT::Widgets::ForestryTreeDivisionDialog;
using KT::Widgets::ForestryTreeDivisionSetting;
using ktwidgets_test::ModalScript;
using ktwidgets_test::ModalStep;

// Drives the tree segmentation dialog and its modal Advanced Settings form, and compares getters,
// form fields and config.ini with two rows of six numbers, one per collection method. A row holds
// search radius, lowest and highest height, lowest and highest angle, and cluster range.
// ForestryTree supplies the config folder and runAdvanced, which opens the modal form, acts on it
// and closes it. ForestryCouplings adds a settings form that is shown and active, because ranges
// and hints depend on the keyboard focus. What OK wrote is read by Python, so the check does not
// lean on the Qt code that wrote it.
const std::vector<double> kHand = {10, 1, 2, 75, 105, static_cast<double>(0.4f)};
const std::vector<double> kCar = {20, 1, 2.5, 60, 120, static_cast<double>(0.4f)};
// The form rows differ from the rows above only in the last value. The getter's 0.4 has passed
// through a float and is 0.4000000059604645 as a double, while the field holds the double 0.4, so
// exact comparison needs both.
const std::vector<double> kHandForm = {10, 1, 2, 75, 105, 0.4};
const std::vector<double> kCarForm = {20, 1, 2.5, 60, 120, 0.4};

bool isSetting(QWidget* w) { return qobject_cast<ForestryTreeDivisionSetting*>(w) != nullptr; }

template <class T>
T* child(QObject* parent, const char* name) {
  // Searches all descendants and gives null unless both name and type match. Several callers use
  // the result unchecked, so the object names must stay as they are.
  return parent->findChild<T*>(QLatin1String(name));
}

class ForestryTree : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensureTestApplication(); }

  QPushButton* advancedButton(ForestryTreeDivisionDialog& dialog) {
    for (QPushButton* b : dialog.bottomWidget()->findChildren<QPushButton*>())
      if (b->text() == QLatin1String("Advanced Settings")) return b;
    // The button is recognised by its visible text, so a changed caption or a translation ends
    // here with null.
    return nullptr;
  }
  // Opens Advanced Settings, runs the action on it, then presses OK (accept)
  // or Cancel.
  void runAdvanced(ForestryTreeDivisionDialog& dialog, const std::function<void(ForestryTreeDivisionSetting&)>& action,
                   bool accept) {
    QPushButton* button = advancedButton(dialog);
    // A fatal assertion inside a helper leaves only the helper; the calling test goes on.
    ASSERT_NE(button, nullptr);
    // The script has to be in place before the click, because the click does not return until the
    // modal form has closed. The action runs first and the OK or Cancel press then ends the form.
    ModalScript script({{isSetting, [action, accept](QWidget* w) {
                           auto* setting = qobject_cast<ForestryTreeDivisionSetting*>(w);
                           action(*setting);
                           (accept ? setting->getOKButton() : setting->getCancelButton())->click();
                         }}});
    button->click();
    // One finished step proves that the form did open. Without this check the expectations inside
    // an action could be skipped unnoticed.
    EXPECT_EQ(script.stepsRun(), 1u);
  }
  // The stored text as python's configparser reads the file, Qt's quotes
  // stripped; "<none>" without the group or key.
  std::string storedByPython(const std::string& group) {
    ql_test::PythonOracle oracle;
    // Setting optionxform to str keeps the case of the keys, which configparser would otherwise
    // turn to lower case, and interpolation=None leaves percent signs alone. The group name serves
    // as section and as key.
    const std::string script =
        "import configparser\n"
        "c = configparser.ConfigParser(interpolation=None)\n"
        "c.optionxform = str\n"
        "c.read(r'''" +
        folder_.configFile().toStdString() +
        "''')\n"
        "g = '" +
        group +
        "'\n"
        "v = c[g][g].strip('\"') if c.has_section(g) and g in c[g] else '<none>'\n"
        "open('out.txt', 'w').write(v)\n";
    if (oracle.run(script) != 0) {
      ADD_FAILURE() << oracle.log();
      return {};
    }
    std::ifstream in(oracle.path("out.txt"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Group and key carry the same name, as in the file the dialog writes. QSettings puts quotes
  // around a text with commas, which keeps it one text when it is read again.
  void store(const QString& group, const QVariant& value) {
    QSettings settings(folder_.configFile(), QSettings::IniFormat);
    settings.beginGroup(group);
    settings.setValue(group, value);
    settings.endGroup();
    // Writes the file now, so that a dialog built next finds the value on disk.
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
  }

  // As a fixture member it exists before the dialogs of a test body and outlives them.
  AppDataFolder folder_;
};

TEST_F(ForestryTree, FreshDialogGettersAndDefaultParameters) {
  ForestryTreeDivisionDialog dialog;
  EXPECT_EQ(dialog.getSelectMethod(), ForestryTreeDivisionDialog::Handheld);
  EXPECT_EQ(dialog.getMinpointCountValue(), 500);
  EXPECT_EQ(dialog.getVoxelSize(), 0.1f);
  EXPECT_EQ(dialog.getSettingPram(), kHand);
  EXPECT_DOUBLE_EQ(dialog.getSettingPram().back(), 0.4000000059604645);
  child<QRadioButton>(&dialog, "m_pCarModel")->click();
  EXPECT_EQ(dialog.getSelectMethod(), ForestryTreeDivisionDialog::VehicleMounted);
  EXPECT_EQ(dialog.getSettingPram(), kCar);
  // Reading the defaults and switching the method must not create the file.
  EXPECT_FALSE(QFile::exists(folder_.configFile()));

  auto* points = child<QDoubleSpinBox>(&dialog, "m_pMinpointcountSpinBox");
  auto* voxel = child<QDoubleSpinBox>(&dialog, "m_pVoxelSizeSpinBox");
  EXPECT_EQ(points->decimals(), 0);
  EXPECT_DOUBLE_EQ(points->maximum(), 10000000);
  // With no decimals the field rounds 1234.4 to 1234 before the getter sees it.
  points->setValue(1234.4);
  EXPECT_EQ(dialog.getMinpointCountValue(), 1234);
  EXPECT_DOUBLE_EQ(voxel->minimum(), 0.02);
  EXPECT_DOUBLE_EQ(voxel->maximum(), 1);
  EXPECT_DOUBLE_EQ(voxel->singleStep(), 0.01);
  dialog.show();
  ql_test::saveScreenshot(dialog.grab().toImage());
}

TEST_F(ForestryTree, EveryNamedObjectOfBothFormsExists) {
  ForestryTreeDivisionDialog dialog;
  for (const char* name : {"gridLayout", "horizontalLayout", "m_pMethodLabel", "m_pHoldModel", "m_pCarModel",
                           "buttonGroup", "m_pMinpointcountLabel", "m_pMinpointcountSpinBox", "m_pVoxelSizeLable",
                           "m_pVoxelSizeSpinBox"})
    EXPECT_NE(child<QObject>(&dialog, name), nullptr) << name;
  EXPECT_TRUE(child<QRadioButton>(&dialog, "m_pHoldModel")->isChecked());
  runAdvanced(
      dialog,
      [](ForestryTreeDivisionSetting& setting) {
        for (const char* name :
             {"gridLayout", "m_pSearchRadiusLabel", "m_pSearchRadiuBox", "m_pHeightRangelabel", "horizontalLayout",
              "m_pHeightBoxMin", "label", "m_pHeightBoxMax", "m_pAngleRangeLabel", "horizontalLayout_2",
              "m_pAngleBoxMin", "label_2", "m_pAngleBoxMax", "m_pClusterRangeLabel", "m_pClusterBox"})
          EXPECT_NE(child<QObject>(&setting, name), nullptr) << name;
        EXPECT_EQ(child<QWidget>(&setting, "label")->height(), 1);
        EXPECT_EQ(setting.resetButton()->property(KT::Widgets::kCancelButtonProperty).toBool(), true);
        // Index 0 puts Reset ahead of the other items in the bottom row.
        EXPECT_EQ(setting.bottomLayout()->indexOf(setting.resetButton()), 0);
        EXPECT_GE(setting.width(), setting.getContentHolder()->width());
        ql_test::saveScreenshot(setting.grab().toImage(), QStringLiteral("advanced"));
      },
      false);
}

TEST_F(ForestryTree, AdvancedSettingsFieldsHaveTheirRanges) {
  // The form stands alone here, without the dialog that would hand it stored parameters, so the
  // values are its own defaults and equal the hand-held row.
  ForestryTreeDivisionSetting setting;
  struct Case {
    const char* name;
    double minimum, maximum, step, value;
  };
  // Before any coupling has run.
  const Case cases[] = {{"m_pSearchRadiuBox", 5, 30, 1, 10}, {"m_pHeightBoxMin", 0, 3, 0.1, 1}, {"m_pHeightBoxMax", 0, 3, 0.1, 2}, {"m_pAngleBoxMin", 55, 130, 0.1, 75}, {"m_pAngleBoxMax", 0, 130, 0.1, 105}, {"m_pClusterBox", 0.3, 2, 0.1, 0.4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* box = child<QDoubleSpinBox>(&setting, c.name);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->decimals(), 1);
    EXPECT_DOUBLE_EQ(box->minimum(), c.minimum);
    EXPECT_DOUBLE_EQ(box->maximum(), c.maximum);
    EXPECT_DOUBLE_EQ(box->singleStep(), c.step);
    EXPECT_DOUBLE_EQ(box->value(), c.value);
  }
}

TEST_F(ForestryTree, HandHeldOkWritesTheEditedParameters) {
  ForestryTreeDivisionDialog dialog;
  runAdvanced(
      dialog,
      [](ForestryTreeDivisionSetting& setting) {
        EXPECT_EQ(setting.parameters(), kHandForm);
        child<QDoubleSpinBox>(&setting, "m_pSearchRadiuBox")->setValue(15);
      },
      true);
  // Whole numbers are stored without decimals, and only the key of the selected method is written.
  EXPECT_EQ(storedByPython("ForestryTreeDivision-Hand"), "15,1,2,75,105,0.4");
  EXPECT_EQ(storedByPython("ForestryTreeDivision-Car"), "<none>");
  // The same dialog object gives the new radius at once; it need not be built again.
  const std::vector<double> now = dialog.getSettingPram();
  ASSERT_EQ(now.size(), 6u);
  EXPECT_EQ(now[0], 15.0);
}

TEST_F(ForestryTree, CancelWritesNothingAndClearsTheStatusLine) {
  ForestryTreeDivisionDialog dialog;
  QSignalSpy spy(&dialog, &ForestryTreeDivisionDialog::signalStateInformationChanged);
  // The field is changed first, so that Cancel has an edit to throw away.
  runAdvanced(
      dialog, [](ForestryTreeDivisionSetting& setting) { setting.fields()[0]->setValue(25); }, false);
  EXPECT_FALSE(QFile::exists(folder_.configFile()));
  int empty = 0;
  for (const QList<QVariant>& args : spy)
    if (args.at(0).toString().isEmpty()) ++empty;
  // The empty text comes exactly once and last, so the status line is cleared on closing and at no
  // other time.
  EXPECT_EQ(empty, 1);
  ASSERT_FALSE(spy.isEmpty());
  EXPECT_TRUE(spy.last().at(0).toString().isEmpty());
}

TEST_F(ForestryTree, VehicleOkAfterOpeningWritesTheVehicleKey) {
  ForestryTreeDivisionDialog dialog;
  child<QRadioButton>(&dialog, "m_pCarModel")->click();
  runAdvanced(
      dialog,
      [](ForestryTreeDivisionSetting& setting) {
        EXPECT_EQ(setting.parameters(), kCarForm);
        // Mode 2 makes Reset return to the vehicle row, so the dialog must pass it on along with
        // the parameters.
        EXPECT_EQ(setting.resetMode(), 2);
      },
      true);
  // 0.4 read through a float differs from the field's 0.4, so OK writes.
  EXPECT_EQ(storedByPython("ForestryTreeDivision-Car"), "20,1,2.5,60,120,0.4");
  EXPECT_EQ(storedByPython("ForestryTreeDivision-Hand"), "<none>");
}

TEST_F(ForestryTree, StoredTextsOfOddShape) {
  struct Case {
    const char* stored;
    std::vector<double> read;
    std::vector<double> form;  // what Advanced Settings opens with
  };
  // A part that is empty or no number counts as 0 and keeps its place, so "25,,2.5,60,120,1.5"
  // still has six values and fills the form. An empty text is one empty part and reads as the
  // single value 0. With 1, 3 or 7 values the getter returns them all, but the form ignores them.
  const Case cases[] = {
      // Not six values: the form keeps its own defaults (the hand-held row),
      // not the vehicle row.
      {"10,1,2", {10, 1, 2}, kHandForm},
      {"10,1,2,75,105,0.4,7", {10, 1, 2, 75, 105, static_cast<double>(0.4f), 7}, kHandForm},
      {"10,x,2,75,105,0.4", {10, 0, 2, 75, 105, static_cast<double>(0.4f)}, {10, 0, 2, 75, 105, 0.4}},
      {"25,,2.5,60,120,1.5", {25, 0, 2.5, 60, 120, 1.5}, {25, 0, 2.5, 60, 120, 1.5}},
      {"", {0}, kHandForm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Each case overwrites the same key before a new dialog is built.
    store(QStringLiteral("ForestryTreeDivision-Car"), QString::fromLatin1(c.stored));
    ForestryTreeDivisionDialog dialog;
    child<QRadioButton>(&dialog, "m_pCarModel")->click();
    const std::vector<double> read = dialog.getSettingPram();
    ASSERT_EQ(read.size(), c.read.size());
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], c.read[i]) << i;
    runAdvanced(
        dialog, [&c](ForestryTreeDivisionSetting& setting) { EXPECT_EQ(setting.parameters(), c.form); }, false);
  }
  // A text with commas that is not quoted reads back as a list, and so as an
  // empty text.
  QFile file(folder_.configFile());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("[ForestryTreeDivision-Hand]\nForestryTreeDivision-Hand=15,1,2,75,105,0.4\n");
  file.close();
  ForestryTreeDivisionDialog dialog;
  // The empty text gives one part that reads as 0, as in the last row of the table, and not the
  // default row that a missing key gives.
  EXPECT_EQ(dialog.getSettingPram(), std::vector<double>{0});
}

// The couplings follow the keyboard focus, so the dialog is shown and
// active.
class ForestryCouplings : public ForestryTree {
 protected:
  void SetUp() override {
    setting_.show();
    // Only the active window passes keyboard focus to its fields, so this has to follow show().
    QApplication::setActiveWindow(&setting_);
  }
  QDoubleSpinBox* box(const char* name) { return child<QDoubleSpinBox>(&setting_, name); }
  ForestryTreeDivisionSetting setting_;
};

TEST_F(ForestryCouplings, RangesFollowTheFocusedField) {
  struct Case {
    const char* lower;
    const char* upper;
    const char* focused;
    double set;  // new lower value
    double upperMin, upperValue, lowerMax;
  };
  // In the first row the lower height 1.6 plus the gap 0.5 gives the upper field a minimum of 2.1.
  // That lifts its value from 2 to 2.1, and 2.1 - 0.5 caps the lower field at 1.6. In the fifth
  // row the upper angle has the focus: its minimum becomes 110 + 10 = 120, but its value ends at
  // 130, so the lower field may go up to 130 - 10 = 120.
  const Case cases[] = {
      // Heights start at 1 and 2, with a gap of 0.5.
      {"m_pHeightBoxMin", "m_pHeightBoxMax", "m_pHeightBoxMin", 1.6, 2.1, 2.1, 1.6},
      {"m_pHeightBoxMin", "m_pHeightBoxMax", "m_pHeightBoxMax", 2.5, 3.0, 3.0, 2.5},
      {"m_pHeightBoxMin", "m_pHeightBoxMax", "m_pHeightBoxMin", 2.5, 3.0, 3.0, 2.5},
      // Angles start at 75 and 105, with a gap of 10.
      {"m_pAngleBoxMin", "m_pAngleBoxMax", "m_pAngleBoxMin", 100, 110, 110, 100},
      {"m_pAngleBoxMin", "m_pAngleBoxMax", "m_pAngleBoxMax", 110, 120, 130, 120},
      {"m_pAngleBoxMin", "m_pAngleBoxMax", "m_pAngleBoxMin", 110, 120, 120, 110},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lower << " focus " << c.focused << " set " << c.set);
    // Every case needs a new form, since the ranges narrowed by one case would limit the values of
    // the next.
    ForestryTreeDivisionSetting setting;
    setting.show();
    QApplication::setActiveWindow(&setting);
    auto* focused = child<QDoubleSpinBox>(&setting, c.focused);
    focused->setFocus();
    QCoreApplication::processEvents();
    // The focus must have arrived before setValue, because the focused field decides how the
    // ranges follow.
    ASSERT_TRUE(focused->hasFocus());
    auto* lower = child<QDoubleSpinBox>(&setting, c.lower);
    auto* upper = child<QDoubleSpinBox>(&setting, c.upper);
    lower->setValue(c.set);
    // Shows that the moving upper limit has not cut the value just set.
    EXPECT_DOUBLE_EQ(lower->value(), c.set);
    EXPECT_DOUBLE_EQ(upper->minimum(), c.upperMin);
    EXPECT_DOUBLE_EQ(upper->value(), c.upperValue);
    EXPECT_DOUBLE_EQ(lower->maximum(), c.lowerMax);
  }
}

TEST_F(ForestryCouplings, ResetGivesTheRowOfItsMode) {
  struct Case {
    int mode;
    std::vector<double> shown, after;
  };
  // Mode 1 gives the hand-held row, mode 2 the vehicle row, and mode 0 leaves the fields alone.
  // The first two start from the other row, so that Reset has something to change.
  const Case cases[] = {
      {2, kHandForm, kCarForm},
      {1, kCarForm, kHandForm},
      {0, kCarForm, kCarForm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    setting_.setParameters(c.shown);
    // The same form serves all cases, so this makes sure that ranges left from earlier values did
    // not alter the new ones.
    ASSERT_EQ(setting_.parameters(), c.shown);
    setting_.setResetMode(c.mode);
    setting_.resetButton()->click();
    EXPECT_EQ(setting_.parameters(), c.after);
  }
}

TEST_F(ForestryCouplings, FocusHintsGoByObjectName) {
  QSignalSpy spy(&setting_, &ForestryTreeDivisionSetting::signalUpdateMainWindowBarStatus);
  const QString heights = QStringLiteral(
      "Tree trunk extraction interval, within this range, the presence of shrubs should be minimized as much as "
      "possible.");
  const QString angles = QStringLiteral(
      "The angle between the tree trunk and the Z axis, indicating the degree of inclination of the tree.");
  // The two height fields share one hint and so do the two angle fields; the object name selects
  // the text.
  const std::pair<const char*, QString> cases[] = {
      {"m_pSearchRadiuBox",
       QStringLiteral("When the point cloud is sparse, the search radius should be appropriately increased.")},
      {"m_pHeightBoxMin", heights},
      {"m_pHeightBoxMax", heights},
      {"m_pAngleBoxMin", angles},
      {"m_pAngleBoxMax", angles},
      {"m_pClusterBox", QStringLiteral("The clustering range of tree trunk points, for trees with forks at the base, "
                                       "this parameter should be appropriately increased.")},
  };
  for (const auto& c : cases) {
    // Clearing first means the count covers only the focus change that follows.
    spy.clear();
    box(c.first)->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(spy.count(), 1) << c.first;
    EXPECT_EQ(spy.at(0).at(0).toString(), c.second) << c.first;
  }
}

TEST_F(ForestryTree, TreeDialogForwardsTheAdvancedHints) {
  ForestryTreeDivisionDialog dialog;
  QSignalSpy spy(&dialog, &ForestryTreeDivisionDialog::signalStateInformationChanged);
  runAdvanced(
      dialog,
      [](ForestryTreeDivisionSetting& setting) {
        child<QDoubleSpinBox>(&setting, "m_pClusterBox")->setFocus();
        QCoreApplication::processEvents();
      },
      false);
  QStringList texts;
  for (const QList<QVariant>& args : spy) texts << args.at(0).toString();
  // The form's hint must come out again as the dialog's own signal. Other hints may be sent while
  // the form opens, so the text is searched for in the whole list.
  EXPECT_TRUE(texts.contains(QStringLiteral(
      "The clustering range of tree trunk points, for trees with forks at the "
      "base, this parameter should be appropriately increased.")))
      << texts.join(QLatin1Char('|')).toStdString();
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_TRUE(texts.last().isEmpty());
}

TEST_F(ForestryTree, UnwritableConfigIsLoggedAndTheDialogStillCloses) {
  // A folder in the way of config.ini.
  ASSERT_TRUE(QDir().mkpath(folder_.configFile()));
  // The capture starts before the dialog is built, so no warning can slip past it.
  QtMessageCapture capture;
  ForestryTreeDivisionDialog dialog;
  QSignalSpy spy(&dialog, &ForestryTreeDivisionDialog::signalStateInformationChanged);
  runAdvanced(
      dialog, [](ForestryTreeDivisionSetting& setting) { setting.fields()[0]->setValue(15); }, true);
  EXPECT_TRUE(QtMessageCapture::contains(folder_.configFile(), QtWarningMsg)) << QtMessageCapture::joined().toStdString();
  ASSERT_FALSE(spy.isEmpty());
  EXPECT_TRUE(spy.last().at(0).toString().isEmpty());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The edit was not stored, and the getter gives the default row again, so the rejected 15 is not
  // kept in memory either.
  EXPECT_EQ(dialog.getSettingPram(), kHand);
}

}  // namespace forestry_tree_test
