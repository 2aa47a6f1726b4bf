/*
 * Edits six numbers, four of which form two ranges whose lower and upper fields limit each other.
 * Values go in and out as a plain list in the order of fields(), and the defaults for Reset follow
 * the same order. A change in a paired field, typed or set by code, runs the coupling of its pair,
 * which moves the bounds of both fields. Nothing is stored here: the caller reads parameters()
 * after OK and writes them.
 */
#include "forestry/ForestryTreeDivisionSetting.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "ktwidgets/FramelessDialog.h"

namespace KT {
namespace Widgets {

namespace {

// Gaps the coupled ranges keep between their lower and upper values.
constexpr double kHeightGap_m = 0.5;
constexpr double kAngleGap_deg = 10.0;

// With one decimal the box rounds what it is given to tenths, so a 0.4 that was read as a float,
// slightly above 0.4, reads back as the double 0.4.
QDoubleSpinBox* makeField(QWidget* parent, const char* name, double minimum, double maximum, double step,
                          double value) {
  auto* box = new QDoubleSpinBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setDecimals(1);
  box->setRange(minimum, maximum);
  box->setSingleStep(step);
  box->setValue(value);
  return box;
}

QLabel* makeSeparator(QWidget* parent, const char* name) {
  auto* line = new QLabel(parent);
  line->setObjectName(QLatin1String(name));
  line->setFixedHeight(1);
  line->setFrameShape(QFrame::NoFrame);
  line->setStyleSheet(QStringLiteral("background-color: #DDDDDD;"));
  return line;
}

// Both lists hold the same numbers as the default texts in ForestryTreeParameters.cpp. Change them
// together, or Reset and a load without a stored text give different values.
const double kHandDefaults[] = {10, 1, 2, 75, 105, 0.4};
const double kCarDefaults[] = {20, 1, 2.5, 60, 120, 0.4};

}  // namespace

ForestryTreeDivisionSetting::ForestryTreeDivisionSetting(QWidget* parent) : NexorimFramelessDialog(parent) {
  setWindowTitle(QCoreApplication::translate("DensityMeasurement", "Advanced Settings"));
  buildForm();
  // Connected after buildForm, so the start values do not run the couplings. Until a paired field
  // changes or is set, the fields keep the wide ranges from buildForm.
  connect(heightMinBox_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { coupleHeights(); });
  connect(heightMaxBox_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { coupleHeights(); });
  connect(angleMinBox_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { coupleAngles(); });
  connect(angleMaxBox_, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this] { coupleAngles(); });
  connect(resetButton_, &QPushButton::clicked, this, [this] { reset(); });
  for (QDoubleSpinBox* box : fields()) box->installEventFilter(this);
  // The minimum size has resized the dialog; the form may need more room.
  resize(sizeHint().expandedTo(minimumSize()));
}

void ForestryTreeDivisionSetting::buildForm() {
  QWidget* parent = getContentHolder();
  const QString metres = QStringLiteral("(m)");
  searchRadiusLabel_ = new QLabel(tr("Search Radius") + metres, parent);
  searchRadiusLabel_->setObjectName(QStringLiteral("m_pSearchRadiusLabel"));
  searchRadiusBox_ = makeField(parent, "m_pSearchRadiuBox", 5, 30, 1, 10);
  searchRadiusBox_->setMaximumSize(370, 32);

  heightLabel_ = new QLabel(tr("Trunk height range") + metres, parent);
  heightLabel_->setObjectName(QStringLiteral("m_pHeightRangelabel"));
  heightMinBox_ = makeField(parent, "m_pHeightBoxMin", 0, 3, 0.1, 1);
  heightSeparator_ = makeSeparator(parent, "label");
  heightMaxBox_ = makeField(parent, "m_pHeightBoxMax", 0, 3, 0.1, 2);

  angleLabel_ = new QLabel(tr("Trunk angle range") + QStringLiteral("(\u00B0)"), parent);
  angleLabel_->setObjectName(QStringLiteral("m_pAngleRangeLabel"));
  angleMinBox_ = makeField(parent, "m_pAngleBoxMin", 55, 130, 0.1, 75);
  angleSeparator_ = makeSeparator(parent, "label_2");
  // The minimum of 0 holds until the first coupling, which raises it to the lower value plus 10:
  // 85 for a lower value of 75.
  angleMaxBox_ = makeField(parent, "m_pAngleBoxMax", 0, 130, 0.1, 105);

  clusterLabel_ = new QLabel(tr("Trunk clustering radius") + metres, parent);
  clusterLabel_->setObjectName(QStringLiteral("m_pClusterRangeLabel"));
  clusterBox_ = makeField(parent, "m_pClusterBox", 0.3, 2, 0.1, 0.4);
  clusterBox_->setFixedSize(370, 32);

  // Two fields of 160 and two gaps of 13 take 346, which leaves 24 for the line in a column 370
  // wide.
  for (QDoubleSpinBox* box : {heightMinBox_, heightMaxBox_, angleMinBox_, angleMaxBox_}) box->setFixedSize(160, 32);

  heightLayout_ = new QHBoxLayout;
  heightLayout_->setObjectName(QStringLiteral("horizontalLayout"));
  heightLayout_->setSpacing(13);
  heightLayout_->addWidget(heightMinBox_);
  heightLayout_->addWidget(heightSeparator_);
  heightLayout_->addWidget(heightMaxBox_);

  angleLayout_ = new QHBoxLayout;
  angleLayout_->setObjectName(QStringLiteral("horizontalLayout_2"));
  angleLayout_->setSpacing(13);
  angleLayout_->addWidget(angleMinBox_);
  angleLayout_->addWidget(angleSeparator_);
  angleLayout_->addWidget(angleMaxBox_);

  gridLayout_ = new QGridLayout;
  gridLayout_->setObjectName(QStringLiteral("gridLayout"));
  gridLayout_->setHorizontalSpacing(20);
  gridLayout_->setVerticalSpacing(24);
  gridLayout_->setContentsMargins(16, 16, 16, 24);
  gridLayout_->setSizeConstraint(QLayout::SetFixedSize);
  gridLayout_->addWidget(searchRadiusLabel_, 0, 0);
  gridLayout_->addWidget(searchRadiusBox_, 0, 1);
  gridLayout_->addWidget(heightLabel_, 1, 0);
  gridLayout_->addLayout(heightLayout_, 1, 1);
  gridLayout_->addWidget(angleLabel_, 2, 0);
  gridLayout_->addLayout(angleLayout_, 2, 1);
  gridLayout_->addWidget(clusterLabel_, 3, 0);
  gridLayout_->addWidget(clusterBox_, 3, 1);
  setLayout(gridLayout_);
  setMinimumSize(576, 380);

  resetButton_ = new QPushButton(QCoreApplication::translate("MainWindowUI", "Reset"), bottomWidget());
  resetButton_->setMinimumWidth(85);
  resetButton_->setProperty(kCancelButtonProperty, true);
  bottomLayout()->insertWidget(0, resetButton_);
}

// The position in this list decides which number belongs to which field. The default lists and the
// stored text use the same order, so a change here would also misread files already written.
std::vector<QDoubleSpinBox*> ForestryTreeDivisionSetting::fields() const {
  return {searchRadiusBox_, heightMinBox_, heightMaxBox_, angleMinBox_, angleMaxBox_, clusterBox_};
}

void ForestryTreeDivisionSetting::setField(QDoubleSpinBox* box, double value) {
  box->setValue(value);
  // The couplings run on every set, also when the value stays the same.
  if (box == heightMinBox_ || box == heightMaxBox_) coupleHeights();
  if (box == angleMinBox_ || box == angleMaxBox_) coupleAngles();
}

// Pairs numbers and fields by position. A shorter list leaves the remaining fields as they are,
// and surplus numbers are ignored.
void ForestryTreeDivisionSetting::setParameters(const std::vector<double>& values) {
  const std::vector<QDoubleSpinBox*> boxes = fields();
  for (std::size_t i = 0; i < boxes.size() && i < values.size(); ++i) setField(boxes[i], values[i]);
}

std::vector<double> ForestryTreeDivisionSetting::parameters() const {
  std::vector<double> values;
  for (QDoubleSpinBox* box : fields()) values.push_back(box->value());
  return values;
}

// A lower value at or above the upper one is answered after the focus: the
// upper field focused jumps to its top, the lower one focused pulls the
// upper field down (its new minimum then lifts it again). The ranges follow
// in any case, and a new bound clamps the value.
void ForestryTreeDivisionSetting::coupleHeights() {
  // Example with the upper field at 2 and not yet coupled: typing 2.3 into the lower field sets
  // the upper one to 0.5, and the new minimum of 2.8 below then lifts it to 2.8. Without focus on
  // either field, as when code sets the values, the bounds alone settle the pair.
  if (heightMinBox_->value() >= heightMaxBox_->value()) {
    if (heightMaxBox_->hasFocus())
      heightMaxBox_->setValue(3);
    else if (heightMinBox_->hasFocus())
      heightMaxBox_->setValue(0.5);
  }
  // The upper field goes first, because its new minimum may lift its value and the lower maximum
  // is computed from that. With 2.2 and 2 in uncoupled fields the upper one becomes 2.7 and the
  // lower maximum 2.2. In the other order the lower maximum would be 1.5 and cut the 2.2 just set.
  heightMaxBox_->setMinimum(heightMinBox_->value() + kHeightGap_m);
  heightMinBox_->setMaximum(heightMaxBox_->value() - kHeightGap_m);
}

void ForestryTreeDivisionSetting::coupleAngles() {
  if (angleMinBox_->value() >= angleMaxBox_->value()) {
    if (angleMaxBox_->hasFocus())
      angleMaxBox_->setValue(130);
    else if (angleMinBox_->hasFocus())
      angleMaxBox_->setValue(55);
  }
  // Same order as for the heights. With 60 and 120 the upper field gets a minimum of 70 and the
  // lower one a maximum of 110.
  angleMaxBox_->setMinimum(angleMinBox_->value() + kAngleGap_deg);
  angleMinBox_->setMaximum(angleMaxBox_->value() - kAngleGap_deg);
}

// Changes the fields and leaves the stored parameters alone; those change after OK. In mode 0, the
// start state, the button has no effect.
void ForestryTreeDivisionSetting::reset() {
  if (resetMode_ == 1)
    setParameters(std::vector<double>(std::begin(kHandDefaults), std::end(kHandDefaults)));
  else if (resetMode_ == 2)
    setParameters(std::vector<double>(std::begin(kCarDefaults), std::end(kCarDefaults)));
}

bool ForestryTreeDivisionSetting::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    // Hints are chosen by object name, so the names given in buildForm must match these strings
    // letter for letter. A renamed field would still work but lose its hint.
    const QString name = watched->objectName();
    QString hint;
    if (name == QLatin1String("m_pSearchRadiuBox"))
      hint = tr("When the point cloud is sparse, the search radius should be appropriately increased.");
    else if (name == QLatin1String("m_pHeightBoxMin") || name == QLatin1String("m_pHeightBoxMax"))
      hint = tr(
          "Tree trunk extraction interval, within this range, the presence of shrubs should be minimized as much "
          "as possible.");
    else if (name == QLatin1String("m_pAngleBoxMin") || name == QLatin1String("m_pAngleBoxMax"))
      hint = tr("The angle between the tree trunk and the Z axis, indicating the degree of inclination of the tree.");
    else if (name == QLatin1String("m_pClusterBox"))
      hint = tr(
          "The clustering range of tree trunk points, for trees with forks at the base, this parameter should be "
          "appropriately increased.");
    if (!hint.isEmpty()) emit signalUpdateMainWindowBarStatus(hint);
  }
  return NexorimFramelessDialog::eventFilter(watched, event);
}

}  // namespace Widgets
}  // namespace KT
