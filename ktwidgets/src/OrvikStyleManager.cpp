#include "ktwidgets/OrvikStyleManager.h"

#include <QCoreApplication>

#include "ktwidgets/OrvikDialogBase.h"

namespace KT {
namespace Widgets {

namespace {

// A copy that shares no data with the original. The project texts cross
// threads: with a shared copy, one thread could free the text while another
// still counts a reference to it, an ordering the thread checker cannot
// follow inside the uninstrumented Qt library.
QString detachedCopy(const QString& text) {
  return text.isNull() ? QString() : QString(text.constData(), text.size());
}

}  // namespace

OrvikStyleManager::OrvikStyleManager() = default;

OrvikStyleManager::~OrvikStyleManager() = default;

QScopedPointer<OrvikStyleManager>& OrvikStyleManager::instance() {
  // A function-local static is initialised exactly once; concurrent first
  // callers wait for it and receive the same manager.
  static QScopedPointer<OrvikStyleManager> manager(new OrvikStyleManager);
  return manager;
}

OrvikStyleManager::ThemeStyleType OrvikStyleManager::currentStyle() const {
  return static_cast<ThemeStyleType>(currentStyle_.load());
}

QString OrvikStyleManager::currentThemePath() const {
  const char* suffix = "/theme/Black/";
  switch (currentStyle_.load()) {
    case WhiteStyle: suffix = "/theme/White/"; break;
    case BlueStyle: suffix = "/theme/Blue/"; break;
    default: break;
  }
  return QCoreApplication::applicationDirPath() + QLatin1String(suffix);
}

void OrvikStyleManager::shiftStyle(ThemeStyleType style) {
  currentStyle_.store(style);
  emit themeStyleShift();
}

void OrvikStyleManager::addOrvikDialogBase(OrvikDialogBase* dialog) {
  if (!dialog)
    return;
  connect(this, &OrvikStyleManager::themeStyleShift, dialog, &OrvikDialogBase::onInitStyleSheet);
}

QString OrvikStyleManager::getProjectPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return detachedCopy(projectPath_);
}

void OrvikStyleManager::setProjectPath(const QString& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  projectPath_ = detachedCopy(path);
}

QString OrvikStyleManager::getProjectTimeStamp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return detachedCopy(projectTimeStamp_);
}

void OrvikStyleManager::setProjectTimeStamp(const QString& stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  projectTimeStamp_ = detachedCopy(stamp);
}

void OrvikStyleManager::disconnectAllSignals() { disconnect(); }

void OrvikStyleManager::areaMeasureLabelSelected(int uuid) { emit measureLabelSelected(uuid); }

void OrvikStyleManager::deleteBuffers(QString objname, uint id) { emit signalDeleteBuffers(objname, id); }

void OrvikStyleManager::deleteVertexArrays(QString objname, uint id) { emit signalDeleteVertexArrays(objname, id); }

void OrvikStyleManager::removePointCloudObject(int uuid) { emit pointcloudRemoved(uuid); }

void OrvikStyleManager::showErrorMessage(QString mes) { emit signalErrorMessage(mes); }

void OrvikStyleManager::updateMappingPointSize(bool on, int size) { emit signalUpdateMappingPointSize(on, size); }

void OrvikStyleManager::updatePerspectiveState() { emit updatePerspectiveStateSignal(); }

void OrvikStyleManager::updateSectionThickness(QString name, double thick) { emit SectionThicknessUpdate(name, thick); }

}  // namespace Widgets
}  // namespace KT
