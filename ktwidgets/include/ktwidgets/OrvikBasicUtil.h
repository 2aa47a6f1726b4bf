#pragma once
#include <QString>

#include "ktwidgets_export.h"

// Folder helpers of the application.
class KTWIDGETS_EXPORT OrvikBasicUtil {
 public:
  // The folder for temporary files (native separators): the platform's
  // temporary folder.
  static QString getDefaultTempPath();

  // <default temp folder>/configdatadecodetemp/<project time stamp>, native
  // separators, each level created when missing. Empty when there is no
  // project stamp, when the stamp is no plain folder name (it must never lead
  // out of "configdatadecodetemp") or when a level cannot be created.
  static QString getConfigDataDecodePath();
};
