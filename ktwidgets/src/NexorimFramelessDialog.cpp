/*
 * Builds a frameless dialog with its own title bar, a content area and a bottom row of Cancel,
 * Apply and OK buttons. The outer layout holds one bordered frame; inside it the title row sits
 * above a centre column, which stacks the content widget and the button row. Callers put their
 * widgets in through setLayout(), which fills the content widget and leaves the outer structure
 * alone. Clicks go to virtual slots that accept or reject the dialog, and a helper handles
 * dragging.
 */
#include "ktwidgets/NexorimFramelessDialog.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "NexorimFramelessDialogPrivate.h"
#include "ktwidgets/FramelessDialog.h"
#include "ktwidgets/FramelessHelper.h"
#include "ktwidgets/TitleBar.h"

namespace KT {
namespace Widgets {

NexorimFramelessDialog::NexorimFramelessDialog(QWidget* parent, Qt::WindowFlags flags)
    : OrvikDialogBase(parent, flags), d(new NexorimFramelessDialogPrivate) {
  d->owner = this;
  // Replaces the whole flag set, so the flags passed to the constructor do not survive this call.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);

  outerLayout_ = new QVBoxLayout;
  outerLayout_->setContentsMargins(0, 0, 0, 0);
  outerLayout_->setSpacing(0);

  d->frame = new QFrame(this);
  d->frame->setObjectName(QStringLiteral("m_pContentHoderFrame"));
  d->frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  d->frame->setProperty("framehoderbackground", true);
  outerLayout_->addWidget(d->frame);
  // The selector names the frame's object name, so that frames nested inside do not get the border
  // too; the two strings must stay equal.
  d->frame->setStyleSheet(QStringLiteral("QFrame#m_pContentHoderFrame { border: 1px solid #585858; }"));
  // Qualified on purpose: this class's own setLayout() would put the layout into the content
  // widget, which has not been created yet.
  QWidget::setLayout(outerLayout_);

  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 4);
  shadow->setColor(QColor(0, 0, 0, 0));
  setGraphicsEffect(shadow);

  d->frameLayout = new QVBoxLayout(d->frame);
  d->frameLayout->setContentsMargins(0, 0, 0, 0);
  d->frameLayout->setSpacing(0);
  d->centreLayout = new QVBoxLayout;
  d->centreLayout->setContentsMargins(24, 0, 24, 0);
  d->centreLayout->setSpacing(0);

  d->titleBar = new TitleBar(this);
  d->titleBar->setProperty("isFramelessDialogTitleBar", true);
  d->titleBar->setTitleAlignment(Qt::AlignLeft);
  d->titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  d->titleLayout = new QHBoxLayout;
  d->titleLayout->setSpacing(0);
  d->titleLayout->setContentsMargins(0, 0, 0, 0);
  d->titleLayout->addWidget(d->titleBar);

  d->titleBar->setTitleButtonVisible(TitleBar::CloseButton, true);
  d->titleBar->setFixedHeight(48);
  d->titleBar->setProperty("transparentbackgroundwidget", true);
  d->titleBar->titleButton(TitleBar::CloseButton)->setProperty("transparentbackgroundbutton", true);
  d->titleBar->titleLabel()->setStyleSheet(QStringLiteral("background-color:transparent;"));
  d->titleBar->titleLabel()->setProperty("nexorimtitlecontent", true);
  d->titleBar->topLeftWidget()->setProperty("transparentbackgroundwidget", true);
  for (int type : {TitleBar::MaximiseButton, TitleBar::LogoButton, TitleBar::RestoreButton, TitleBar::MinimiseButton})
    d->titleBar->setTitleButtonVisible(type, false);
  d->titleBar->setVisible(true);

  d->contentRowLayout = new QHBoxLayout;
  d->contentRowLayout->setContentsMargins(0, 0, 0, 0);
  d->contentRowLayout->setSpacing(0);
  d->contentWidget = new QWidget(this);
  // Expands vertically while the title bar and the bottom row are fixed, so extra dialog height
  // goes to the content.
  d->contentWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  d->contentWidget->setProperty("centercontentgrayframe", true);
  d->contentRowLayout->addWidget(d->contentWidget);
  d->centreLayout->addLayout(d->contentRowLayout);

  d->bottomWidget = new QWidget(this);
  d->bottomWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  d->bottomWidget->setFixedHeight(64);
  d->bottomWidget->setProperty("transparentbackgroundwidget", true);
  d->bottomLayout = new QHBoxLayout(d->bottomWidget);
  // Of the fixed height of 64, the margins of 16 above and below leave 32 for the buttons.
  d->bottomLayout->setContentsMargins(0, 16, 0, 16);
  d->bottomLayout->setSpacing(16);
  // The leading stretch pushes the buttons to the right edge.
  d->bottomLayout->addStretch();

  d->okButton = new QPushButton(d->bottomWidget);
  // Enter triggers OK unless another auto-default button has the focus; keyPressEvent() passes the
  // key on to QDialog for this.
  d->okButton->setDefault(true);
  d->applyButton = new QPushButton(
      QCoreApplication::translate("KT::Widgets::NexorimFramelessDialogPrivate", "Apply"), d->bottomWidget);
  d->cancelButton = new QPushButton(d->bottomWidget);
  d->bottomLayout->addWidget(d->cancelButton);
  d->bottomLayout->addWidget(d->applyButton);
  d->bottomLayout->addWidget(d->okButton);
  d->centreLayout->addWidget(d->bottomWidget);
  // A hidden button takes no room in the row; a dialog that needs Apply shows it through
  // getApplyButton().
  d->applyButton->hide();

  // Dragged by the title bar and the first 10 pixels below it; never resized.
  d->helper = new FramelessHelper(this);
  d->helper->activateOn(this);
  // Reads the height fixed above, 48, so it must come after setFixedHeight(). The value is copied
  // here: a later change of the title bar's height has to be passed to the helper as well.
  d->helper->setTitleHeight(static_cast<unsigned int>(d->titleBar->height()));
  d->helper->setWidgetResizable(false);
  d->helper->setRubberBandOnResize(false);

  d->okButton->setMinimumWidth(85);
  d->cancelButton->setMinimumWidth(85);
  d->okButton->setProperty("nexorimokbutton", true);
  d->cancelButton->setProperty(kCancelButtonProperty, true);
  // Apply carries the same property as Cancel, so a style sheet selector on that property matches
  // both.
  d->applyButton->setProperty(kCancelButtonProperty, true);

  // Until now these layouts had no parent widget. Adding them to the frame's layout makes the
  // title bar, the content widget and the bottom row children of the frame, though they were
  // created with the dialog as parent.
  d->frameLayout->addLayout(d->titleLayout);
  d->frameLayout->addLayout(d->centreLayout);

  // Through the virtual slots, so that subclasses receive the clicks.
  connect(d->titleBar, &TitleBar::closed, this, &NexorimFramelessDialog::slotUIButtonCancel);
  connect(d->okButton, &QPushButton::clicked, this, &NexorimFramelessDialog::slotUIButtonOk);
  connect(d->cancelButton, &QPushButton::clicked, this, &NexorimFramelessDialog::slotUIButtonCancel);
  connect(d->applyButton, &QPushButton::clicked, this, &NexorimFramelessDialog::slotUIButtonApply);

  d->okButton->setText(QCoreApplication::translate("nexorimlframelessdialog", "OK"));
  d->cancelButton->setText(QCoreApplication::translate("nexorimlframelessdialog", "Cancel"));
}

// The accessors use d without a check, so none of them may be called once this has run.
NexorimFramelessDialog::~NexorimFramelessDialog() {
  delete d;
  d = nullptr;
}

void NexorimFramelessDialog::initStyleSheet() {}

// Calls QDialog's version by name, so a subclass's override of accept() is bypassed; a subclass
// that wants to check input first overrides this slot.
void NexorimFramelessDialog::slotUIButtonOk() { QDialog::accept(); }

// Reached from both the Cancel button and the title bar's close button, so one override covers
// both; like the OK slot, it bypasses an overridden reject().
void NexorimFramelessDialog::slotUIButtonCancel() { QDialog::reject(); }

// Does nothing and leaves the dialog open; a subclass that shows the Apply button overrides it.
void NexorimFramelessDialog::slotUIButtonApply() {}

TitleBar* NexorimFramelessDialog::getTitleBar() const { return d->titleBar; }

QWidget* NexorimFramelessDialog::getContentHolder() const { return d->contentWidget; }

QFrame* NexorimFramelessDialog::getCenterMainFrame() const { return d->frame; }

QWidget* NexorimFramelessDialog::bottomWidget() const { return d->bottomWidget; }

QHBoxLayout* NexorimFramelessDialog::bottomLayout() const { return d->bottomLayout; }

QLayout* NexorimFramelessDialog::mainLayout() const { return d->centreLayout; }

QHBoxLayout* NexorimFramelessDialog::getCenterHoderLayout() const { return d->contentRowLayout; }

// Returns just what was given to setLayout(), without the fallback that layout() has.
QLayout* NexorimFramelessDialog::getContentHolderLayout() const { return d->userLayout; }

QLayout* NexorimFramelessDialog::getTilteBarLayout() const { return d->titleLayout; }

QPushButton* NexorimFramelessDialog::getOKButton() const { return d->okButton; }

QPushButton* NexorimFramelessDialog::getCancelButton() const { return d->cancelButton; }

QPushButton* NexorimFramelessDialog::getApplyButton() const { return d->applyButton; }

FramelessHelper* NexorimFramelessDialog::getFramelessHelper() const { return d->helper; }

QToolButton* NexorimFramelessDialog::getWindowTitleCloseButton() const {
  return d->titleBar->titleButton(TitleBar::CloseButton);
}

// More than a getter: asking for the button also makes it visible, as the constructor hides it.
QToolButton* NexorimFramelessDialog::getWindowTitleMaxButton() const {
  d->titleBar->setTitleButtonVisible(TitleBar::MaximiseButton, true);
  return d->titleBar->titleButton(TitleBar::MaximiseButton);
}

// Falls back to a layout installed directly on the content widget, for callers that went through
// getContentHolder(). QWidget::layout() is not virtual, so a call through a QWidget pointer
// returns the outer layout instead.
QLayout* NexorimFramelessDialog::layout() const {
  return d->userLayout ? d->userLayout : d->contentWidget->layout();
}

void NexorimFramelessDialog::setLayout(QLayout* layout) {
  d->userLayout = layout;
  // QWidget::setLayout() refuses a new layout while one is installed, so the old one must be
  // deleted before this is called again.
  d->contentWidget->setLayout(layout);
  d->contentWidget->setObjectName(QStringLiteral("m_pCentreContentWidget"));
  // The plain QWidget selector also matches the content's descendants, so they take this
  // background unless they have a style of their own.
  d->contentWidget->setStyleSheet(QStringLiteral("QWidget{background-color:#363636;}"));
}

void NexorimFramelessDialog::setWindowTitle(const QString& title) { d->titleBar->setTitle(title); }

void NexorimFramelessDialog::keyPressEvent(QKeyEvent* event) {
  // QDialog would reject the dialog on Escape. Accepting the event here keeps the dialog open and
  // stops the key from reaching the parent.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace Widgets
}  // namespace KT
