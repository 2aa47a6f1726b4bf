#pragma once
// The trunk-extraction parameters of the tree segmentation as config.ini
// keeps them: one text per collection method, the six values joined by
// commas.
#include <QtCore/QString>

#include <vector>

namespace KT {
namespace Widgets {
namespace forestry {

// Collection method: 0 hand-held, 1 vehicle-mounted.
QString parameterGroup(int method);
QString defaultParameterText(int method);
QString configFilePath();

// Split at every comma (empty parts kept); each part read as a float, 0
// when it is no number, widened to double.
std::vector<double> parseParameters(const QString& text);
// Each value with at most 6 significant digits, joined by commas.
QString formatParameters(const std::vector<double>& values);

// The method's stored text, or its default, parsed.
std::vector<double> loadParameters(int method);
// Writes the values under the method's group and key. A file that cannot
// be written is logged with its path and the reason; false then.
bool storeParameters(int method, const std::vector<double>& values);

}  // namespace forestry
}  // namespace Widgets
}  // namespace KT
