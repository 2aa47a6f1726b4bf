/*
 * Stores console messages with their level; consoleContains looks for a substring among lines of
 * exactly that level, so matching text at another level does not count.
 */
#include "vkhost_testkit/vkSimpleMainApp.h"

namespace vkhost_testkit {

vkSimpleMainApp::vkSimpleMainApp() : m_generator(new vkUniqueIDGenerator) {}

void vkSimpleMainApp::dispToConsole(const QString& message, ConsoleMessageLevel level) {
  m_console.push_back({message, level});
}

bool vkSimpleMainApp::consoleContains(const QString& text, ConsoleMessageLevel level) const {
  for (const ConsoleLine& line : m_console)
    if (line.level == level && line.text.contains(text))
      return true;
  return false;
}

}  // namespace vkhost_testkit
