#pragma once
// The run log line of the legacy run: one Qt debug message that carries the
// call site's file, line and function, with the items "[QLSLAM] ", the local
// time, a single blank and then the caller's items. Qt's debug stream puts a
// blank after every item and writes QString values in double quotes, so
// paths go in as QString and fixed texts as plain C strings:
//
//   QLSLAM_LOG << "yamlPath: " << QString::fromStdString(path);
#include <QtCore/QDebug>
#include <QtCore/QMessageLogger>

#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

// The local time at construction, formatted "%Y-%m-%d-%X" as the C runtime
// does without a locale of its own ("%X" is HH:MM:SS), whatever locale the
// host program has set; empty when the time cannot be formatted.
struct QLSLAM_MAPPER_EXPORT RunLogTime {
  RunLogTime();
  char text[64];
};

}  // namespace ql::qlslam_mapper

#define QLSLAM_LOG QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO).debug() << "[QLSLAM] " << ::ql::qlslam_mapper::RunLogTime().text << " "
