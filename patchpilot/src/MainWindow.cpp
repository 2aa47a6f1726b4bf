/*
 * Shows the update dialog and drives the update from the version query to the closing message.
 * requestRemoteVersion asks the service for patches, and requestRemoteVersionFinished picks one
 * and hands its address to a HandleZipType, whose signals then move the bar, the two message
 * labels and the buttons. After a successful install, finishInstallation is given patchId and
 * baseUrl together with a callback to requestSendVersionFinished, which ends the program. Query
 * and download wait in nested event loops, so the dialog keeps reacting while these calls are
 * still on the stack.
 */
#include "patchpilot/MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLibrary>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtDebug>

#include <string>

#include "patchpilot/ExitFunction.h"
#include "patchpilot/HandleZipType.h"
#include "patchpilot/PostInstall.h"
#include "patchpilot/QLMessageBoxDlg.h"
#include "patchpilot/TransportRule.h"
#include "patchpilot/UpdaterPaths.h"

namespace {

using RequestBaseAddress = bool (*)(std::string* base, int* flag, int kind);

// The web-service base address from the address library beside the
// program, loaded for this one question; empty on any failure.
QString askBaseAddress() {
  QLibrary library(patchpilot::applicationFolder() + QStringLiteral("/nodeprobe"));
  if (!library.load()) {
    qWarning().noquote() << "No address library:" << library.errorString();
    return QString();
  }
  QString base;
  // The function must match RequestBaseAddress exactly, std::string layout included, since the
  // cast checks nothing. The answer is copied into base and text is destroyed before the library
  // is unloaded. A missing symbol leaves base empty.
  if (auto request = reinterpret_cast<RequestBaseAddress>(library.resolve("request_locale_biz"))) {
    std::string text;
    int flag = 1;
    if (request(&text, &flag, 0)) base = QString::fromStdString(text);
  }
  library.unload();
  return base;
}

}  // namespace

// The close icon needs toolButton, so setupUi comes first. An empty baseUrl is not reported here:
// startVersionCheck then builds an address from the path alone, and a relative address is refused
// in requestRemoteVersion.
MainWindow::MainWindow(QWidget* parent) : QDialog(parent) {
  setupUi();
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  toolButton->setIcon(
      QIcon(patchpilot::applicationFolder() + QStringLiteral("/theme/Black/qssimage/smallwindowcloseicon.png")));
  baseUrl = askBaseAddress();
}

MainWindow::~MainWindow() = default;

// Builds four rows from top to bottom: title with close button, status message, progress bar with
// the error line below it, and the Cancel button. The widgets are children of the dialog, which
// deletes them. retranslateUi comes last because it writes to widgets made here.
void MainWindow::setupUi() {
  setObjectName(QStringLiteral("MainWindow"));
  setFixedSize(384, 198);
  setStyleSheet(QStringLiteral(
      "background-color: rgb(43, 43, 43);\ncolor: rgb(255, 255, 255);\nfont-size:14px;\nborder-radius: 2px;"));

  verticalLayout_3 = new QVBoxLayout(this);
  verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
  verticalLayout_3->setSpacing(16);
  verticalLayout_3->setContentsMargins(24, 16, 24, 0);

  horizontalLayout = new QHBoxLayout();
  horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
  label_name = new QLabel(this);
  label_name->setObjectName(QStringLiteral("label_name"));
  label_name->setMinimumHeight(22);
  label_name->setMaximumHeight(22);
  label_name->setStyleSheet(QStringLiteral("font-size:16px;"));
  horizontalLayout->addWidget(label_name);
  horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  toolButton = new QToolButton(this);
  toolButton->setObjectName(QStringLiteral("toolButton"));
  toolButton->setFixedSize(16, 16);
  horizontalLayout->addWidget(toolButton);
  verticalLayout_3->addLayout(horizontalLayout);

  label_normalname = new QLabel(this);
  label_normalname->setObjectName(QStringLiteral("label_normalname"));
  label_normalname->setMinimumHeight(20);
  label_normalname->setMaximumHeight(20);
  verticalLayout_3->addWidget(label_normalname);

  verticalLayout_2 = new QVBoxLayout();
  verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  verticalLayout_2->setSpacing(9);
  verticalLayout = new QVBoxLayout();
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(10);
  progressBar = new QProgressBar(this);
  progressBar->setObjectName(QStringLiteral("progressBar"));
  progressBar->setMinimumHeight(24);
  progressBar->setMaximumHeight(24);
  progressBar->setValue(0);
  progressBar->setTextVisible(true);
  progressBar->setInvertedAppearance(false);
  progressBar->setStyleSheet(QStringLiteral(
      "QProgressBar{text-align:right;background-color:#585858;border:none;font-size:16px;}\n"
      "QProgressBar::chunk{background-color:#ffc804;}"));
  verticalLayout->addWidget(progressBar);
  label_errorname = new QLabel(this);
  label_errorname->setObjectName(QStringLiteral("label_errorname"));
  label_errorname->setMinimumHeight(17);
  label_errorname->setMaximumHeight(17);
  label_errorname->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
  verticalLayout->addWidget(label_errorname);
  verticalLayout_2->addLayout(verticalLayout);

  horizontalLayout_2 = new QHBoxLayout();
  horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
  horizontalLayout_2->setContentsMargins(-1, 0, -1, 16);
  horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  pushButton = new QPushButton(this);
  pushButton->setObjectName(QStringLiteral("pushButton"));
  pushButton->setMinimumHeight(32);
  pushButton->setMaximumHeight(32);
  pushButton->setStyleSheet(QStringLiteral(
      "QPushButton{min-width:80px;max-width:80px;min-height:30px;max-height:30px;border:1px solid #585858;"
      "border-radius:2px;font-size:14px;color:rgb(176, 173, 177);background-color:transparent;}\n"
      "QPushButton:focus{background-color:rgb(0, 0, 0);}\n"
      "QPushButton:hover{background-color:rgb(27, 24, 28);}\n"
      "QPushButton:pressed{background-color:rgb(27, 24, 28);}"));
  horizontalLayout_2->addWidget(pushButton);
  verticalLayout_2->addLayout(horizontalLayout_2);
  verticalLayout_3->addLayout(verticalLayout_2);

  retranslateUi();
}

void MainWindow::retranslateUi() {
  setWindowTitle(tr("MainWindow"));
  label_name->setText(tr("Version update"));
  toolButton->setText(QString());
  label_normalname->setText(QString());
  label_errorname->setText(QString());
  pushButton->setText(tr("Cancel"));
}

// The window is frameless, so the dialog draws its own thin grey border.
void MainWindow::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(112, 112, 112, 255), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(0, 0, width(), height());
}

// A close request from the window system is ignored, so the dialog stays while an update is under
// way; the two buttons leave through HandleZipType::cancelDownload instead.
void MainWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

// Sends the query and returns when it has been dealt with. The finished handler runs inside the
// local loop and starts the download there, so the manager on the stack outlives both. setQuery
// replaces a query already present in url. A refused address goes to the same handler with a null
// reply.
void MainWindow::requestRemoteVersion(QString url, QString version) {
  QUrl address(url, QUrl::TolerantMode);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("targetVersion"), version);
  address.setQuery(query);
  if (!patchpilot::isPermittedServiceAddress(address)) {
    qWarning().noquote() << "Version query not sent, the address is neither https nor a loopback host:"
                         << address.toString();
    requestRemoteVersionFinished(nullptr);
    return;
  }
  QNetworkAccessManager manager;
  QT_WARNING_PUSH
  QT_WARNING_DISABLE_DEPRECATED
  if (manager.networkAccessible() == QNetworkAccessManager::NotAccessible)
    manager.setNetworkAccessible(QNetworkAccessManager::Accessible);
  QT_WARNING_POP
  connect(&manager, &QNetworkAccessManager::finished, this, &MainWindow::requestRemoteVersionFinished);
  QNetworkReply* reply = manager.get(QNetworkRequest(address));
  QEventLoop loop;
  connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
}

// Handles success and failure on one path. A null reply or an unusable body leads to an empty
// patch list, an empty patchUrl and patchId 0; the handler is still created, so that the buttons
// work, and downloadPackage turns the empty address down.
void MainWindow::requestRemoteVersionFinished(QNetworkReply* reply) {
  QByteArray body;
  if (reply) {
    if (reply->error() != QNetworkReply::NoError)
      qWarning().noquote() << "Version query failed:" << reply->errorString();
    body = reply->readAll();
    reply->deleteLater();
  }
  QJsonParseError parseError{};
  // Converting to QString and back replaces invalid UTF-8 bytes, which the JSON parser would
  // otherwise reject.
  const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError) label_errorname->setText(tr("Network anomaly."));

  const QJsonArray patches = document.object().value(QStringLiteral("data")).toArray();
  // The highest id wins, and the first one among equals: ids 3, 9, 9 choose index 1. An entry
  // without a numeric id counts as 0. With no entries index stays 0, and at(0) on the empty array
  // yields an undefined value, hence an empty object.
  int best = -99999;
  int index = 0;
  for (int i = 0; i < patches.size(); ++i) {
    const int id = patches.at(i).toObject().value(QStringLiteral("id")).toInt();
    if (id > best) {
      best = id;
      index = i;
    }
  }
  const QJsonObject chosen = patches.at(index).toObject();
  const QString patchUrl = chosen.value(QStringLiteral("patchUrl")).toString();
  patchId = chosen.value(QStringLiteral("id")).toInt();
  if (patchUrl.isEmpty()) label_errorname->setText(tr("Network anomaly."));

  // The buttons have no effect until these connections exist. They must be made before
  // downloadPackage, which emits its signals while it runs and does not return until the download
  // has ended.
  zipHandler = new HandleZipType(this);
  connect(pushButton, &QPushButton::clicked, zipHandler, &HandleZipType::cancelDownload);
  connect(toolButton, &QToolButton::clicked, zipHandler, &HandleZipType::cancelDownload);
  connect(zipHandler, &HandleZipType::downLoadProgress, this, &MainWindow::onDownLoadProgress);
  connect(zipHandler, &HandleZipType::sendMsg, this, &MainWindow::processMessage);
  connect(zipHandler, &HandleZipType::installPackage, this, &MainWindow::processInstallPackage);
  connect(zipHandler, &HandleZipType::installFailed, this, &MainWindow::processinstallFailed);
  zipHandler->downloadPackage(QUrl(patchUrl, QUrl::TolerantMode));
}

// Last step of a successful update, whatever the reply says. The message box blocks until it is
// dismissed, and the program then ends with status 1, as it does after a cancel.
void MainWindow::requestSendVersionFinished(QNetworkReply* reply) {
  Q_UNUSED(reply)
  progressBar->setValue(100);
  hide();
  QLMessageBoxDlg box;
  box.exec();
  patchpilot::exitProgram(1);
}

void MainWindow::processMessage(bool iserror, QString msg) {
  (iserror ? label_errorname : label_normalname)->setText(msg);
  // Draws at once, because install may block the event loop right after sending a message.
  repaint();
}

// The value -1 for an unknown size is dropped, and the bar keeps its last position.
void MainWindow::onDownLoadProgress(int progress) {
  if (progress >= 0 && progress <= 100) progressBar->setValue(progress);
}

// Called with true before files are replaced and with false after success. Hiding the buttons
// takes away the cancel during the copy, and processEvents makes that visible before install
// blocks the event loop.
void MainWindow::processInstallPackage(bool isstart) {
  if (isstart) {
    toolButton->hide();
    pushButton->hide();
    QCoreApplication::processEvents();
    return;
  }
  patchpilot::finishInstallation(patchId, baseUrl, [this](QNetworkReply* reply) { requestSendVersionFinished(reply); });
}

// Brings back the buttons hidden by processInstallPackage, so that the user can leave after a
// failure; the argument has no influence.
void MainWindow::processinstallFailed(bool isstart) {
  Q_UNUSED(isstart)
  toolButton->show();
  pushButton->show();
  QCoreApplication::processEvents();
}
