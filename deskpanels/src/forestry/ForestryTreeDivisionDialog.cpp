/*
 * Builds the form for segmenting by tree, a choice of two collection methods and two number
 * fields, and hands the chosen values to the caller. The dialog itself is a thin front: its
 * private object creates the widgets, sends the focus hints and runs Advanced Settings. The six
 * advanced parameters are not part of the form. They pass through the config file under the method
 * checked at that moment, so getSettingPram returns what is stored there.
 */
#include "deskpanels/ForestryTreeDivisionDialog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpacerItem>

#include "forestry/ForestryTreeDivisionPrivate.h"
#include "forestry/ForestryTreeDivisionSetting.h"
#include "forestry/ForestryTreeParameters.h"

namespace KT {
namespace Widgets {

namespace {

// Decimals and range come before the value, since a spin box rounds and clamps a value as it is
// set. A new box ends at 99.99, so a start value of 500 set before the range would become 99.99.
QDoubleSpinBox* makeField(QWidget* parent, const char* name, double minimum, double maximum, int decimals,
                          double step, double value) {
  auto* box = new QDoubleSpinBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setDecimals(decimals);
  box->setRange(minimum, maximum);
  box->setSingleStep(step);
  box->setValue(value);
  box->setMinimumSize(394, 32);
  box->setMaximumHeight(32);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return box;
}

QLabel* makeCaption(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

}  // namespace

ForestryTreeDivisionPrivate::ForestryTreeDivisionPrivate(ForestryTreeDivisionDialog* dialog) : q(dialog) {
  buildForm();
}

void ForestryTreeDivisionPrivate::buildForm() {
  QWidget* parent = q->getContentHolder();
  gridLayout = new QGridLayout;
  gridLayout->setObjectName(QStringLiteral("gridLayout"));
  gridLayout->setHorizontalSpacing(46);
  gridLayout->setVerticalSpacing(24);
  gridLayout->setContentsMargins(16, 16, 16, 24);
  gridLayout->setSizeConstraint(QLayout::SetFixedSize);

  horizontalLayout = new QHBoxLayout;
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  horizontalLayout->setSpacing(32);
  horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
  methodLabel = makeCaption(parent, "m_pMethodLabel", tr("Collection methods"));
  holdModel = new QRadioButton(tr("Handheld"), parent);
  holdModel->setObjectName(QStringLiteral("m_pHoldModel"));
  holdModel->setChecked(true);
  carModel = new QRadioButton(tr("Vehicle-mounted"), parent);
  carModel->setObjectName(QStringLiteral("m_pCarModel"));
  horizontalLayout->addWidget(holdModel);
  horizontalLayout->addWidget(carModel);
  horizontalLayout->addItem(horizontalSpacer);

  minpointCountLabel = makeCaption(parent, "m_pMinpointcountLabel", tr("Minimum number of points(pts)"));
  voxelSizeLabel = makeCaption(parent, "m_pVoxelSizeLable", tr("Minimum grid edge length"));
  minpointCountBox = makeField(parent, "m_pMinpointcountSpinBox", 50, 10000000, 0, 1, 500);
  voxelSizeBox = makeField(parent, "m_pVoxelSizeSpinBox", 0.02, 1, 2, 0.01, 0.1);

  // The exclusive group keeps one of the two methods checked, which method() relies on when it
  // tests the hand-held button alone.
  buttonGroup = new QButtonGroup(q);
  buttonGroup->setObjectName(QStringLiteral("buttonGroup"));
  buttonGroup->setExclusive(true);
  buttonGroup->addButton(holdModel);
  buttonGroup->addButton(carModel);

  gridLayout->addWidget(methodLabel, 0, 0);
  gridLayout->addLayout(horizontalLayout, 0, 1);
  gridLayout->addWidget(minpointCountLabel, 1, 0);
  gridLayout->addWidget(minpointCountBox, 1, 1);
  gridLayout->addWidget(voxelSizeLabel, 2, 0);
  gridLayout->addWidget(voxelSizeBox, 2, 1);
  q->setLayout(gridLayout);

  // The caption is looked up in another translation context than tr() would use, so its source
  // text must match the entry there.
  advancedButton = new QPushButton(QCoreApplication::translate("DensityMeasurement", "Advanced Settings"),
                                   q->bottomWidget());
  advancedButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  advancedButton->setStyleSheet(
      QStringLiteral("QPushButton{background-color:rgb(43, 43, 43);color:#FFC804;border:0px;text-align: left;}"));
  q->bottomLayout()->insertWidget(0, advancedButton);

  minpointCountBox->installEventFilter(this);
  voxelSizeBox->installEventFilter(this);
}

int ForestryTreeDivisionPrivate::method() const { return holdModel->isChecked() ? 0 : 1; }

void ForestryTreeDivisionPrivate::runAdvancedSettings() {
  auto* setting = new ForestryTreeDivisionSetting(q);
  connect(setting, &ForestryTreeDivisionSetting::signalUpdateMainWindowBarStatus, q,
          &ForestryTreeDivisionDialog::signalStateInformationChanged);
  const int chosen = method();
  snapshot = forestry::loadParameters(chosen);
  // A stored text without exactly six parts is not used, and the fields keep their built-in start
  // values. On OK these six differ from the snapshot in length, so they are stored and replace
  // that text.
  if (snapshot.size() == 6) setting->setParameters(snapshot);
  // Reset modes are the method codes plus one, because 0 means no reset: hand-held 0 becomes 1,
  // vehicle-mounted 1 becomes 2.
  setting->setResetMode(chosen == 0 ? 1 : 2);
  if (setting->exec() == QDialog::Accepted) {
    // Exact comparison: a value that went through the file as a float
    // differs from the field's double, and is written again.
    const std::vector<double> values = setting->parameters();
    if (values != snapshot) forestry::storeParameters(chosen, values);
  }
  // Sent after OK and after Cancel alike, so that the last hint of a settings field does not stay
  // in the status text.
  emit q->signalStateInformationChanged(QString());
  // The settings dialog is a child of this one, so without the delete each run would leave another
  // hidden child behind.
  delete setting;
}

bool ForestryTreeDivisionPrivate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (watched == minpointCountBox)
      emit q->signalStateInformationChanged(tr("The minimum number of points for a single tree;"));
    else if (watched == voxelSizeBox)
      emit q->signalStateInformationChanged(
          tr("Set according to the point cloud spacing,generally the point cloud spacing;"));
  }
  return QObject::eventFilter(watched, event);
}

ForestryTreeDivisionDialog::ForestryTreeDivisionDialog(QWidget* parent, Qt::WindowFlags)
    : NexorimFramelessDialog(parent), d(nullptr) {
  // The private object gets no parent, hence the delete in the destructor. Its constructor already
  // needs the content holder and the bottom bar of the base dialog.
  d = new ForestryTreeDivisionPrivate(this);
  setWindowTitle(tr("Segment by Tree"));
  connect(d->advancedButton, &QPushButton::clicked, d, [this] { d->runAdvancedSettings(); });
}

ForestryTreeDivisionDialog::~ForestryTreeDivisionDialog() { delete d; }

ForestryTreeDivisionDialog::CollectionMethod ForestryTreeDivisionDialog::getSelectMethod() const {
  return d->holdModel->isChecked() ? Handheld : VehicleMounted;
}

// The field has no decimals and ends at 10000000, so the cast to int drops no fraction and cannot
// overflow.
int ForestryTreeDivisionDialog::getMinpointCountValue() const { return static_cast<int>(d->minpointCountBox->value()); }

float ForestryTreeDivisionDialog::getVoxelSize() const { return static_cast<float>(d->voxelSizeBox->value()); }

// Reads the config file on each call, for the method checked now. The list has another length than
// six when the stored text has.
std::vector<double> ForestryTreeDivisionDialog::getSettingPram() const { return forestry::loadParameters(d->method()); }

}  // namespace Widgets
}  // namespace KT
