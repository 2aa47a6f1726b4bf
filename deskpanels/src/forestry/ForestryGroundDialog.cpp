/*
 * Shows a small dialog for ground-extraction settings and hands the chosen values out as floats.
 * The private object builds the captioned number fields, keeps the pointers to them and watches
 * their focus. Focusing a field that has a hint makes the dialog emit that hint through
 * signalStateInformationChanged, while the getters read the fields directly at the time of the
 * call.
 */
#include "deskpanels/ForestryGroundDialog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "forestry/ForestryGroundDialogPrivate.h"

namespace KT {
namespace Widgets {

namespace {

// Decimals are set first because QDoubleSpinBox rounds its range and value to them: with none, a
// minimum of 0.1 would become 0. The value comes after the range, since it is clamped to the
// limits in force at that moment.
QDoubleSpinBox* makeField(QWidget* parent, double minimum, double maximum, int decimals, double step, double value) {
  auto* box = new QDoubleSpinBox(parent);
  box->setDecimals(decimals);
  box->setRange(minimum, maximum);
  box->setSingleStep(step);
  box->setValue(value);
  box->setFixedSize(360, 32);
  return box;
}

QLabel* makeCaption(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return label;
}

// A caption 3 pixels above its field.
void addRow(QVBoxLayout* layout, QLabel* caption, QDoubleSpinBox* field) {
  layout->addWidget(caption);
  layout->addSpacing(3);
  layout->addWidget(field, 0, Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace

ForestryGroundDialogPrivate::ForestryGroundDialogPrivate(ForestryGroundDialog* dialog) : q(dialog) { buildForm(); }

void ForestryGroundDialogPrivate::buildForm() {
  QWidget* parent = q->getContentHolder();
  gridSizeLabel = makeCaption(parent, tr("Grid size(m)"));
  // The caption is looked up in the "outdoorwindowdialog" translation context, so changing either
  // string loses its translation. The unit is appended afterwards and stays the same in every
  // language.
  thicknessLabel = makeCaption(
      parent, QCoreApplication::translate("outdoorwindowdialog", "Ground Thickness") + QStringLiteral("(m)"));
  gridSizeBox = makeField(parent, 0.1, 50, 2, 0.1, 0.5);
  thicknessBox = makeField(parent, 0.1, 10, 2, 0.1, 0.5);
  densityLabel = makeCaption(parent, tr("Density sampling parameters"));
  densityBox = makeField(parent, 1, 100, 1, 1, 2);
  meshLabel = makeCaption(parent, tr("Mesh parameters"));
  meshBox = makeField(parent, 0.1, 10, 1, 0.1, 2);

  auto* rows = new QVBoxLayout;
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  addRow(rows, gridSizeLabel, gridSizeBox);
  rows->addSpacing(18);
  addRow(rows, thicknessLabel, thicknessBox);
  // The first two rows stay 18 pixels apart, while spare height goes to the stretches around the
  // density row.
  rows->addStretch();
  addRow(rows, densityLabel, densityBox);
  rows->addStretch();
  addRow(rows, meshLabel, meshBox);
  // The mesh row exists but is hidden, so the user can't edit it, and getMeshParamer returns the
  // starting value 2 unless code sets the box.
  meshLabel->hide();
  meshBox->hide();

  auto* outer = new QVBoxLayout;
  outer->setContentsMargins(16, 10, 16, 16);
  outer->setSpacing(0);
  outer->addLayout(rows);
  q->setLayout(outer);

  for (QDoubleSpinBox* box : {gridSizeBox, thicknessBox, densityBox, meshBox}) box->installEventFilter(this);
}

// Observes without consuming: the event goes on to the base filter, so the field still handles its
// focus normally. The mesh field is watched too but has no text, so its hint stays empty and
// nothing is emitted.
bool ForestryGroundDialogPrivate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    QString hint;
    if (watched == gridSizeBox)
      hint = tr("The flatter the ground,the larger the input value,and vice versa,the smaller the input value;");
    else if (watched == thicknessBox)
      hint = tr("Extract the maximum thickness of the ground point cloud;");
    else if (watched == densityBox)
      hint = tr("The higher the value,the more points,the more complete the ground,and the longer the time;");
    if (!hint.isEmpty()) emit q->signalStateInformationChanged(hint);
  }
  return QObject::eventFilter(watched, event);
}

ForestryGroundDialog::ForestryGroundDialog(QWidget* parent, Qt::WindowFlags)
    : NexorimFramelessDialog(parent), d(nullptr) {
  // The base class is already constructed here, which buildForm relies on when it asks for the
  // content holder. The getters dereference d and need this step done.
  d = new ForestryGroundDialogPrivate(this);
  setWindowTitle(tr("Extract Ground Point"));
  setFixedSize(440, 380);
}

// The private object is created without a parent, so it must be deleted here. Qt drops its event
// filters with it, and the fields themselves belong to their parent widget.
ForestryGroundDialog::~ForestryGroundDialog() { delete d; }

// Narrowing to float is exact for 0.5 but not for 0.1, so callers should compare such results with
// a tolerance.
float ForestryGroundDialog::getGroundGridSizeValue() const { return static_cast<float>(d->gridSizeBox->value()); }
float ForestryGroundDialog::getGroundThickness() const { return static_cast<float>(d->thicknessBox->value()); }
float ForestryGroundDialog::getPointDensity() const { return static_cast<float>(d->densityBox->value()); }
float ForestryGroundDialog::getMeshParamer() const { return static_cast<float>(d->meshBox->value()); }

}  // namespace Widgets
}  // namespace KT
