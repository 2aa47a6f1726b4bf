#include "ktwidgets/FramelessWaitingDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "FramelessWaitingDialogPrivate.h"

namespace KT {
namespace Widgets {

namespace {

// The process's busy dialog. A guarded pointer rather than a function-local
// static object: the dialog may be the child of a widget that dies first,
// and Qt deletes it then; a static object would be destroyed a second time
// at exit. Both live at namespace scope so that they outlast the
// application object, whose destruction deletes the dialog.
QMutex g_waitingMutex;
QPointer<FramelessWaitingDialog> g_waitingInstance;
bool g_waitingPostRoutineAdded = false;

void deleteWaitingInstance() {
  QMutexLocker lock(&g_waitingMutex);
  delete g_waitingInstance.data();
}

}  // namespace

FramelessWaitingDialogPrivate::FramelessWaitingDialogPrivate(FramelessWaitingDialog* dialog) : owner(dialog) {
  owner->setFixedSize(228, 184);

  // A fixed folder, not the current theme's: the animation is the same in
  // every theme.
  movie = new QMovie(QCoreApplication::applicationDirPath() + QStringLiteral("/theme/qssimage/waiting.gif"), QByteArray(),
                     this);
  movie->setSpeed(120);
  movie->setScaledSize(QSize(102, 102));

  imageLabel = new QLabel(owner);
  imageLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  imageLabel->setFixedSize(102, 102);
  imageLabel->setMovie(movie);
  movie->start();
  imageLabel->setStyleSheet(QStringLiteral("QLabel{border: 0px;}"));

  textLabel = new QLabel(owner);
  textLabel->setWordWrap(true);
  textLabel->setStyleSheet(QStringLiteral("QLabel{color: #F2F2F2;border: 0px;font-size: 16px;}"));
  textLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  stopButton = new QPushButton(owner);
  stopButton->setStyleSheet(
      QStringLiteral("QPushButton{background-color:transparent;font-size:14px;height:30px;width:80px;border: 1px solid "
                     "#585858;border-radius: 2px;color:#F2F2F2;}\n"
                     "QPushButton:hover{background-color:rgb(27, 24, 28);}\n"
                     "QPushButton:pressed{background-color:rgb(27, 24, 28);}"));
  stopButton->setFixedSize(100, 32);
  stopButton->setText(QCoreApplication::translate("PointListPickingDlg", "stop"));

  auto* imageRow = new QHBoxLayout;
  imageRow->setContentsMargins(62, 20, 62, 0);
  imageRow->addWidget(imageLabel);

  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(16, 0, 16, 8);
  buttonRow->addStretch();
  buttonRow->addWidget(stopButton);
  buttonRow->addStretch();

  auto* textColumn = new QVBoxLayout;
  textColumn->setContentsMargins(16, 0, 16, 4);
  textColumn->addWidget(textLabel);
  textColumn->addLayout(buttonRow);

  mainLayout = new QVBoxLayout;
  mainLayout->addLayout(imageRow);
  mainLayout->addLayout(textColumn);
  mainLayout->setMargin(0);
  mainLayout->addStretch();
  owner->setStyleSheet(QStringLiteral("QWidget{background-color:#2B2B2B;border:1px solid #585858;border-radius:2px;}"));
  owner->setLayout(mainLayout);

  textLabel->setText(QCoreApplication::translate("nexorimframelesswaitdialog", "loading..."));

  stopButton->hide();
  connect(stopButton, &QPushButton::clicked, this, &FramelessWaitingDialogPrivate::slotCancelRequset);
}

void FramelessWaitingDialogPrivate::slotCancelRequset() {
  cancelClicked = true;
  emit owner->signalCancelButtonClicked();
}

FramelessWaitingDialog::FramelessWaitingDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), d(new FramelessWaitingDialogPrivate(this)) {
  connect(this, &FramelessWaitingDialog::signalStartWaittingDialog, this, &FramelessWaitingDialog::startWaiting,
          Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
  connect(this, &FramelessWaitingDialog::signalStopWaittingDialog, this, &FramelessWaitingDialog::stopWaiting,
          Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
}

FramelessWaitingDialog::~FramelessWaitingDialog() {
  delete d;
}

FramelessWaitingDialog* FramelessWaitingDialog::instance(QWidget* parent, Qt::WindowFlags flags) {
  QMutexLocker lock(&g_waitingMutex);
  if (!g_waitingInstance) {
    g_waitingInstance = new FramelessWaitingDialog(parent, flags);
    if (!g_waitingPostRoutineAdded) {
      qAddPostRoutine(deleteWaitingInstance);
      g_waitingPostRoutineAdded = true;
    }
  }
  return g_waitingInstance.data();
}

void FramelessWaitingDialog::startWaiting(const QString& text) {
  d->textLabel->setText(text);
  const Qt::WindowFlags wanted = Qt::Dialog | Qt::FramelessWindowHint;
  // Setting flags re-creates the window and hides it: only when they differ,
  // so that a shown dialog stays up while it takes a new text.
  if (windowFlags() != wanted)
    setWindowFlags(wanted);
  setWindowModality(Qt::ApplicationModal);
  setAttribute(Qt::WA_ShowModal, true);
  // The button's own state: isVisible() is false while the dialog is hidden.
  const int extra = d->stopButton->isHidden() ? 0 : 40;
  setFixedHeight(d->textLabel->height() + 150 + extra);
  if (isHidden()) {
    d->movie->start();
    show();
  }
}

void FramelessWaitingDialog::stopWaiting() {
  d->movie->stop();
  setParent(nullptr);
  d->stopButton->hide();
  d->cancelClicked = false;
  hide();
}

void FramelessWaitingDialog::showCancelButton() {
  d->stopButton->show();
  d->cancelClicked = false;
}

bool FramelessWaitingDialog::isCancelButtonClicked() const {
  return d->cancelClicked;
}

void FramelessWaitingDialog::setWaitdialogDisplay(const QString& text) {
  d->textLabel->setText(text);
}

void FramelessWaitingDialog::jumpToNextFrame() {
  int next = d->movie->currentFrameNumber() + 1;
  if (next >= d->movie->frameCount())
    next = 0;
  d->movie->jumpToFrame(next);
  d->imageLabel->repaint();
}

void FramelessWaitingDialog::keyPressEvent(QKeyEvent* event) {
  event->ignore();
}

void FramelessWaitingDialog::showEvent(QShowEvent* event) {
  raise();
  activateWindow();
  QDialog::showEvent(event);
}

}  // namespace Widgets
}  // namespace KT
