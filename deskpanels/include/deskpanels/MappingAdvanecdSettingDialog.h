#pragma once
// The advanced settings of a mapping run: loop closure at the starting point,
// moving-object removal, the RTK receiver offsets and the colouring
// parameters. It keeps no settings file: callers read the values through the
// three getters. OK and Cancel hide it; OK keeps the current values as the
// snapshot, Cancel puts the widgets back to it. In its RTK mode it shows only
// the receiver offsets.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "deskpanels_export.h"
#include "ktwidgets/NexorimFramelessDialog.h"

class QButtonGroup;
class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

// The dialog's form: every widget under its object name.
struct Ui_MappingAdvanecdSettingDialog {
  QGridLayout* gridLayout_2 = nullptr;
  QWidget* mappingWidget = nullptr;
  QLabel* label_4 = nullptr;
  QLabel* m_pLineLabel = nullptr;
  QLabel* label_5 = nullptr;
  QFrame* LoopFrame = nullptr;
  QRadioButton* LoopBackEnable = nullptr;
  QRadioButton* LoopBackDisable = nullptr;
  QLabel* label_6 = nullptr;
  QFrame* RemoveFrame = nullptr;
  QRadioButton* RemoveEnableRadioButton = nullptr;
  QRadioButton* RemoveDisableRadioButton = nullptr;
  QWidget* settingWidget = nullptr;
  QLabel* m_pSettingLabel = nullptr;
  QLabel* m_pLineLabel_2 = nullptr;
  QLabel* m_pXLabel = nullptr;
  QLabel* m_pYLabel = nullptr;
  QLabel* m_pZLabel = nullptr;
  QDoubleSpinBox* m_pXDoubleSpinBox = nullptr;
  QDoubleSpinBox* m_pYDoubleSpinBox = nullptr;
  QDoubleSpinBox* m_pZDoubleSpinBox = nullptr;
  QWidget* colorSettingWidget = nullptr;
  QLabel* label_8 = nullptr;
  QLabel* m_pLineLabel_3 = nullptr;
  QFrame* ColorSetting = nullptr;
  QLabel* label = nullptr;
  QLineEdit* LineEdit_color_yaml = nullptr;
  QPushButton* buton_color_yaml_br = nullptr;
  QLabel* label_2 = nullptr;
  QDoubleSpinBox* doubleSpinBox = nullptr;
  QLabel* label_3 = nullptr;
  QRadioButton* mRdoHigh = nullptr;
  QRadioButton* mRdoLow = nullptr;
  QLabel* label_7 = nullptr;
  QCheckBox* mCbxSky = nullptr;
  QCheckBox* mCbxFuzzy = nullptr;
};

namespace KT::Widgets {

class DESKPANELS_EXPORT MappingAdvanecdSettingDialog : public NexorimFramelessDialog {
  Q_OBJECT

 public:
  // 1 shows only the RTK receiver offsets; any other value every section.
  enum StartModel { AllSettings = 0,
                    RtkReceiverOffsetsOnly = 1 };

  explicit MappingAdvanecdSettingDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~MappingAdvanecdSettingDialog() override;

  // Loop closure, then moving-object removal: "1" on, "0" off.
  QStringList getMappingPramData() const;
  // Empty when X, Y and Z are all 0; else X, Y, Z in metres (the millimetres
  // shown divided by 1000), 6 significant digits.
  QStringList getDeviationCoordinate() const;
  // Calibration file as typed, colouring range (6 significant digits), then
  // "1"/"0" for high frequency, sky removal and motion-blur optimisation.
  QStringList getColorParams() const;

  void setDisplayModel(StartModel model);
  // Shows the dialog in its display mode (mode 1 hides every section but the
  // offsets and lets the dialog shrink to them).
  void show();
  // Chooses the calibration file, starting in the last folder used.
  void onBrowse();

  void slotUIButtonOk() override;
  void slotUIButtonCancel() override;

  // The form, for tests and the host's styling.
  const Ui_MappingAdvanecdSettingDialog& form() const { return ui; }

 private:
  struct Snapshot {
    bool loopBack = false;
    bool removeMoving = true;
    double x = 0, y = 0, z = 0;
    QString calibrationFile;
    double colouringRange = 15;
    bool highFrequency = true;
    bool skyRemoval = false;
    bool motionBlur = false;
  };

  void resetData();

  Ui_MappingAdvanecdSettingDialog ui;
  Snapshot snapshot;
  StartModel displayModel = AllSettings;
};

}  // namespace KT::Widgets
