/*
 * Builds a dialog without the system frame: a title bar, a separator, the content, a second
 * separator and a button row, stacked in one main layout inside a transparent rim. Content enters
 * at position 2 of that layout, between the separators, whichever of the content methods is used.
 * The title bar's signals close, minimise or maximise the window, and a helper object takes the
 * settings for moving and resizing. Several methods hide QWidget functions of the same name, so a
 * call through a QWidget pointer gets the QWidget behaviour.
 */
#include "ktwidgets/FramelessDialog.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "FramelessDialogPrivate.h"
#include "ktwidgets/FrameLine.h"
#include "ktwidgets/FramelessHelper.h"
#include "ktwidgets/TitleBar.h"

namespace KT {
namespace Widgets {

namespace {

// Width of the transparent rim around the drawn rectangle.
constexpr int kRim = 10;

}  // namespace

FramelessDialog::FramelessDialog(QWidget* parent, Qt::WindowFlags flags)
    : OrvikDialogBase(parent, flags), d(new FramelessDialogPrivate) {
  d->owner = this;
  // The caller's flags stay and the frameless hint is added. On Windows the translucent background
  // set next works only with that hint.
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setProperty("isFramelessDialog", true);

  d->titleBar = new TitleBar(this);
  d->titleBar->setProperty("isFramelessDialogTitleBar", true);
  d->titleBar->setTitleAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  d->titleLayout = new QHBoxLayout;
  d->titleLayout->setSpacing(0);
  d->titleLayout->setContentsMargins(0, 0, 0, 0);
  d->titleLayout->addWidget(d->titleBar);

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    setMaximumSize(screen->availableGeometry().size());
  setContentsMargins(0, 0, 0, 0);

  d->mainLayout = new QVBoxLayout;
  d->mainLayout->setSpacing(0);
  // The margins equal the rim that drawShadowBorder() leaves unpainted, so the laid-out widgets
  // stay inside the drawn rectangle; change both through kRim.
  d->mainLayout->setContentsMargins(kRim, kRim, kRim, kRim);
  d->mainLayout->addLayout(d->titleLayout);

  const unsigned int lineWidth = 1;
  const unsigned int margin = static_cast<unsigned int>(d->separatorMargin);
  d->upperSeparator =
      FrameLine::createHorizontalLine(QStringLiteral("isBackgroundSeparator"), this, lineWidth, margin, margin);
  d->lowerSeparator =
      FrameLine::createHorizontalLine(QStringLiteral("isBackgroundSeparator"), this, lineWidth, margin, margin);
  // The title layout is item 0, so the separators become items 1 and 2. The content methods insert
  // at 2, which pushes the lower separator down; another item added above the separators would
  // need a new index there.
  d->mainLayout->addWidget(d->upperSeparator);
  d->mainLayout->addWidget(d->lowerSeparator);

  d->bottomWidget = new QWidget(this);
  d->bottomLayout = new QHBoxLayout(d->bottomWidget);
  d->bottomLayout->setSpacing(16);
  d->bottomLayout->setContentsMargins(16, 16, 24, 16);
  d->bottomLayout->addStretch();

  d->okButton = new QPushButton(d->bottomWidget);
  d->okButton->setDefault(true);
  d->okButton->setProperty("nexorimokbutton", true);
  connect(d->okButton, &QPushButton::clicked, this, [this] { onOk(); });

  d->cancelButton = new QPushButton(d->bottomWidget);
  d->cancelButton->setProperty(kCancelButtonProperty, true);
  connect(d->cancelButton, &QPushButton::clicked, this, [this] { onCancel(); });

  // This button stays hidden until setApplyButtonVisible() and gets no click handler here; callers
  // reach it through GetApplyButton().
  d->applyButton = new QPushButton(d->bottomWidget);
  d->applyButton->setProperty(kCancelButtonProperty, true);
  d->applyButton->hide();

  d->okButton->setText(QCoreApplication::translate("FramelessDialog", "OK"));
  d->cancelButton->setText(QCoreApplication::translate("FramelessDialog", "Cancel"));
  d->applyButton->setText(QCoreApplication::translate("FramelessDialog", "Apply"));

  d->bottomLayout->addWidget(d->cancelButton);
  d->bottomLayout->addWidget(d->applyButton);
  d->bottomLayout->addWidget(d->okButton);
  d->mainLayout->addWidget(d->bottomWidget);
  // The class's own setLayout() would insert the layout into itself; the qualified call installs
  // it as the dialog's real layout.
  QWidget::setLayout(d->mainLayout);

  // The title zone of every helper becomes the rim plus the title bar.
  d->helper = new FramelessHelper(this);
  d->helper->activateOn(this);
  d->helper->setTitleHeight(static_cast<unsigned int>(d->titleBar->height()));

  // The dialog starts without minimise, maximise, restore and logo buttons and with resizing off;
  // setMinButtonVisible(), setMaxButtonVisible() and setDialogResizable() change that.
  for (int type : {TitleBar::MinimiseButton, TitleBar::MaximiseButton, TitleBar::RestoreButton})
    d->titleBar->setTitleButtonVisible(type, false);
  d->helper->setWidgetResizable(false);
  d->titleBar->setTitleButtonVisible(TitleBar::LogoButton, false);

  connect(d->titleBar, &TitleBar::closed, this, &QWidget::close);
  connect(d->titleBar, &TitleBar::minimuned, this, &QWidget::showMinimized);
  // Both signals lead to one toggle, which goes by the window's state and not by which signal
  // came.
  connect(d->titleBar, &TitleBar::maximumed, this, &FramelessDialog::swithMaxNormal);
  connect(d->titleBar, &TitleBar::normaled, this, &FramelessDialog::swithMaxNormal);
}

FramelessDialog::~FramelessDialog() {
  // The state object has no parent, so it is deleted here. The widgets it points to are children
  // of the dialog and go later, in QWidget's destructor.
  delete d;
  d = nullptr;
}

void FramelessDialog::initStyleSheet() {}

void FramelessDialog::updateMoveEvent() {}

void FramelessDialog::onOk() { QDialog::accept(); }

void FramelessDialog::onCancel() { QDialog::reject(); }

TitleBar* FramelessDialog::getTitleBar() const { return d->titleBar; }

QVBoxLayout* FramelessDialog::getMainLayout() const { return d->mainLayout; }

QHBoxLayout* FramelessDialog::bottomLayout() const { return d->bottomLayout; }

QWidget* FramelessDialog::bottomWidget() const { return d->bottomWidget; }

QPushButton* FramelessDialog::GetOKButton() const { return d->okButton; }

QPushButton* FramelessDialog::GetCancelButton() const { return d->cancelButton; }

QPushButton* FramelessDialog::GetApplyButton() const { return d->applyButton; }

QWidget* FramelessDialog::getContentHolder() {
  // The holder is made on the first call, so a dialog that brings its own layout has no empty
  // widget between the separators.
  if (!d->contentHolder) {
    d->contentHolder = new QWidget(this);
    d->contentHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    d->mainLayout->insertWidget(2, d->contentHolder);
  }
  return d->contentHolder;
}

void FramelessDialog::SetContentHolder(QWidget* widget) {
  // A null widget is ignored, and so is a widget that comes after getContentHolder() has made its
  // own. The widget is not stored in d->contentHolder, so layout() does not look into it.
  if (!d->contentHolder && widget)
    d->mainLayout->insertWidget(2, widget);
}

// The main layout takes ownership of the inserted layout. A second call does not remove the first
// layout: the new one goes above it, and layout() reports the new one.
void FramelessDialog::setLayout(QLayout* layout) {
  if (!layout)
    return;
  d->userLayout = layout;
  d->mainLayout->insertLayout(2, layout);
}

// Reports the content's layout, not the main layout that QWidget holds; null when there is neither
// a user layout nor a content holder with a layout.
QLayout* FramelessDialog::layout() const {
  if (d->userLayout)
    return d->userLayout;
  return d->contentHolder ? d->contentHolder->layout() : nullptr;
}

void FramelessDialog::setWindowTitle(const QString& title) {
  // The text goes to the title bar alone, and windowTitle() reads it from there; QWidget's own
  // title stays as it was.
  d->titleBar->setTitle(title);
  d->titleBar->setStyleSheet(QStringLiteral("color:#F2F2F2;font-size:16px;background-color:#2B2B2B;"));
}

QString FramelessDialog::windowTitle() const { return d->titleBar->title(); }

void FramelessDialog::setWindowIcon(const QIcon& icon) {
  d->titleBar->setTitleButtonIcon(TitleBar::LogoButton, icon);
  QWidget::setWindowIcon(icon);
}

QIcon FramelessDialog::windowIcon() const { return d->titleBar->titleButtonIcon(TitleBar::LogoButton); }

void FramelessDialog::setWindowTitleAlignment(Qt::Alignment alignment) { d->titleBar->setTitleAlignment(alignment); }

void FramelessDialog::hideTitleIcon() { d->titleBar->setTitleButtonVisible(TitleBar::LogoButton, false); }

void FramelessDialog::setTitleButtonIcon(const int& type, const QIcon& icon) {
  d->titleBar->setTitleButtonIcon(type, icon);
}

void FramelessDialog::setTtitleBarButtonSize(const int& type, QSize size) {
  if (QToolButton* button = d->titleBar->titleButton(type))
    button->setFixedSize(size);
}

void FramelessDialog::setTtitleBarButtonStyle(const int& type, QString styleSheet) {
  if (QToolButton* button = d->titleBar->titleButton(type))
    button->setStyleSheet(styleSheet);
}

void FramelessDialog::setTitleBarLabelStyleSheet(QString styleSheet) {
  d->titleBar->titleLabel()->setStyleSheet(styleSheet);
}

void FramelessDialog::appendExtendTitleButton(QAction* action, QSize buttonSize, QSize iconSize) {
  d->titleBar->appendExtendTitleButton(action, buttonSize, iconSize);
}

void FramelessDialog::insertExtendTitleButton(int index, QAction* action, QSize buttonSize, QSize iconSize) {
  d->titleBar->insertExtendTitleButton(index, action, buttonSize, iconSize);
}

void FramelessDialog::setCloseButtonVisible(bool visible) {
  d->titleBar->setTitleButtonVisible(TitleBar::CloseButton, visible);
}

bool FramelessDialog::getCloseButtonVisible() const {
  return d->titleBar && d->titleBar->isTitleButtonVisible(TitleBar::CloseButton);
}

void FramelessDialog::setMinButtonVisible(bool visible) {
  d->titleBar->setTitleButtonVisible(TitleBar::MinimiseButton, visible);
}

void FramelessDialog::setMaxButtonVisible(bool visible) {
  d->titleBar->setTitleButtonVisible(TitleBar::MaximiseButton, visible);
  // Maximise and restore are switched as a pair, and the title bar is then told the window's real
  // state. Hiding them also turns resizing off; showing them does not turn it on again.
  d->titleBar->setTitleButtonVisible(TitleBar::RestoreButton, visible);
  if (visible)
    d->titleBar->setMaximized(isMaximized());
  else
    d->helper->setWidgetResizable(false);
}

void FramelessDialog::setOKButtonVisible(bool visible) { d->okButton->setVisible(visible); }

void FramelessDialog::setCancelButtonVisible(bool visible) { d->cancelButton->setVisible(visible); }

void FramelessDialog::setApplyButtonVisible(bool visible) { d->applyButton->setVisible(visible); }

void FramelessDialog::setOKButtonDefault(bool isDefault) { d->okButton->setDefault(isDefault); }

void FramelessDialog::setDialogMovable(bool movable) { d->helper->setWidgetMovable(movable); }

void FramelessDialog::setDialogtMovable(bool movable) { setDialogMovable(movable); }

void FramelessDialog::setDialogResizable(bool resizable) { d->helper->setWidgetResizable(resizable); }

void FramelessDialog::setRubberBandOnMove(bool on) { d->helper->setRubberBandOnMove(on); }

void FramelessDialog::setRubberBandOnResize(bool on) { d->helper->setRubberBandOnResize(on); }

void FramelessDialog::setHorizontalLineHeight(int height) {
  d->upperSeparator->setFixedHeight(height);
  d->lowerSeparator->setFixedHeight(height);
}

void FramelessDialog::setMessageboxStyleSheet() {
  d->titleBar->titleButton(TitleBar::LogoButton)
      ->setStyleSheet(QStringLiteral("background-color: transparent;border:none;padding: 6px 0px 0px 20px;"));
  QLabel* label = d->titleBar->titleLabel();
  label->setObjectName(QStringLiteral("Messageboxtitlelabel"));
  // The first declaration is no valid property name; the style engine skips
  // it, so the label keeps the title bar's background.
  label->setStyleSheet(
      QStringLiteral("background - color: #1C1C1C; border:none; font-size: 16px;color: #ffffff;padding: -10px 0px "
                     "5px 0px; "));
  d->titleBar->setTitleButtonVisible(TitleBar::LogoButton, true);
}

void FramelessDialog::show() {
  QWidget::show();
  d->titleBar->setMaximized(isMaximized());
}

void FramelessDialog::showMaximized() {
  QWidget::showMaximized();
  d->titleBar->setMaximized(true);
}

void FramelessDialog::showNormal() {
  QWidget::showNormal();
  d->titleBar->setMaximized(false);
}

void FramelessDialog::swithMaxNormal() {
  if (isMaximized())
    showNormal();
  else
    showMaximized();
}

void FramelessDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The minimum and maximum size both become the size at the moment of showing, replacing the
  // screen-sized maximum from the constructor. A different size has to be set before that.
  setFixedSize(size());
}

void FramelessDialog::paintEvent(QPaintEvent* event) {
  Q_UNUSED(event)
  drawShadowBorder();
}

void FramelessDialog::drawShadowBorder() {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // A 400 x 300 dialog gets a body of 380 x 280 at (10, 10). The rim outside it is not painted and
  // stays transparent. The outline comes after the fill, which would otherwise cover it.
  const QRect body(kRim, kRim, width() - 2 * kRim, height() - 2 * kRim);
  painter.fillRect(body, QColor(QStringLiteral("#454545")));
  painter.setPen(QPen(QColor(112, 112, 112), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(body);
}

void FramelessDialog::drawSolidBorder() {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // Here there is no rim: the fill leaves one pixel on each side, so at 400 x 300 it covers 398 x
  // 298 from (1, 1).
  painter.fillRect(QRect(1, 1, width() - 2, height() - 2), QColor(QStringLiteral("#454545")));
  painter.setPen(QPen(QColor(QStringLiteral("#383838")), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(0, 0, width(), height()));
}

}  // namespace Widgets
}  // namespace KT
