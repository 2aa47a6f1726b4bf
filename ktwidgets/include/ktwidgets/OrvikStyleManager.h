#pragma once
#include <QMutex>
#include <QString>

#include "ktwidgets_export.h"

namespace KT {
namespace Widgets {

// Process-wide state of the application's look and of the open project. So far
// it keeps the current project's time stamp, which names the project's
// temporary folders. Works without a QCoreApplication; safe from any thread.
class KTWIDGETS_EXPORT OrvikStyleManager {
 public:
  static OrvikStyleManager* instance();

  // Empty until a project sets it.
  QString getProjectTimeStamp() const;
  void setProjectTimeStamp(const QString& stamp);

 private:
  OrvikStyleManager() = default;
  mutable QMutex mutex_;
  QString projectTimeStamp_;
};

}  // namespace Widgets
}  // namespace KT
