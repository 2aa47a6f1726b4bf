// The self-updater as a user runs it, for the end-to-end tests: the
// program's own start-up, with a hook that records each progress value of
// the window together with its texts and button states (without the
// installer's pause), saves screenshots
// while installing and of the closing box, and presses the box's OK (or,
// with PATCHPILOT_E2E_CANCEL_AT_PROGRESS set, "Cancel" at the first progress
// value above 0). The record goes as JSON to PATCHPILOT_E2E_RECORD when the
// run ends through the exit function.
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <cstdio>

#include "patchpilot/ExitFunction.h"
#include "patchpilot/HandleZipType.h"
#include "patchpilot/PatchpilotMain.h"

namespace {

QJsonArray g_events;

void saveShot(QWidget* widget, const QString& name) {
  const QString folder = qEnvironmentVariable("QL_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  widget->grab().toImage().save(folder + QStringLiteral("/E2e.") + name + QStringLiteral(".png"), "PNG");
}

class Recorder : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->objectName() == QLatin1String("MainWindow") && !window_) {
      window_ = widget;
      auto* bar = widget->findChild<QProgressBar*>(QStringLiteral("progressBar"));
      connect(bar, &QProgressBar::valueChanged, this, [this](int value) {
        // The installer (made once the version answer came) pauses 3 s
        // before it copies, for a user to read the window; the tests do not
        // wait for it.
        if (auto* installer = window_->findChild<HandleZipType*>()) installer->setInstallPauseMs(0);
        record(value);
      });
    } else if (widget->objectName() == QLatin1String("QLMessageBoxDlg")) {
      auto* text = widget->findChild<QLabel*>(QStringLiteral("label_2"));
      g_events.append(QJsonObject{{QStringLiteral("box"), text ? text->text() : QString()}});
      QPushButton* ok = widget->findChild<QPushButton*>(QStringLiteral("pushButton_ok"));
      QMetaObject::invokeMethod(
          widget,
          [widget, ok] {
            saveShot(widget, QStringLiteral("box"));
            ok->click();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  void record(int value) {
    auto* normal = window_->findChild<QLabel*>(QStringLiteral("label_normalname"));
    auto* error = window_->findChild<QLabel*>(QStringLiteral("label_errorname"));
    auto* cancel = window_->findChild<QPushButton*>(QStringLiteral("pushButton"));
    auto* close = window_->findChild<QToolButton*>(QStringLiteral("toolButton"));
    g_events.append(QJsonObject{{QStringLiteral("progress"), value},
                                {QStringLiteral("normal"), normal->text()},
                                {QStringLiteral("error"), error->text()},
                                {QStringLiteral("cancelVisible"), !cancel->isHidden()},
                                {QStringLiteral("closeVisible"), !close->isHidden()}});
    if (value == 40) saveShot(window_, QStringLiteral("installing"));
    if (value > 0 && !cancelled_ && qEnvironmentVariableIsSet("PATCHPILOT_E2E_CANCEL_AT_PROGRESS")) {
      cancelled_ = true;
      cancel->click();
    }
  }

  QWidget* window_ = nullptr;
  bool cancelled_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  patchpilot::setExitFunction([](int status) {
    QFile out(qEnvironmentVariable("PATCHPILOT_E2E_RECORD"));
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
      out.write(QJsonDocument(QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("events"), g_events}})
                    .toJson(QJsonDocument::Indented));
    out.close();
    std::fflush(nullptr);
    ::_exit(status);
  });
  return patchpilot::patchpilotMain(argc, argv, [] { qApp->installEventFilter(new Recorder); });
}
