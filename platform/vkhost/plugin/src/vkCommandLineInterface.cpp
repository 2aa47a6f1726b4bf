/*
 * Matches a command-line token against a dashed keyword; an empty keyword matches nothing, not
 * even a lone "-".
 */
#include "vkCommandLineInterface.h"

bool vkCommandLineInterface::IsCommand(const QString& token, const QString& keyword) {
  return !keyword.isEmpty() && token.compare(QLatin1Char('-') + keyword, Qt::CaseInsensitive) == 0;
}
