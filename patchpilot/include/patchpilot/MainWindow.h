#pragma once
// The self-updater's window: the title row with its close button, the
// ordinary and the error message, the progress bar and "Cancel". It asks
// the patch service for the package that fits the installed version, hands
// it to the worker and ends the run after the use report.
#include <QDialog>
#include <QString>

class HandleZipType;
class QHBoxLayout;
class QLabel;
class QNetworkReply;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class MainWindow : public QDialog {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // Sends the version query to url with the query item "targetVersion" and
  // waits for its answer in a local loop; the answer's handling (download,
  // installation, use report) runs inside it. An address that is neither
  // https nor a loopback host gets no request: the answer is taken as empty.
  void requestRemoteVersion(QString url, QString version);

  int getPatchId() const { return patchId; }
  QString getBaseUrl() const { return baseUrl; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void requestRemoteVersionFinished(QNetworkReply* reply);
  void requestSendVersionFinished(QNetworkReply* reply);
  void processMessage(bool iserror, QString msg);
  void onDownLoadProgress(int progress);
  void processInstallPackage(bool isstart);
  void processinstallFailed(bool isstart);

 private:
  void setupUi();
  void retranslateUi();

  QVBoxLayout* verticalLayout_3 = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* label_name = nullptr;
  QToolButton* toolButton = nullptr;
  QLabel* label_normalname = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QProgressBar* progressBar = nullptr;
  QLabel* label_errorname = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QPushButton* pushButton = nullptr;

  HandleZipType* zipHandler = nullptr;
  int patchId = 0;
  QString baseUrl;
};
