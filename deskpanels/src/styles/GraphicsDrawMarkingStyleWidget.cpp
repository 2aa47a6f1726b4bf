/*
 * Runs the dimension-marking dialog, which edits two colours, font size, precision, unit and two
 * visibility flags of a live style held by weak pointer. The two colour buttons share one slot and
 * are told apart by a property; the lists and check boxes share another, which writes all five of
 * their values at once. The form must therefore mirror the style before the user touches it: after
 * a style is handed in, updateUIFromModel has to run. Changes take effect at once, Cancel puts
 * back the copy taken at hand-in, and the Apply button serves as Reset.
 */
#include "deskpanels/GraphicsDrawMarkingStyleWidget.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "styles/GraphicsDrawMarkingStylePrivate.h"
#include "styles/StyleControls.h"

namespace KT {
namespace Widgets {

namespace {

// By position: the unit code of the drawing core.
const char* const kUnits[] = {"m", "dm", "cm", "mm", "km", "mile", "ft", "in"};
// Links makeColorButton, which stores 1 or 2 under this name, to the colour slot, which reads it
// back to choose the colour to edit.
constexpr char kCaptionColorProperty[] = "captioncolor";

QComboBox* makeList(QWidget* parent) {
  auto* list = new QComboBox(parent);
  list->setFixedHeight(32);
  return list;
}

// The number has to be 1 or 2, since the colour slot ignores a click from a button with another
// value.
QToolButton* makeColorButton(QWidget* parent, int which) {
  auto* button = new QToolButton(parent);
  button->setFixedSize(32, 32);
  button->setProperty(kCaptionColorProperty, which);
  return button;
}

}  // namespace

GraphicsDrawMarkingStylePrivate::GraphicsDrawMarkingStylePrivate(GraphicsDrawMarkingStyleWidget* dialog)
    : backup(nullptr), q(dialog) {}

void GraphicsDrawMarkingStylePrivate::buildForm() {
  QWidget* parent = q->getContentHolder();
  markingColorLabel = new QLabel(parent);
  textColorLabel = new QLabel(parent);
  textColorLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  fontSizeLabel = new QLabel(parent);
  precisionLabel = new QLabel(parent);
  unitLabel = new QLabel(parent);
  showUnitBox = new QCheckBox(parent);
  showContentBox = new QCheckBox(parent);
  markingColorButton = makeColorButton(parent, 1);
  textColorButton = makeColorButton(parent, 2);
  // The class defaults until a style is handed in.
  styles_detail::showSwatch(q, markingColorButton, QColor(255, 128, 0));
  styles_detail::showSwatch(q, textColorButton, QColor(0, 192, 0));

  fontSizeList = makeList(parent);
  // Both ends are included, giving 19 sizes. A style size outside 6 to 24 has no entry, so the
  // list then shows no selection.
  for (int size = 6; size <= 24; ++size) fontSizeList->addItem(QString::number(size), size);
  precisionList = makeList(parent);
  // Added apart from the loop because zero decimals have no point. The loop appends as many zeros
  // as there are decimals, so 3 gives "0.000" with 3 as its data.
  precisionList->addItem(QStringLiteral("0"), 0);
  for (int decimals = 1; decimals <= 8; ++decimals)
    precisionList->addItem(QStringLiteral("0.") + QString(decimals, QLatin1Char('0')), decimals);
  unitList = makeList(parent);
  // The data is the position in kUnits, so "mm" carries 3; reordering the table would change the
  // unit that gets stored.
  for (int code = 0; code < 8; ++code) unitList->addItem(QLatin1String(kUnits[code]), code);

  auto* colorRow = new QHBoxLayout;
  colorRow->setContentsMargins(0, 0, 0, 0);
  colorRow->addWidget(markingColorButton);
  // The stretch keeps the first button at the left and pushes the text colour label and its button
  // to the right edge.
  colorRow->addStretch();
  colorRow->addWidget(textColorLabel);
  colorRow->addSpacing(8);
  colorRow->addWidget(textColorButton);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(20);
  grid->addWidget(markingColorLabel, 0, 0);
  grid->addLayout(colorRow, 0, 1);
  grid->addWidget(fontSizeLabel, 1, 0);
  grid->addWidget(fontSizeList, 1, 1);
  grid->addWidget(precisionLabel, 2, 0);
  grid->addWidget(precisionList, 2, 1);
  grid->addWidget(unitLabel, 3, 0);
  grid->addWidget(unitList, 3, 1);
  grid->addWidget(showUnitBox, 4, 0, 1, 2);
  grid->addWidget(showContentBox, 5, 0, 1, 2);
  // The expanding last row takes up spare height, so the rows above stay together at the top.
  grid->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 0, 1, 2);
  auto* frame = new QFrame(parent);
  frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  frame->setLayout(grid);
  auto* outer = new QVBoxLayout;
  outer->setContentsMargins(16, 16, 16, 16);
  outer->setSpacing(0);
  outer->addWidget(frame);
  q->setLayout(outer);
}

// Runs after buildForm has filled the lists, so their first automatic selection does not reach the
// shared slot.
void GraphicsDrawMarkingStylePrivate::connectControls() {
  for (QToolButton* button : {markingColorButton, textColorButton})
    connect(button, &QToolButton::clicked, this, &GraphicsDrawMarkingStylePrivate::slotUICaptionColorButtonChanged);
  for (QComboBox* list : {fontSizeList, precisionList, unitList})
    connect(list, &QComboBox::currentTextChanged, this, &GraphicsDrawMarkingStylePrivate::slotUICaptionConfigChanged);
  for (QCheckBox* box : {showUnitBox, showContentBox})
    connect(box, &QCheckBox::stateChanged, this, &GraphicsDrawMarkingStylePrivate::slotUICaptionConfigChanged);
}

void GraphicsDrawMarkingStylePrivate::retranslate() {
  q->setWindowTitle(tr("Dimension Settings"));
  markingColorLabel->setText(tr("Marking Color"));
  textColorLabel->setText(tr("Text Color"));
  fontSizeLabel->setText(tr("Font Size"));
  precisionLabel->setText(tr("Marking Precision"));
  unitLabel->setText(tr("Marking Unit"));
  showUnitBox->setText(tr("Show Units"));
  showContentBox->setText(tr("Show Dimensions"));
  q->getApplyButton()->setText(tr("Reset"));
}

// All five controls are silenced together because their shared slot writes every one of them. With
// a style of size 12 and precision 3 and a fresh form, selecting 12 would otherwise fire the slot
// while the precision list still stands at 0, and that 0 would replace the 3 before it is read
// here.
void GraphicsDrawMarkingStylePrivate::updateUIFromModel() {
  const auto style = live.lock();
  if (!style) return;
  const QList<QObject*> controls = {fontSizeList, precisionList, unitList, showUnitBox, showContentBox};
  for (QObject* control : controls) control->blockSignals(true);
  styles_detail::selectByData(fontSizeList, style->getFontSize());
  styles_detail::selectByData(precisionList, style->getPrecision());
  styles_detail::selectByData(unitList, style->getUnit());
  showUnitBox->setChecked(style->isShowUnit());
  showContentBox->setChecked(style->isShowContent());
  styles_detail::showSwatch(q, markingColorButton, style->getMarkingColor());
  styles_detail::showSwatch(q, textColorButton, style->getFontColor());
  for (QObject* control : controls) control->blockSignals(false);
}

void GraphicsDrawMarkingStylePrivate::slotUICaptionColorButtonChanged() {
  // The clicked button is known from sender(), which is null when the slot is called directly
  // rather than through a signal; such a call does nothing.
  auto* button = qobject_cast<QToolButton*>(sender());
  if (button == nullptr) return;
  const int which = button->property(kCaptionColorProperty).toInt();
  if (which != 1 && which != 2) return;
  QColor start;
  {
    const auto style = live.lock();
    if (!style) return;
    start = which == 1 ? style->getMarkingColor() : style->getFontColor();
  }
  // The style is not held while the chooser runs: the host may drop it.
  QColor chosen;
  if (!styles_detail::chooseColor(q, tr("Select Color"), start, &chosen)) return;
  // The style may have gone while the chooser was open, so it is looked up again before the swatch
  // or the colour changes.
  const auto style = live.lock();
  if (!style) return;
  // An accepted but invalid colour leaves both swatch and style as they were; the redraw below is
  // still requested.
  if (chosen.isValid()) {
    styles_detail::showSwatch(q, button, chosen);
    if (which == 1)
      style->setMarkingColor(chosen);
    else
      style->setFontColor(chosen);
  }
  styles_detail::redrawAllWindows();
}

// Does not find out which control changed: it copies the state of all five into the style and asks
// for a single redraw.
void GraphicsDrawMarkingStylePrivate::slotUICaptionConfigChanged() {
  const auto style = live.lock();
  if (!style) return;
  // A list without a selection gives 0.
  style->setFontSize(fontSizeList->currentData().toInt());
  // The data is the number of decimals, so the entry "0.00" stores 2.
  style->setPrecision(precisionList->currentData().toInt());
  style->setUnit(unitList->currentData().toInt());
  style->setShowUnit(showUnitBox->isChecked());
  style->setShowContent(showContentBox->isChecked());
  styles_detail::redrawAllWindows();
}

GraphicsDrawMarkingStyleWidget::GraphicsDrawMarkingStyleWidget(QWidget* parent)
    : NexorimFramelessDialog(parent), d(new GraphicsDrawMarkingStylePrivate(this)) {
  d->buildForm();
  d->connectControls();
  d->retranslate();
  getApplyButton()->show();
}

// The private part was made without a QObject parent, so nothing else here frees it.
GraphicsDrawMarkingStyleWidget::~GraphicsDrawMarkingStyleWidget() { delete d; }

// Keeps a copy of the style as it is now for Cancel, and leaves the controls unchanged.
void GraphicsDrawMarkingStyleWidget::setContextGraphicsDrawMarkingStyle(std::weak_ptr<KT::GraphicsVector::GraphicsDrawMarkingStyle> style) {
  styles_detail::takeLiveStyle(d, std::move(style));
}

void GraphicsDrawMarkingStyleWidget::updateUIFromModel() { d->updateUIFromModel(); }

void GraphicsDrawMarkingStyleWidget::slotUIButtonOk() { NexorimFramelessDialog::slotUIButtonOk(); }

void GraphicsDrawMarkingStyleWidget::slotUIButtonCancel() {
  styles_detail::restoreBackup(d);
  // Closes also without a live style, so that the dialog can always be left.
  NexorimFramelessDialog::slotUIButtonCancel();
}

// The copy is not touched, so Cancel can still bring back the values from before the reset.
void GraphicsDrawMarkingStyleWidget::slotUIButtonApply() { styles_detail::resetToDefault(d); }

}  // namespace Widgets
}  // namespace KT
