#pragma once
// The program folder's coordinate data folder "share/algorithmConfiguration"
// (ellipsoid list, EPSG names, preset database), with a test seam.
#include <QtCore/QString>

namespace KT::Widgets {

// <program folder>/share/algorithmConfiguration, or the folder set below.
QString algorithmConfigurationFolder();
// Test seam: a folder to use instead; an empty text restores the default.
void setAlgorithmConfigurationFolderForTesting(const QString& folder);

}  // namespace KT::Widgets
