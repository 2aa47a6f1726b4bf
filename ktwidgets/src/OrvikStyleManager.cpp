#include "ktwidgets/OrvikStyleManager.h"

#include <QMutexLocker>

namespace KT {
namespace Widgets {

OrvikStyleManager* OrvikStyleManager::instance() {
  static OrvikStyleManager manager;
  return &manager;
}

QString OrvikStyleManager::getProjectTimeStamp() const {
  QMutexLocker lock(&mutex_);
  return projectTimeStamp_;
}

void OrvikStyleManager::setProjectTimeStamp(const QString& stamp) {
  QMutexLocker lock(&mutex_);
  projectTimeStamp_ = stamp;
}

}  // namespace Widgets
}  // namespace KT
