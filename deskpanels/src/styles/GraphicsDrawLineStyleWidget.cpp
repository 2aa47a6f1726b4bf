/*
 * Runs the line-style dialog, whose shape, width and colour controls write each change straight
 * into a live style and ask for a redraw. The style is held by weak pointer and locked anew in
 * each slot, so edits have no effect once its owner drops it. Handing in a style also takes the
 * copy that Cancel puts back, while the Apply button is labelled Reset and restores the defaults.
 * Taking a style does not refresh the controls, so updateUIFromModel has to be called after it.
 */
#include "deskpanels/GraphicsDrawLineStyleWidget.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "deskutils/ICore.h"
#include "styles/GraphicsDrawLineStylePrivate.h"
#include "styles/StyleControls.h"

namespace KT {
namespace Widgets {

namespace {

// The position is the style code that buildForm stores as item data and the shape slot casts to
// VectorElement::Style, so the order must follow that enum and the count must match the loop bound
// of 8.
const char* const kShapeIcons[] = {
    "graphics_line_style_solid.png",
    "graphics_line_style_ldash.png",
    "graphics_line_style_dash.png",
    "graphics_line_style_dot.png",
    "graphics_line_style_dashdot.png",
    "graphics_line_style_dashdotdot.png",
    "graphics_line_style_ldashdot.png",
    "graphics_line_style_sdot.png",
};

// Millimetres.
const char* const kWidths[] = {"0.05", "0.09", "0.13", "0.18", "0.20", "0.25", "0.30", "0.35",
                               "0.40", "0.50", "0.53", "0.60", "0.70", "0.80", "0.90", "1.00",
                               "1.06", "1.20", "1.40", "1.58", "2.00", "2.11"};

}  // namespace

GraphicsDrawLineStylePrivate::GraphicsDrawLineStylePrivate(GraphicsDrawLineStyleWidget* dialog)
    : backup(nullptr), q(dialog) {}

void GraphicsDrawLineStylePrivate::buildForm() {
  QWidget* parent = q->getContentHolder();
  styleLabel = new QLabel(parent);
  widthLabel = new QLabel(parent);
  colorLabel = new QLabel(parent);

  shapeList = new QComboBox(parent);
  // The default combo box delegate ignores ::item style rules, so a styled delegate is needed for
  // the sheet below to reach the popup rows; the list owns it.
  shapeList->setItemDelegate(new QStyledItemDelegate(shapeList));
  shapeList->setStyleSheet(QStringLiteral(
      "QComboBox QAbstractItemView::item{font-family:PingFangSC-Regular;font-size:32px;min-height:32px;}"));
  shapeList->setIconSize(QSize(150, 20));
  for (int code = 0; code < 8; ++code)
    shapeList->addItem(QIcon(QPixmap(KT::Core::ICore::resourceThemeImagePath(QLatin1String(kShapeIcons[code])))),
                       QStringLiteral(" "), code);
  shapeList->setFixedHeight(32);
  shapeList->setMaximumWidth(QWIDGETSIZE_MAX);
  shapeList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  widthList = new QComboBox(parent);
  // The text is shown and its parsed value is the item data: "0.35" carries 0.35. A style width
  // outside the table, such as 0.15, matches no entry and leaves the list without a selection.
  for (const char* width : kWidths) widthList->addItem(QLatin1String(width), QString::fromLatin1(width).toDouble());
  widthList->setFixedHeight(32);

  colorButton = new QToolButton(parent);
  colorButton->setFixedSize(32, 32);
  // The class default until a style is handed in.
  styles_detail::showSwatch(q, colorButton, QColor(255, 0, 0));

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(20);
  grid->addWidget(styleLabel, 0, 0);
  grid->addWidget(shapeList, 0, 1);
  grid->addWidget(widthLabel, 1, 0);
  grid->addWidget(widthList, 1, 1);
  grid->addWidget(colorLabel, 2, 0);
  grid->addWidget(colorButton, 2, 1);
  auto* frame = new QFrame(parent);
  frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  frame->setLayout(grid);
  auto* outer = new QVBoxLayout;
  outer->setContentsMargins(16, 16, 16, 16);
  outer->setSpacing(0);
  outer->addWidget(frame);
  q->setLayout(outer);
}

// Needs the controls from buildForm. Connecting after the lists are filled keeps the automatic
// selection of their first entry from reaching the slots.
void GraphicsDrawLineStylePrivate::connectControls() {
  connect(shapeList, &QComboBox::currentTextChanged, this, &GraphicsDrawLineStylePrivate::slotUILineShapeChanged);
  connect(widthList, &QComboBox::currentTextChanged, this, &GraphicsDrawLineStylePrivate::slotUILineWidthChanged);
  connect(colorButton, &QToolButton::clicked, this, &GraphicsDrawLineStylePrivate::slotUILineColorChanged);
}

void GraphicsDrawLineStylePrivate::retranslate() {
  q->setWindowTitle(tr("Line Settings"));
  styleLabel->setText(tr("Line Style"));
  widthLabel->setText(tr("Line Width") + QStringLiteral("(mm)"));
  colorLabel->setText(tr("Line Color"));
  q->getApplyButton()->setText(tr("Reset"));
}

// Both lists are silenced while they are set, or showing a style would write to it: a width of
// 0.15 clears the selection, and the width slot would then read empty data and store 0.
void GraphicsDrawLineStylePrivate::updateUIFromModel() {
  const auto style = live.lock();
  if (!style) return;
  for (QObject* control : {static_cast<QObject*>(shapeList), static_cast<QObject*>(widthList)})
    control->blockSignals(true);
  styles_detail::selectByData(shapeList, static_cast<int>(style->getLineStyle()));
  styles_detail::selectByData(widthList, style->getLineWidth());
  styles_detail::showSwatch(q, colorButton, style->getLineColor());
  for (QObject* control : {static_cast<QObject*>(shapeList), static_cast<QObject*>(widthList)})
    control->blockSignals(false);
}

// Reads the item data because the entries all have the same blank text.
void GraphicsDrawLineStylePrivate::slotUILineShapeChanged() {
  const auto style = live.lock();
  if (!style) return;
  style->setLineStyle(static_cast<KT::GraphicsVector::VectorElement::Style>(shapeList->currentData().toInt()));
  styles_detail::redrawAllWindows();
}

void GraphicsDrawLineStylePrivate::slotUILineWidthChanged() {
  const auto style = live.lock();
  if (!style) return;
  style->setLineWidth(widthList->currentData().toDouble());
  styles_detail::redrawAllWindows();
}

void GraphicsDrawLineStylePrivate::slotUILineColorChanged() {
  QColor start;
  {
    const auto style = live.lock();
    if (!style) return;
    start = style->getLineColor();
  }
  // The style is not held while the chooser runs: the host may drop it.
  QColor chosen;
  if (!styles_detail::chooseColor(q, tr("Select Color"), start, &chosen)) return;
  // Locked afresh because the chooser ran an event loop in between; if the style has gone, the
  // choice is dropped without a redraw.
  const auto style = live.lock();
  if (!style) return;
  if (chosen.isValid()) {
    styles_detail::showSwatch(q, colorButton, chosen);
    style->setLineColor(chosen);
  }
  styles_detail::redrawAllWindows();
}

GraphicsDrawLineStyleWidget::GraphicsDrawLineStyleWidget(QWidget* parent)
    : NexorimFramelessDialog(parent), d(new GraphicsDrawLineStylePrivate(this)) {
  d->buildForm();
  d->connectControls();
  d->retranslate();
  getApplyButton()->show();
}

// The private part has no QObject parent, so it is deleted by hand.
GraphicsDrawLineStyleWidget::~GraphicsDrawLineStyleWidget() { delete d; }

// A later call with a living style replaces the copy too, so Cancel returns to the state of the
// style given last; an expired pointer leaves the old copy in place.
void GraphicsDrawLineStyleWidget::setContextGraphicsDrawLineStyle(std::weak_ptr<KT::GraphicsVector::GraphicsDrawLineStyle> style) {
  styles_detail::takeLiveStyle(d, std::move(style));
}

void GraphicsDrawLineStyleWidget::updateUIFromModel() { d->updateUIFromModel(); }

void GraphicsDrawLineStyleWidget::slotUIButtonOk() { NexorimFramelessDialog::slotUIButtonOk(); }

// The copy dates from when the style was handed in, so Cancel also undoes a Reset.
void GraphicsDrawLineStyleWidget::slotUIButtonCancel() {
  styles_detail::restoreBackup(d);
  // Closes also without a live style, so that the dialog can always be left.
  NexorimFramelessDialog::slotUIButtonCancel();
}

void GraphicsDrawLineStyleWidget::slotUIButtonApply() { styles_detail::resetToDefault(d); }

}  // namespace Widgets
}  // namespace KT
