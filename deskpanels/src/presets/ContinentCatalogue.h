#pragma once
// The continent catalogue of the preset picker: continent name -> region
// names, read from World_Countries.csv of the program's data folder.
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace KT::Widgets {

// A line ending in ",," names a continent; any other line is a region of the
// current one (its last comma-separated field). Regions before the first
// continent line belong to that continent; a file without continent lines
// gives one entry under "". A missing file gives an empty map silently, an
// unreadable one logs "Failed to open file:". Safe on any thread: it touches
// only the file and its own locals.
QMap<QString, QStringList> readContinentRegions();

}  // namespace KT::Widgets
