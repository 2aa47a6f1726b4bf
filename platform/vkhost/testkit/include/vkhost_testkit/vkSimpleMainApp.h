#pragma once

#include "vkMainAppInterface.h"

#include <vector>

namespace vkhost_testkit {

// A host application for plug-in tests: it captures the console, hands out a
// selection and a main window the test sets, counts the refresh requests and
// gives its own ID generator.
class vkSimpleMainApp : public vkMainAppInterface {
 public:
  struct ConsoleLine {
    QString text;
    ConsoleMessageLevel level;
  };

  vkSimpleMainApp();

  const vkHObject::Container& getSelectedEntities() const override { return m_selection; }
  QMainWindow* getMainWindow() override { return m_mainWindow; }
  void dispToConsole(const QString& message, ConsoleMessageLevel level = STD_CONSOLE_MESSAGE) override;
  vkUniqueIDGenerator::Shared getUniqueIDGenerator() override { return m_generator; }
  void redrawAll() override { ++m_redraws; }
  void refreshAll(bool only2D) override {
    ++m_refreshes;
    m_lastRefreshOnly2D = only2D;
  }

  void setSelection(vkHObject::Container selection) { m_selection = std::move(selection); }
  void setMainWindow(QMainWindow* window) { m_mainWindow = window; }
  void setUniqueIDGenerator(vkUniqueIDGenerator::Shared generator) { m_generator = std::move(generator); }

  const std::vector<ConsoleLine>& console() const { return m_console; }
  // True when some line of the level contains the text.
  bool consoleContains(const QString& text, ConsoleMessageLevel level) const;
  int redrawCount() const { return m_redraws; }
  int refreshCount() const { return m_refreshes; }
  bool lastRefreshOnly2D() const { return m_lastRefreshOnly2D; }

 private:
  vkHObject::Container m_selection;
  QMainWindow* m_mainWindow = nullptr;
  vkUniqueIDGenerator::Shared m_generator;
  std::vector<ConsoleLine> m_console;
  int m_redraws = 0;
  int m_refreshes = 0;
  bool m_lastRefreshOnly2D = false;
};

}  // namespace vkhost_testkit
