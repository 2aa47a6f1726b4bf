/*
 * Supplies one shared logger object, named in its constructor, before callers can reach it.
 */
#include "deskutils/LogApplication.h"

namespace KT {
namespace Utility {

LogApplication::LogApplication() {
  setLoggerName("root");
}

LogApplication* LogApplication::instance() {
  static LogApplication application;
  return &application;
}

}  // namespace Utility
}  // namespace KT
