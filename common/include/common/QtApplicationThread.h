#pragma once
// Thread hand-over of the process-wide Qt signal objects that a library
// creates on first use, possibly on a worker thread and possibly before the
// host has made its QCoreApplication: the object is to live in the
// application's thread. Header-only: ql_common itself links no Qt, and the
// libraries that use this link Qt Core.
#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QThread>

namespace ql::common {

// Right after creation: without an application object, leave the object
// without thread affinity so that a later call, on any thread, can still put
// it into the application thread.
inline void detachFromThreadWithoutApplication(QObject* object) {
  if (!QCoreApplication::instance()) object->moveToThread(nullptr);
}

// Puts the object into the application thread. Qt lets a thread only push an
// object it owns, or pull an object without thread affinity into itself, so an
// object owned by another thread stays where it is until that thread or the
// application thread calls again.
inline void moveToApplicationThread(QObject* object) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QThread* target = app->thread();
  QThread* owner = object->thread();
  if (owner == target) return;
  QThread* current = QThread::currentThread();
  if (!owner) object->moveToThread(current);  // pull the unowned object first
  if (object->thread() == current) object->moveToThread(target);
}

}  // namespace ql::common
