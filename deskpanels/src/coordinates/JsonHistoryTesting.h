#pragma once
// Test seam of the history: the process-wide instance is replaced by a new
// one loaded from filePath (the default history file when it is empty). The
// instance it replaces is freed without being saved.
#include <QtCore/QString>

#include "deskpanels/JsonHistoryManager.h"

namespace KT::Widgets::detail {

void resetJsonHistory(const QString& filePath = QString());
// Frees the instance without saving; the next instance() makes a new one.
void dropJsonHistory();

}  // namespace KT::Widgets::detail
