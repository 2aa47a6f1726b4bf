// The mapping run's advanced settings: the three getters, the snapshot kept by
// OK and restored by Cancel, the RTK mode and the calibration file chooser.
#include <gtest/gtest.h>

#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>

#include <functional>

#include "HistoryTestFolder.h"
#include "TestApplication.h"
#include "deskpanels/MappingAdvanecdSettingDialog.h"
#include "deskutils/ICore.h"
#include "ktwidgets/TitleBar.h"
#include "ql_test/Screenshot.h"

using KT::Widgets::MappingAdvanecdSettingDialog;

namespace {

// Each test gets its own dialog and home folder. The application is created once in
// SetUpTestSuite, before any fixture is built, because widgets need it. home_ is declared before
// dialog_, so it is set up first and outlives the dialog.
class MappingAdvancedSettings : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensureTestApplication(); }
  // The form is const, but the widgets it points to are not, so tests can change them through it.
  const Ui_MappingAdvanecdSettingDialog& ui() const { return dialog_.form(); }

  HistoryTestFolder home_;
  MappingAdvanecdSettingDialog dialog_;
};

// Acts on the file dialog the next modal step opens.
void onNextFileDialog(const std::function<void(QFileDialog*)>& act) {
  // Call this before the step that opens the dialog: that step blocks, and the queued call then
  // runs inside the dialog's own event loop.
  QTimer::singleShot(0, [act] {
    QWidget* modal = QApplication::activeModalWidget();
    QFileDialog* dialog = modal ? qobject_cast<QFileDialog*>(modal) : nullptr;
    // The active modal widget may be a wrapper that holds the file dialog as a child.
    if (dialog == nullptr && modal != nullptr) dialog = modal->findChild<QFileDialog*>();
    if (dialog == nullptr) {
      // Nothing suitable is open yet, so the same action is queued again for a later pass of the
      // event loop.
      onNextFileDialog(act);
      return;
    }
    act(dialog);
  });
}

}  // namespace

// The boxes hold millimetres and the getter returns metres as text with six significant digits.
// When all three are zero it returns an empty list, but a single non-zero offset brings back all
// three entries, zeros included.
TEST_F(MappingAdvancedSettings, OffsetsAreMetresWithSixDigitsOrNothing) {
  struct Case {
    double x, y, z;
    QStringList expected;
  };
  // Worked through: 184.65 / 1000 gives "0.18465" and 0.001 / 1000 gives "1e-06". 12.3456789 is
  // first rounded by the box to six decimals, 12.345679, and then becomes 0.012345679, printed as
  // "0.0123457". The values ±1000 show that the box does not clip them.
  const Case cases[] = {
      {0, 0, 0, {}},
      {0, 0, 0.001, {"0", "0", "1e-06"}},
      {184.65, 0, 0, {"0.18465", "0", "0"}},
      {-1000, 1000, 12.3456789, {"-1", "1", "0.0123457"}},
  };
  for (const Case& c : cases) {
    ui().m_pXDoubleSpinBox->setValue(c.x);
    ui().m_pYDoubleSpinBox->setValue(c.y);
    ui().m_pZDoubleSpinBox->setValue(c.z);
    EXPECT_EQ(dialog_.getDeviationCoordinate(), c.expected) << c.x << " " << c.y << " " << c.z;
  }
  // The boxes hold the form's range, decimals and unit.
  EXPECT_EQ(ui().m_pXDoubleSpinBox->minimum(), -1000);
  EXPECT_EQ(ui().m_pXDoubleSpinBox->decimals(), 6);
  EXPECT_EQ(ui().m_pXDoubleSpinBox->suffix(), "mm");
}

// OK stores the current settings and Cancel puts back those last stored, so the order of the slot
// calls below matters. Each Cancel is preceded by edits that it has to undo.
TEST_F(MappingAdvancedSettings, OkKeepsAndCancelRestoresTheSnapshot) {
  // A fresh dialog cancelled at once takes the snapshot's High frequency; the
  // other settings keep their form values.
  EXPECT_TRUE(ui().mRdoLow->isChecked());
  // This list reads the same before and after Cancel although the frequency moves from Low to
  // High, so that choice does not show here.
  EXPECT_EQ(dialog_.getMappingPramData(), (QStringList{"0", "1"}));
  dialog_.slotUIButtonCancel();
  EXPECT_TRUE(ui().mRdoHigh->isChecked());
  EXPECT_EQ(dialog_.getMappingPramData(), (QStringList{"0", "1"}));
  EXPECT_EQ(dialog_.getColorParams(), (QStringList{"", "15", "1", "0", "0"}));

  // These values are stored by OK. The later 30, LoopBackDisable and sky are edits made after it,
  // which Cancel must throw away.
  ui().m_pXDoubleSpinBox->setValue(12);
  ui().m_pYDoubleSpinBox->setValue(-4);
  ui().LoopBackEnable->setChecked(true);
  dialog_.slotUIButtonOk();
  EXPECT_FALSE(dialog_.isVisible());
  ui().m_pXDoubleSpinBox->setValue(30);
  ui().LoopBackDisable->setChecked(true);
  ui().mCbxSky->setChecked(true);
  dialog_.slotUIButtonCancel();
  EXPECT_EQ(ui().m_pXDoubleSpinBox->value(), 12);
  EXPECT_EQ(ui().m_pYDoubleSpinBox->value(), -4);
  EXPECT_TRUE(ui().LoopBackEnable->isChecked());
  EXPECT_FALSE(ui().mCbxSky->isChecked());

  // The reverse order of the loop-closure pair.
  ui().LoopBackDisable->setChecked(true);
  // A second OK replaces the first snapshot, so the Cancel below returns to LoopBackDisable and
  // not to the earlier LoopBackEnable.
  dialog_.slotUIButtonOk();
  ui().LoopBackEnable->setChecked(true);
  dialog_.slotUIButtonCancel();
  EXPECT_TRUE(ui().LoopBackDisable->isChecked());

  // High, sky on, blur off end the colour list with on, on, off.
  ui().mRdoHigh->setChecked(true);
  ui().mCbxSky->setChecked(true);
  ui().mCbxFuzzy->setChecked(false);
  ui().doubleSpinBox->setValue(25);
  EXPECT_EQ(dialog_.getColorParams(), (QStringList{"", "25", "1", "1", "0"}));
}

// A second dialog left in its default mode serves as the reference: it shows the colour section
// and gives the full height that the reduced form must stay below.
TEST_F(MappingAdvancedSettings, RtkModeShowsOnlyTheOffsets) {
  MappingAdvanecdSettingDialog all;
  all.show();
  // Pending events are handled first so that the layout has settled before the size is read.
  QApplication::processEvents();
  ql_test::saveScreenshot(all.grab().toImage(), QStringLiteral("all-settings"));
  const QSize full = all.size();
  EXPECT_TRUE(all.form().ColorSetting->isVisible());

  // The mode is set before show(). isVisible() is true only when the widget and its parents are
  // shown, so the checks need the dialog on screen.
  dialog_.setDisplayModel(MappingAdvanecdSettingDialog::RtkReceiverOffsetsOnly);
  dialog_.show();
  QApplication::processEvents();
  ql_test::saveScreenshot(dialog_.grab().toImage(), QStringLiteral("rtk-offsets"));
  EXPECT_EQ(dialog_.getTitleBar()->title(), "Advanced Settings");
  // The casts give the braced list a single element type, which the range loop needs to deduce it.
  for (QWidget* shown : {static_cast<QWidget*>(ui().m_pSettingLabel), static_cast<QWidget*>(ui().m_pXLabel),
                         static_cast<QWidget*>(ui().m_pXDoubleSpinBox), static_cast<QWidget*>(ui().m_pYDoubleSpinBox),
                         static_cast<QWidget*>(ui().m_pZDoubleSpinBox)})
    EXPECT_TRUE(shown->isVisible()) << shown->objectName().toStdString();
  for (QWidget* hidden : {ui().mappingWidget, static_cast<QWidget*>(ui().label_5), static_cast<QWidget*>(ui().LoopFrame),
                          static_cast<QWidget*>(ui().label_6), static_cast<QWidget*>(ui().RemoveFrame),
                          ui().colorSettingWidget, static_cast<QWidget*>(ui().ColorSetting)})
    EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
  // Hiding the sections must also shrink the dialog, not leave an empty area.
  EXPECT_LT(dialog_.height(), full.height());
}

// Three visits to the chooser in a row: cancelled, accepted, cancelled again. Each depends on what
// the one before left in the field and in config.ini.
TEST_F(MappingAdvancedSettings, TheCalibrationFileChooserRemembersItsFolder) {
  const QString settingsFile = KT::Core::ICore::getDefaultPath() + QStringLiteral("/config/config.ini");
  const QString folder = QString::fromStdString(home_.configFolder().parent_path().string()) + QStringLiteral("/calib");
  ASSERT_TRUE(QDir().mkpath(folder));
  // An empty file is enough, since the checks look only at its path.
  QFile yaml(folder + QStringLiteral("/camera.yaml"));
  ASSERT_TRUE(yaml.open(QIODevice::WriteOnly));
  yaml.close();

  // Leaving without a file changes neither the field nor the stored folder.
  onNextFileDialog([](QFileDialog* d) { d->reject(); });
  dialog_.onBrowse();
  EXPECT_TRUE(ui().LineEdit_color_yaml->text().isEmpty());
  EXPECT_FALSE(QSettings(settingsFile, QSettings::IniFormat).contains(QStringLiteral("OrvikPointcloudColoring/videopath")));

  QString startFolder;
  // Capturing by reference works because the action runs while onBrowse() is still blocked and
  // these locals are alive.
  onNextFileDialog([&](QFileDialog* d) {
    startFolder = d->directory().absolutePath();
    d->selectFile(folder + QStringLiteral("/camera.yaml"));
    // accept() is protected in QFileDialog but public in QDialog, so the call goes through the
    // base class and still reaches the override.
    static_cast<QDialog*>(d)->accept();
  });
  dialog_.onBrowse();
  EXPECT_EQ(ui().LineEdit_color_yaml->text(), folder + QStringLiteral("/camera.yaml"));
  // The stored value is the folder of the chosen file, not the file path itself.
  EXPECT_EQ(QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("OrvikPointcloudColoring/videopath")),
            folder);
  // The next choice starts there.
  onNextFileDialog([&](QFileDialog* d) {
    startFolder = d->directory().absolutePath();
    d->reject();
  });
  dialog_.onBrowse();
  EXPECT_EQ(startFolder, folder);
  // Cancelling keeps the earlier choice in the field instead of clearing it.
  EXPECT_EQ(ui().LineEdit_color_yaml->text(), folder + QStringLiteral("/camera.yaml"));
}
