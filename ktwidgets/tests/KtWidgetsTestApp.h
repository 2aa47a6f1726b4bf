// The application object of the widget tests, made by the first test that
// needs one. Tests of what must work without an application do not call it.
#pragma once

#include <QApplication>
#include <QString>
#include <ostream>

namespace ktwidgets_test {

inline QApplication& application() {
  static int argc = 1;
  static char name[] = "ktwidgets_tests";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

}  // namespace ktwidgets_test

// GoogleTest prints a QString of a failed comparison as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
