#pragma once
// The widget application of the tests that need an event loop, widgets or
// the network: made once per process, on first need.
#include <QtWidgets/QApplication>

inline void ensureTestApplication() {
  static int argc = 1;
  static char name[] = "deskpanels_tests";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
}
