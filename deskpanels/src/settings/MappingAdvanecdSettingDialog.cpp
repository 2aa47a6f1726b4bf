/*
 * Builds the advanced mapping settings form in code and hands its values out as lists of strings.
 * The getters read the widgets directly, so they also return edits that have not been confirmed.
 * The snapshot holds the values last confirmed: OK copies the widgets into it, and Cancel copies
 * it back through resetData. A new control therefore has to be added to both slotUIButtonOk and
 * resetData, or Cancel will not undo its edits. setDisplayModel has to be called before show,
 * which cuts the form down to the offsets when asked.
 */
#include "deskpanels/MappingAdvanecdSettingDialog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "deskutils/ICore.h"
#include "ktwidgets/FramelessFileDialog.h"

namespace KT::Widgets {
namespace {

// Looks texts up under this plain context name, without the KT::Widgets namespace, so a
// translation has to be filed under exactly that name to be found.
QString formText(const char* text) { return QCoreApplication::translate("MappingAdvanecdSettingDialog", text); }

// The getters encode switches as these two texts.
QString onOff(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

// Returns the widget with its own type, so creating, naming and storing it fit into one
// expression.
template <typename W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QLabel* label(QWidget* parent, const char* name, const char* text) {
  return named(new QLabel(formText(text), parent), name);
}

// A section header: its title over a 2-pixel rule.
QWidget* sectionHeader(QWidget* parent, const char* name, QLabel** title, const char* titleName, const char* text,
                       QLabel** rule, const char* ruleName) {
  auto* header = new QWidget(parent);
  // The name may be null, as for the receiver offsets header, which then gets no object name.
  if (name) header->setObjectName(QString::fromLatin1(name));
  auto* column = new QVBoxLayout(header);
  column->setSpacing(4);
  column->setContentsMargins(0, 0, 0, 0);
  *title = label(header, titleName, text);
  *rule = named(new QLabel(header), ruleName);
  (*rule)->setFixedHeight(2);
  (*rule)->setStyleSheet(QStringLiteral("QLabel{border: 1px solid #444444; }"));
  column->addWidget(*title);
  column->addWidget(*rule);
  return header;
}

// A frame holding an exclusive pair of radio buttons side by side.
QFrame* buttonPair(QWidget* parent, const char* frameName, QRadioButton** first, const char* firstName,
                   const char* firstText, QRadioButton** second, const char* secondName, const char* secondText) {
  // The frame is the parent of both buttons and of their group, so hiding or deleting it takes the
  // whole pair along.
  auto* frame = named(new QFrame(parent), frameName);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(0, 0, 0, 0);
  *first = named(new QRadioButton(formText(firstText), frame), firstName);
  *second = named(new QRadioButton(formText(secondText), frame), secondName);
  // A group per frame keeps the pairs independent of each other. Neither button is checked yet;
  // the constructor does that once the form is laid out.
  auto* group = new QButtonGroup(frame);
  group->setExclusive(true);
  group->addButton(*first);
  group->addButton(*second);
  row->addWidget(*first);
  row->addWidget(*second);
  row->addStretch();
  return frame;
}

// An offset is entered in millimetres, up to one metre either way. The box rounds to its decimals,
// so six of them keep fine values that the default of two would lose.
QDoubleSpinBox* offsetBox(QWidget* parent, const char* name) {
  auto* box = named(new QDoubleSpinBox(parent), name);
  box->setRange(-1000, 1000);
  box->setDecimals(6);
  box->setSingleStep(0.001);
  box->setSuffix(QStringLiteral("mm"));
  box->setValue(0);
  box->setMinimumHeight(32);
  box->setMaximumHeight(32);
  return box;
}

// Checks the wanted button instead of unchecking the other, because an exclusive group does not
// let its checked button be switched off directly.
void select(QRadioButton* on, QRadioButton* off, bool value) { (value ? on : off)->setChecked(true); }

}  // namespace

// The window flags are accepted but ignored. Widgets are created below the content holder, which
// owns them through Qt's parent relation.
MappingAdvanecdSettingDialog::MappingAdvanecdSettingDialog(QWidget* parent, Qt::WindowFlags /*flags*/)
    : NexorimFramelessDialog(parent) {
  QWidget* content = getContentHolder();
  // A name the base class has already given is kept, so style rules or lookups that use it go on
  // working.
  if (content->objectName().isEmpty()) content->setObjectName(QStringLiteral("MappingAdvanecdSettingDialog"));
  content->resize(724, 494);
  // With no selector the rule also reaches the child widgets; the line edit and the Browse button
  // override it with sheets of their own.
  content->setStyleSheet(QStringLiteral("background-color:#363636"));

  ui.gridLayout_2 = new QGridLayout();
  ui.gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
  ui.gridLayout_2->setSpacing(16);
  ui.gridLayout_2->setContentsMargins(16, 16, 16, 20);

  ui.mappingWidget = sectionHeader(content, "mappingWidget", &ui.label_4, "label_4", "Mapping Parameters",
                                   &ui.m_pLineLabel, "m_pLineLabel");
  ui.label_5 = label(content, "label_5", "Back to starting point");
  ui.LoopFrame = buttonPair(content, "LoopFrame", &ui.LoopBackEnable, "LoopBackEnable", "Enable",
                            &ui.LoopBackDisable, "LoopBackDisable", "Disable");
  ui.label_6 = label(content, "label_6", "Moving Object Removal");
  ui.RemoveFrame = buttonPair(content, "RemoveFrame", &ui.RemoveEnableRadioButton, "RemoveEnableRadioButton",
                              "Enable", &ui.RemoveDisableRadioButton, "RemoveDisableRadioButton", "Disable");
  ui.settingWidget = sectionHeader(content, nullptr, &ui.m_pSettingLabel, "m_pSettingLabel", "RTK Receiver Offsets",
                                   &ui.m_pLineLabel_2, "m_pLineLabel_2");
  ui.m_pXLabel = label(content, "m_pXLabel", "Deviation_X");
  ui.m_pYLabel = label(content, "m_pYLabel", "Deviation_Y");
  ui.m_pZLabel = label(content, "m_pZLabel", "Deviation_Z");
  ui.m_pXDoubleSpinBox = offsetBox(content, "m_pXDoubleSpinBox");
  ui.m_pYDoubleSpinBox = offsetBox(content, "m_pYDoubleSpinBox");
  ui.m_pZDoubleSpinBox = offsetBox(content, "m_pZDoubleSpinBox");
  ui.colorSettingWidget = sectionHeader(content, "colorSettingWidget", &ui.label_8, "label_8",
                                        "Colorization Parameters", &ui.m_pLineLabel_3, "m_pLineLabel_3");

  // The colour controls share one frame, so show can hide them all with a single call.
  ui.ColorSetting = named(new QFrame(content), "ColorSetting");
  auto* colourGrid = new QGridLayout(ui.ColorSetting);
  colourGrid->setSpacing(16);
  colourGrid->setContentsMargins(0, 0, 0, 0);
  ui.label = label(ui.ColorSetting, "label", "Calibration Parameters");
  ui.LineEdit_color_yaml = named(new QLineEdit(ui.ColorSetting), "LineEdit_color_yaml");
  ui.LineEdit_color_yaml->setMinimumSize(308, 32);
  ui.LineEdit_color_yaml->setPlaceholderText(formText("Please select a file(yaml)"));
  ui.LineEdit_color_yaml->setStyleSheet(
      QStringLiteral("QLineEdit{color:white;background-color:#363636;border:1px solid #989898;border-radius:2px;"
                     "padding-left:12px;}"));
  ui.buton_color_yaml_br = named(new QPushButton(formText("Browse"), ui.ColorSetting), "buton_color_yaml_br");
  ui.buton_color_yaml_br->setMinimumSize(84, 32);
  ui.buton_color_yaml_br->setStyleSheet(
      QStringLiteral("QPushButton{color:white;font-size:14px;background-color:#555;border:none;}"
                     "QPushButton:hover,QPushButton:pressed{background-color:#2B2B2B;}"));
  auto* fileRow = new QHBoxLayout();
  fileRow->addWidget(ui.LineEdit_color_yaml);
  fileRow->addWidget(ui.buton_color_yaml_br);
  ui.label_2 = label(ui.ColorSetting, "label_2", "Coloring Range");
  ui.doubleSpinBox = named(new QDoubleSpinBox(ui.ColorSetting), "doubleSpinBox");
  // The arrows step through 15, 20 and so on up to 40. Values set from code are clamped to the
  // same range.
  ui.doubleSpinBox->setRange(15, 40);
  ui.doubleSpinBox->setSingleStep(5);
  ui.doubleSpinBox->setDecimals(2);
  ui.doubleSpinBox->setSuffix(QStringLiteral("m"));
  ui.doubleSpinBox->setValue(15);
  ui.label_3 = label(ui.ColorSetting, "label_3", "Coloring frequency");
  ui.mRdoHigh = named(new QRadioButton(formText("High"), ui.ColorSetting), "mRdoHigh");
  ui.mRdoLow = named(new QRadioButton(formText("Low"), ui.ColorSetting), "mRdoLow");
  // Only the two frequency buttons belong to the group; the check boxes below stay independent and
  // can be combined freely.
  auto* frequency = new QButtonGroup(ui.ColorSetting);
  frequency->setExclusive(true);
  frequency->addButton(ui.mRdoHigh);
  frequency->addButton(ui.mRdoLow);
  ui.label_7 = label(ui.ColorSetting, "label_7", "Object removal");
  ui.mCbxSky = named(new QCheckBox(formText("Sky Removal"), ui.ColorSetting), "mCbxSky");
  ui.mCbxFuzzy = named(new QCheckBox(formText("Motion blur optimization"), ui.ColorSetting), "mCbxFuzzy");
  // The grid has three columns: captions in the first, and in the other two either a pair of
  // buttons or one wide field spanning both.
  colourGrid->addWidget(ui.label, 0, 0);
  colourGrid->addLayout(fileRow, 0, 1, 1, 2);
  colourGrid->addWidget(ui.label_2, 1, 0);
  colourGrid->addWidget(ui.doubleSpinBox, 1, 1, 1, 2);
  colourGrid->addWidget(ui.label_3, 2, 0);
  colourGrid->addWidget(ui.mRdoHigh, 2, 1);
  colourGrid->addWidget(ui.mRdoLow, 2, 2);
  colourGrid->addWidget(ui.label_7, 3, 0);
  colourGrid->addWidget(ui.mCbxSky, 3, 1);
  colourGrid->addWidget(ui.mCbxFuzzy, 3, 2);

  // Headers and the colour frame span both columns, while the other rows hold a caption and its
  // control.
  ui.gridLayout_2->addWidget(ui.mappingWidget, 0, 0, 1, 2);
  ui.gridLayout_2->addWidget(ui.label_5, 1, 0);
  ui.gridLayout_2->addWidget(ui.LoopFrame, 1, 1);
  ui.gridLayout_2->addWidget(ui.label_6, 2, 0);
  ui.gridLayout_2->addWidget(ui.RemoveFrame, 2, 1);
  ui.gridLayout_2->addWidget(ui.settingWidget, 3, 0, 1, 2);
  ui.gridLayout_2->addWidget(ui.m_pXLabel, 4, 0);
  ui.gridLayout_2->addWidget(ui.m_pXDoubleSpinBox, 4, 1);
  ui.gridLayout_2->addWidget(ui.m_pYLabel, 5, 0);
  ui.gridLayout_2->addWidget(ui.m_pYDoubleSpinBox, 5, 1);
  ui.gridLayout_2->addWidget(ui.m_pZLabel, 6, 0);
  ui.gridLayout_2->addWidget(ui.m_pZDoubleSpinBox, 6, 1);
  ui.gridLayout_2->addWidget(ui.colorSettingWidget, 7, 0, 1, 2);
  ui.gridLayout_2->addWidget(ui.ColorSetting, 8, 0, 1, 2);
  setLayout(ui.gridLayout_2);

  // The form's starting state; the snapshot differs in the frequency (High).
  ui.LoopBackDisable->setChecked(true);
  // The getters look only at the Enable and High buttons, so a pair with nothing checked would
  // read as switched off.
  ui.RemoveEnableRadioButton->setChecked(true);
  ui.mRdoLow->setChecked(true);

  // Each call places its second widget right after its first, so the calls form a chain and must
  // follow the order of the form.
  QWidget::setTabOrder(ui.LoopBackEnable, ui.LoopBackDisable);
  QWidget::setTabOrder(ui.LoopBackDisable, ui.RemoveEnableRadioButton);
  QWidget::setTabOrder(ui.RemoveEnableRadioButton, ui.RemoveDisableRadioButton);
  QWidget::setTabOrder(ui.RemoveDisableRadioButton, ui.m_pXDoubleSpinBox);
  QWidget::setTabOrder(ui.m_pXDoubleSpinBox, ui.m_pYDoubleSpinBox);
  QWidget::setTabOrder(ui.m_pYDoubleSpinBox, ui.m_pZDoubleSpinBox);
  QWidget::setTabOrder(ui.m_pZDoubleSpinBox, ui.LineEdit_color_yaml);
  QWidget::setTabOrder(ui.LineEdit_color_yaml, ui.buton_color_yaml_br);
  QWidget::setTabOrder(ui.buton_color_yaml_br, ui.doubleSpinBox);
  QWidget::setTabOrder(ui.doubleSpinBox, ui.mRdoHigh);
  QWidget::setTabOrder(ui.mRdoHigh, ui.mRdoLow);

  setModal(true);
  setWindowTitle(tr("Advanced Settings"));
  // Passing this as context ends the connection when the dialog is destroyed. The lambda drops the
  // checked argument of clicked.
  connect(ui.buton_color_yaml_br, &QPushButton::clicked, this, [this] { onBrowse(); });
}

MappingAdvanecdSettingDialog::~MappingAdvanecdSettingDialog() = default;

// The order is fixed: back to start first, then moving object removal. The form's starting state
// gives "0", "1".
QStringList MappingAdvanecdSettingDialog::getMappingPramData() const {
  return {onOff(ui.LoopBackEnable->isChecked()), onOff(ui.RemoveEnableRadioButton->isChecked())};
}

// Returns x, y and z in metres, or an empty list when all three are zero, so callers must check
// the size before indexing.
QStringList MappingAdvanecdSettingDialog::getDeviationCoordinate() const {
  const double x = ui.m_pXDoubleSpinBox->value(), y = ui.m_pYDoubleSpinBox->value(), z = ui.m_pZDoubleSpinBox->value();
  if (x == 0 && y == 0 && z == 0) return {};
  // Millimetres become metres with six significant digits: 12.5 gives "0.0125" and 123.456789
  // gives "0.123457". Very small values use an exponent, so 0.05 gives "5e-05".
  return {QString::number(x / 1000, 'g', 6), QString::number(y / 1000, 'g', 6), QString::number(z / 1000, 'g', 6)};
}

// The order is file, range, high frequency, sky removal, motion blur. The starting state gives an
// empty text, "15", "0", "0", "0"; an unset file is passed on as an empty text.
QStringList MappingAdvanecdSettingDialog::getColorParams() const {
  return {ui.LineEdit_color_yaml->text(), QString::number(ui.doubleSpinBox->value(), 'g', 6),
          onOff(ui.mRdoHigh->isChecked()), onOff(ui.mCbxSky->isChecked()), onOff(ui.mCbxFuzzy->isChecked())};
}

// Only stores the choice; the form changes at the next show.
void MappingAdvanecdSettingDialog::setDisplayModel(StartModel model) { displayModel = model; }

// The controls are hidden, not removed, so the getters still report their values in the reduced
// form.
void MappingAdvanecdSettingDialog::show() {
  if (displayModel == RtkReceiverOffsetsOnly) {
    // The casts give the braced list a single element type; mixed pointer types would not compile
    // here.
    for (QWidget* w : {ui.mappingWidget, static_cast<QWidget*>(ui.label_5), static_cast<QWidget*>(ui.LoopFrame),
                       static_cast<QWidget*>(ui.label_6), static_cast<QWidget*>(ui.RemoveFrame), ui.colorSettingWidget,
                       static_cast<QWidget*>(ui.ColorSetting)})
      w->hide();
    // The content is shrunk before the dialog, so that the dialog can fit itself to the smaller
    // size.
    getContentHolder()->adjustSize();
    adjustSize();
    updateGeometry();
  }
  NexorimFramelessDialog::show();
}

// Opens in the folder remembered from the last pick, or on the desktop if none is stored.
void MappingAdvanecdSettingDialog::onBrowse() {
  QSettings settings(Core::ICore::getDefaultPath() + QStringLiteral("/config/config.ini"), QSettings::IniFormat);
  // The group applies to the read and to the later write, so both reach the same key.
  settings.beginGroup(QStringLiteral("OrvikPointcloudColoring"));
  const QString folder =
      settings.value(QStringLiteral("videopath"), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
          .toString();
  const QString file = FramelessFileDialog::getOpenFileName(this, tr("Open file"), folder, QStringLiteral("(*.yaml)"));
  // An empty result means nothing was picked; the field and the remembered folder stay unchanged.
  if (file.isEmpty()) return;
  // This changes only the field, so Cancel still brings back the confirmed file, although the
  // remembered folder stays updated.
  ui.LineEdit_color_yaml->setText(file);
  settings.setValue(QStringLiteral("videopath"), QFileInfo(file).absolutePath());
}

// Hiding the dialog leaves the widgets alive with their values, so the order of hiding and copying
// does not affect the snapshot.
void MappingAdvanecdSettingDialog::slotUIButtonOk() {
  hide();
  snapshot.loopBack = ui.LoopBackEnable->isChecked();
  snapshot.removeMoving = ui.RemoveEnableRadioButton->isChecked();
  snapshot.x = ui.m_pXDoubleSpinBox->value();
  snapshot.y = ui.m_pYDoubleSpinBox->value();
  snapshot.z = ui.m_pZDoubleSpinBox->value();
  snapshot.calibrationFile = ui.LineEdit_color_yaml->text();
  snapshot.colouringRange = ui.doubleSpinBox->value();
  snapshot.highFrequency = ui.mRdoHigh->isChecked();
  snapshot.skyRemoval = ui.mCbxSky->isChecked();
  snapshot.motionBlur = ui.mCbxFuzzy->isChecked();
}

// The form is hidden first, so the user does not see the values jump back.
void MappingAdvanecdSettingDialog::slotUIButtonCancel() {
  hide();
  resetData();
}

// The counterpart of slotUIButtonOk: it writes each confirmed value back into its widget and
// leaves the snapshot unchanged.
void MappingAdvanecdSettingDialog::resetData() {
  select(ui.LoopBackEnable, ui.LoopBackDisable, snapshot.loopBack);
  select(ui.RemoveEnableRadioButton, ui.RemoveDisableRadioButton, snapshot.removeMoving);
  ui.m_pXDoubleSpinBox->setValue(snapshot.x);
  ui.m_pYDoubleSpinBox->setValue(snapshot.y);
  ui.m_pZDoubleSpinBox->setValue(snapshot.z);
  ui.LineEdit_color_yaml->setText(snapshot.calibrationFile);
  ui.doubleSpinBox->setValue(snapshot.colouringRange);
  select(ui.mRdoHigh, ui.mRdoLow, snapshot.highFrequency);
  ui.mCbxSky->setChecked(snapshot.skyRemoval);
  ui.mCbxFuzzy->setChecked(snapshot.motionBlur);
}

}  // namespace KT::Widgets
