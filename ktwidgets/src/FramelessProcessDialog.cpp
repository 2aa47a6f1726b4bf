/*
 * Shows the progress of a long operation in a frameless dialog that can stay hidden while the work
 * looks short. Calls to setValue() move the bar and, until the dialog is up, project the remaining
 * time from the steps done so far; a timer running alongside shows the dialog when no such
 * estimate has done so. The cancel button and a window close both emit canceled(), which init()
 * connects to cancel(), and that goes through reset() to return to the hidden starting state.
 * Child widgets are placed by hand in layout() on each resize, from the same parts that sizeHint()
 * adds up.
 */
#include "ktwidgets/FramelessProcessDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <climits>
#include <cmath>

#include "FramelessProcessDialogPrivate.h"

namespace KT {
namespace Widgets {

namespace {
// Below this many milliseconds since the start the estimate is too noisy to
// decide anything: the dialog stays hidden.
constexpr qint64 kProcessMinWaitMs = 50;
}  // namespace

// The labels and the bar must exist before the cancel text is set, because that path ends in
// adjustSize(), whose sizeHint() reads the bar.
void FramelessProcessDialogPrivate::init(const QString& labelText, const QString& cancelText, int min, int max) {
  Q_Q(FramelessProcessDialog);
  titleLabel = new QLabel(q);
  titleLabel->setObjectName(QStringLiteral("processdialogtitlelabel"));
  label = new QLabel(labelText, q);
  label->setWordWrap(true);
  percentLabel = new QLabel(q);
  bar = new QProgressBar(q);
  bar->setFixedHeight(24);
  bar->setRange(min, max);
  bar->setTextVisible(false);
  const int align = q->style()->styleHint(QStyle::SH_ProgressDialog_TextLabelAlignment, nullptr, q);
  label->setAlignment(Qt::Alignment(align));
  autoClose = true;
  autoReset = true;
  forceHide = false;
  // Made before a caller can connect, so on canceled() the dialog's own cancel() runs ahead of a
  // slot added later, such as the one from open().
  QObject::connect(q, &FramelessProcessDialog::canceled, q, &FramelessProcessDialog::cancel);
  forceTimer = new QTimer(q);
  QObject::connect(forceTimer, &QTimer::timeout, q, &FramelessProcessDialog::forceShow);
  if (useDefaultCancelText)
    retranslateStrings();
  else
    setCancelButtonText(cancelText);
  restartTiming();
  // Starts the countdown at construction, so the dialog can come up through the event loop even if
  // setValue() is not called.
  forceTimer->start(showTime);
}

void FramelessProcessDialogPrivate::retranslateStrings() {
  if (useDefaultCancelText)
    setCancelButtonText(FramelessProcessDialog::tr("Cancel"));
}

void FramelessProcessDialogPrivate::setCancelButtonText(const QString& text) {
  Q_Q(FramelessProcessDialog);
  // A null string removes the button, while an empty but non-null one keeps a button without text.
  if (!text.isNull()) {
    if (cancel)
      cancel->setText(text);
    else
      q->setCancelButton(new QPushButton(text, q));
  } else {
    q->setCancelButton(nullptr);
  }
  adjustSize();
}

// A visible dialog grows but does not shrink, so changing label texts do not make it jump: with a
// hint of 200x150 and a current size of 300x120 it becomes 300x150. A hidden one takes the hint as
// it is.
void FramelessProcessDialogPrivate::adjustSize() {
  Q_Q(FramelessProcessDialog);
  QSize size = q->sizeHint();
  if (q->isVisible())
    size = size.expandedTo(q->size());
  q->resize(size);
}

void FramelessProcessDialogPrivate::layout() {
  Q_Q(FramelessProcessDialog);
  int sp = q->style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, q);
  int mb = 24;
  const bool centered = bool(q->style()->styleHint(QStyle::SH_ProgressDialog_CenterCancelButton, nullptr, q));
  QSize cs = cancel ? cancel->sizeHint() : QSize(0, 0);
  QSize bh = bar->sizeHint();
  const int w = q->width();
  const int h = q->height();
  int lh = 0;
  // A dialog too low for its parts squeezes the spacing, the margin, the
  // button and the bar until the label gets a quarter of the height.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int cspc = cancel ? cs.height() + sp : 0;
    // Worked case with height 200, spacing 6, and a button and bar of 24 each: 200 - 12 - 78 - 30
    // - 24 - 24 leaves 32, below the quarter of 50. One squeeze makes the spacing 3, the margin
    // 12, the button 19 and the bar 20, and the label then gets 62.
    lh = qMax(0, h - 2 * sp - 78 - cspc - mb - bh.height());
    if (lh >= h / 4)
      break;
    sp /= 2;
    mb /= 2;
    if (cancel)
      cs.setHeight(qMax(4, cs.height() - sp - 2));
    bh.setHeight(qMax(4, bh.height() - sp - 1));
  }
  if (cancel) {
    // For a width of 300 and a button 80 wide, x is 110 when centred and 196 when kept 24 pixels
    // off the right edge.
    const int x = centered ? w / 2 - cs.width() / 2 : w - 24 - cs.width();
    cancel->setGeometry(x, h - mb - cs.height(), cs.width(), cs.height());
    cancel->setFocusPolicy(Qt::NoFocus);
  }
  if (label)
    label->setGeometry(24, 48, w - 48, lh);
  // The bar ends 70 pixels before the right edge and the percent label starts at 62, which leaves
  // a gap of 8 between them. Changing one offset means changing the other.
  bar->setGeometry(24, lh + sp + 48, w - 94, bh.height());
  percentLabel->setGeometry(w - 62, lh + sp + 48, 38, bh.height());
  titleLabel->setGeometry(15, 13, w - 20, 30);
}

void FramelessProcessDialogPrivate::updatePercentLabel(int progress) {
  // 64-bit differences: a range wider than INT_MAX still gives its share.
  const qint64 span = qint64(bar->maximum()) - bar->minimum();
  // An empty range keeps 0 percent and avoids the division by zero.
  int percent = 0;
  if (span != 0) {
    const double share = double(qint64(progress) - bar->minimum()) / double(span) * 100.0;
    // Truncated rather than rounded, so 100% appears at the maximum and not shortly before: 2 of 3
    // steps give 66. Progress outside the range is clamped to 0 or 100.
    percent = int(std::trunc(qBound(0.0, share, 100.0)));
  }
  percentLabel->setText(QString::number(percent) + QLatin1Char('%'));
}

// Both time bases restart together; the injected clock has no restart of its own, so its current
// reading is kept as the zero point.
void FramelessProcessDialogPrivate::restartTiming() {
  startTime.restart();
  if (clock)
    clockStart = clock();
}

qint64 FramelessProcessDialogPrivate::elapsedMs() const {
  return clock ? clock() - clockStart : startTime.elapsed();
}

FramelessProcessDialog::FramelessProcessDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(*(new FramelessProcessDialogPrivate), parent, flags) {
  Q_D(FramelessProcessDialog);
  // Must be set before init(), which chooses between the translated default and the caller's text
  // by it.
  d->useDefaultCancelText = true;
  d->init(QString(), QString(), 0, 100);
  // Replaces the whole set of window flags, including those passed to the constructor.
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
}

FramelessProcessDialog::FramelessProcessDialog(const QString& labelText, const QString& cancelButtonText, int minimum,
                                               int maximum, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(*(new FramelessProcessDialogPrivate), parent, flags) {
  Q_D(FramelessProcessDialog);
  d->useDefaultCancelText = false;
  d->init(labelText, cancelButtonText, minimum, maximum);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
}

FramelessProcessDialog::~FramelessProcessDialog() {
  disconnect();
}

// The dialog takes ownership: the previous label is deleted and the new one becomes a child. Null
// is allowed and leaves the dialog without a label, which layout() and sizeHint() both check for.
void FramelessProcessDialog::setLabel(QLabel* label) {
  Q_D(FramelessProcessDialog);
  if (label == d->label) {
    if (label)
      qWarning("FramelessProcessDialog::setLabel: Attempt to set the same label again");
    return;
  }
  delete d->label;
  d->label = label;
  if (label) {
    // A label that is already ours is hidden while the dialog resizes, so
    // it does not flash at its old place.
    if (label->parentWidget() == this)
      label->hide();
    else
      label->setParent(this, Qt::Widget);
  }
  d->adjustSize();
  if (label)
    label->show();
}

// Takes ownership like setLabel(), and null means no button. The click is forwarded to canceled()
// rather than to cancel(), so outside listeners hear of it too.
void FramelessProcessDialog::setCancelButton(QPushButton* button) {
  Q_D(FramelessProcessDialog);
  if (button == d->cancel) {
    if (button)
      qWarning("FramelessProcessDialog::setCancelButton: Attempt to set the same button again");
    return;
  }
  delete d->cancel;
  d->cancel = button;
  if (button) {
    if (button->parentWidget() == this)
      button->hide();
    else
      button->setParent(this, Qt::Widget);
    connect(button, &QPushButton::clicked, this, &FramelessProcessDialog::canceled);
  }
  d->adjustSize();
  if (button)
    button->show();
}

void FramelessProcessDialog::setBar(QProgressBar* bar) {
  Q_D(FramelessProcessDialog);
  // Unlike the label and the button, the bar may not be null: the range, the value and the layout
  // are read from it without a check.
  if (!bar) {
    qWarning("FramelessProcessDialog::setBar: Cannot set a null progress bar");
    return;
  }
  if (bar == d->bar) {
    qWarning("FramelessProcessDialog::setBar: Attempt to set the same progress bar again");
    return;
  }
  delete d->bar;
  d->bar = bar;
  if (bar->parentWidget() == this)
    bar->hide();
  else
    bar->setParent(this, Qt::Widget);
  d->adjustSize();
  bar->show();
}

bool FramelessProcessDialog::wasCanceled() const {
  return d_func()->cancellationFlag;
}

int FramelessProcessDialog::minimum() const {
  return d_func()->bar->minimum();
}

int FramelessProcessDialog::maximum() const {
  return d_func()->bar->maximum();
}

int FramelessProcessDialog::value() const {
  return d_func()->bar->value();
}

// With a spacing of 6, a bar of 24 and a label of 20 the height is 146; a button of 24 adds 60 and
// makes it 206. The width does not go below 200.
QSize FramelessProcessDialog::sizeHint() const {
  Q_D(const FramelessProcessDialog);
  const int sp = style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, this);
  const QSize labelHint = d->label ? d->label->sizeHint() : QSize(0, 0);
  const QSize barHint = d->bar->sizeHint();
  int height = sp + barHint.height() + labelHint.height() + 96;
  if (d->cancel)
    height += d->cancel->sizeHint().height() + sp + 30;
  return QSize(qMax(200, labelHint.width() + 30), height);
}

QString FramelessProcessDialog::labelText() const {
  Q_D(const FramelessProcessDialog);
  return d->label ? d->label->text() : QString();
}

int FramelessProcessDialog::minimumDuration() const {
  return d_func()->showTime;
}

void FramelessProcessDialog::setAutoReset(bool reset) {
  d_func()->autoReset = reset;
}

bool FramelessProcessDialog::autoReset() const {
  return d_func()->autoReset;
}

void FramelessProcessDialog::setAutoClose(bool close) {
  d_func()->autoClose = close;
}

bool FramelessProcessDialog::autoClose() const {
  return d_func()->autoClose;
}

// Writes to the label drawn inside the dialog, since a frameless window has no title bar;
// QWidget's own window title stays unchanged.
void FramelessProcessDialog::setWindowTitle(const QString& title) {
  d_func()->titleLabel->setText(title);
}

void FramelessProcessDialog::open(QObject* receiver, const char* member) {
  Q_D(FramelessProcessDialog);
  connect(this, SIGNAL(canceled()), receiver, member);
  // Receiver and member are kept because the string-based disconnect in _q_disconnectOnClose()
  // needs the same pair again.
  d->receiverToDisconnectOnClose = receiver;
  d->memberToDisconnectOnClose = member;
  QDialog::open();
}

void FramelessProcessDialog::setClockForTiming(ClockMs clock) {
  Q_D(FramelessProcessDialog);
  d->clock = std::move(clock);
  // Readings of the old and new clock cannot be compared, so the measurement starts over.
  d->restartTiming();
}

void FramelessProcessDialog::cancel() {
  Q_D(FramelessProcessDialog);
  // Makes reset() hide the dialog even when autoClose is off.
  d->forceHide = true;
  reset();
  d->forceHide = false;
  // Has to come after reset(), which clears this flag; set earlier, wasCanceled() would report
  // false.
  d->cancellationFlag = true;
}

void FramelessProcessDialog::reset() {
  Q_D(FramelessProcessDialog);
  if (d->autoClose || d->forceHide)
    hide();
  // Puts the bar before its first step, so value() no longer equals the minimum.
  d->bar->reset();
  d->percentLabel->setText(QStringLiteral("0%"));
  d->shownOnce = false;
  d->cancellationFlag = false;
  d->setValueCalled = false;
  d->forceTimer->stop();
  // Queued because reset() may be running inside the emission of canceled(): disconnecting at once
  // would drop the receiver's slot before its turn.
  if (d->receiverToDisconnectOnClose)
    QMetaObject::invokeMethod(this, "_q_disconnectOnClose", Qt::QueuedConnection);
}

void FramelessProcessDialog::setMaximum(int maximum) {
  d_func()->bar->setMaximum(maximum);
}

void FramelessProcessDialog::setMinimum(int minimum) {
  d_func()->bar->setMinimum(minimum);
}

void FramelessProcessDialog::setRange(int minimum, int maximum) {
  d_func()->bar->setRange(minimum, maximum);
}

void FramelessProcessDialog::setValue(int progress) {
  Q_D(FramelessProcessDialog);
  // A repeated value is skipped, except on the first call after a reset, which must still start
  // the timing.
  if (d->setValueCalled && progress == d->bar->value())
    return;
  d->bar->setValue(progress);
  // Paints immediately, since the caller may be in a loop that does not return to the event loop.
  d->bar->repaint();
  d->updatePercentLabel(progress);

  if (!d->shownOnce) {
    // The start of the work, not the creation of the dialog, is the zero point for both the
    // estimate and the timer. Nothing can be projected yet, so the call ends here.
    if ((!d->setValueCalled && progress == 0) || progress == minimum()) {
      d->restartTiming();
      d->forceTimer->start(d->showTime);
      d->setValueCalled = true;
      return;
    }
    d->setValueCalled = true;
    const qint64 elapsed = d->elapsedMs();
    bool needShow = false;
    if (elapsed >= d->showTime) {
      needShow = true;
    } else if (elapsed > kProcessMinWaitMs) {
      // 64-bit throughout: with a small progress the guarded quotient times
      // the elapsed time still leaves 32 bits, and so does maximum − minimum
      // for ranges wider than INT_MAX. The guard keeps choosing the branch
      // as before, so the estimate is unchanged wherever 32 bits sufficed.
      const qint64 totalSteps = qint64(maximum()) - minimum();
      qint64 done = qint64(progress) - minimum();
      if (done == 0)
        done = 1;
      const qint64 remaining = totalSteps - done;
      // Example: 10 of 100 steps done after 500 ms leave 90, so 500 * 90 / 10 projects another
      // 4500 ms, enough to show the dialog if showTime is 4000.
      const qint64 estimate =
          remaining >= INT_MAX / elapsed ? remaining / done * elapsed : elapsed * remaining / done;
      needShow = estimate >= d->showTime;
    }
    if (needShow) {
      d->adjustSize();
      show();
      d->shownOnce = true;
    }
  } else if (isModal()) {
    // A modal dialog blocks the rest of the window: keep it responsive.
    QCoreApplication::processEvents();
  }

  // With autoReset off the bar stays full and the dialog stays open until reset() or cancel() is
  // called.
  if (progress == d->bar->maximum() && d->autoReset)
    reset();
}

void FramelessProcessDialog::setLabelText(const QString& text) {
  Q_D(FramelessProcessDialog);
  if (d->label) {
    d->label->setText(text);
    d->adjustSize();
  }
}

void FramelessProcessDialog::setCancelButtonText(const QString& text) {
  Q_D(FramelessProcessDialog);
  d->useDefaultCancelText = false;
  d->setCancelButtonText(text);
}

void FramelessProcessDialog::setMinimumDuration(int ms) {
  Q_D(FramelessProcessDialog);
  d->showTime = ms;
  // The estimate uses the new duration from the next setValue() on; the timer restarts with it
  // only while the bar stands at its minimum.
  if (d->bar->value() == d->bar->minimum()) {
    d->forceTimer->stop();
    d->forceTimer->start(ms);
  }
}

void FramelessProcessDialog::resizeEvent(QResizeEvent*) {
  d_func()->layout();
}

void FramelessProcessDialog::closeEvent(QCloseEvent* event) {
  // Emitted first, so that cancel() has already reset and hidden the dialog when the base class
  // handles the close.
  emit canceled();
  QDialog::closeEvent(event);
}

void FramelessProcessDialog::changeEvent(QEvent* event) {
  Q_D(FramelessProcessDialog);
  if (event->type() == QEvent::StyleChange)
    d->layout();
  else if (event->type() == QEvent::LanguageChange)
    d->retranslateStrings();
  QWidget::changeEvent(event);
}

void FramelessProcessDialog::showEvent(QShowEvent* event) {
  Q_D(FramelessProcessDialog);
  QDialog::showEvent(event);
  d->adjustSize();
  // Once the dialog is visible, by whatever route, the pending forced show has no purpose.
  d->forceTimer->stop();
}

void FramelessProcessDialog::keyPressEvent(QKeyEvent* event) {
  // Escape would reject and hide the dialog behind the caller's back; the
  // operation is cancelled through the button or by closing the window.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void FramelessProcessDialog::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(112, 112, 112));
  painter.drawRect(0, 0, width(), height());
}

void FramelessProcessDialog::forceShow() {
  Q_D(FramelessProcessDialog);
  // The timer is not single-shot, so it is stopped before the early return too; otherwise it would
  // keep firing.
  d->forceTimer->stop();
  if (d->shownOnce || d->cancellationFlag)
    return;
  show();
  d->shownOnce = true;
}

// Called by name from reset(), so renaming it means changing the string there. Clearing the
// receiver makes a second queued call harmless.
void FramelessProcessDialog::_q_disconnectOnClose() {
  Q_D(FramelessProcessDialog);
  if (d->receiverToDisconnectOnClose) {
    disconnect(this, SIGNAL(canceled()), d->receiverToDisconnectOnClose, d->memberToDisconnectOnClose.constData());
    d->receiverToDisconnectOnClose = nullptr;
  }
  d->memberToDisconnectOnClose.clear();
}

}  // namespace Widgets
}  // namespace KT
