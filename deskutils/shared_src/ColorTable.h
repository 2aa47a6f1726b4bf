#pragma once
// Brightness/contrast arithmetic shared by Utils::PublicUtils (deskutils) and
// KT::Utility::RenderColorProxy (QQLX_CORE_UTIL); internal to both builds.

namespace KT {
namespace Utility {
namespace color {

// Limits a channel value to 0..255.
int checkColorValue(int value);
// Limits a percentage to 0..100.
int clampPercent(int percent);
// percent / 100 limited to 0..1.
float percentToUnit(int percent);
// Fills the 256-entry channel table for brightness and contrast on the 0..255
// scale (typically -255..255) around the threshold.
void fillBrightContrastTable(int bright, int contrast, unsigned char threshold, int (&table)[256]);

}  // namespace color
}  // namespace Utility
}  // namespace KT
