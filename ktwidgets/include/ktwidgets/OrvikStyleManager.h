#pragma once
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <atomic>
#include <mutex>

#include "ktwidgets_export.h"

namespace KT {
namespace Widgets {

class OrvikDialogBase;

// The process-wide manager of the application's look and signal hub. It holds
// the colour theme (and the theme folder that icons and style sheets are read
// from), the open project's folder and time stamp, and relays requests from
// code that cannot reach the host's view or main window as signals the host
// is connected to. Works without a QCoreApplication.
class KTWIDGETS_EXPORT OrvikStyleManager : public QObject {
  Q_OBJECT
 public:
  // Stored as a 32-bit integer; a value outside these three gives the black
  // theme's folder.
  enum ThemeStyleType : qint32 { BlackStyle = 0,
                                 WhiteStyle = 1,
                                 BlueStyle = 2 };
  Q_ENUM(ThemeStyleType)

  ~OrvikStyleManager() override;

  // The manager, created by the first call (once, also when several threads
  // make the first call at the same time) and owned until the process ends.
  static QScopedPointer<OrvikStyleManager>& instance();

  ThemeStyleType currentStyle() const;
  // The application folder followed by "/theme/<Black|White|Blue>/"; callers
  // append names such as "qssimage/smallwindowcloseicon.png".
  QString currentThemePath() const;
  // Stores the style without checking it and always emits themeStyleShift,
  // also when the style is unchanged.
  void shiftStyle(ThemeStyleType style);
  // Restyles the dialog on every theme switch (in its own thread). Null is
  // ignored; a dialog added twice restyles twice.
  void addOrvikDialogBase(OrvikDialogBase* dialog);

  // The project folder and time stamp are empty until a project sets them.
  // Safe from any thread: worker threads read the time stamp.
  QString getProjectPath() const;
  void setProjectPath(const QString& path);
  QString getProjectTimeStamp() const;
  void setProjectTimeStamp(const QString& stamp);

  // Drops every connection of the manager's signals.
  void disconnectAllSignals();

  // Relays: each emits its signal with the arguments unchanged.
  void areaMeasureLabelSelected(int uuid);
  void deleteBuffers(QString objname, uint id);
  void deleteVertexArrays(QString objname, uint id);
  void removePointCloudObject(int uuid);
  void showErrorMessage(QString mes);
  void updateMappingPointSize(bool, int);
  void updatePerspectiveState();
  void updateSectionThickness(QString name, double thick);

 Q_SIGNALS:
  void themeStyleShift();
  void measureLabelSelected(int uuid);
  void updatePerspectiveStateSignal();
  void SectionThicknessUpdate(QString name, double thick);
  void updateCloudPointSizeSignal();
  void signalDeleteVertexArrays(QString objname, uint id);
  void signalDeleteBuffers(QString objname, uint id);
  void pointcloudRemoved(int uuid);
  void signalErrorMessage(QString mes);
  void signalUpdateMappingPointSize(bool, int);

 private:
  OrvikStyleManager();
  std::atomic<qint32> currentStyle_{BlackStyle};
  // A std::mutex rather than a QMutex: the thread checker sees its ordering.
  mutable std::mutex mutex_;
  QString projectTimeStamp_;
  QString projectPath_;
};

}  // namespace Widgets
}  // namespace KT
