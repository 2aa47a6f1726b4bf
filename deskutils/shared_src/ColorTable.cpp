#include "ColorTable.h"

namespace KT {
namespace Utility {
namespace color {

int checkColorValue(int value) {
  if (value <= 0) return 0;
  if (value >= 255) return 255;
  return value;
}

int clampPercent(int percent) {
  if (percent >= 101) return 100;
  if (percent < 0) return 0;
  return percent;
}

float percentToUnit(int percent) {
  const double x = percent / 100.0;
  if (x > 1.0) return 1.0f;
  if (x < 0.0) return 0.0f;
  return static_cast<float>(x);
}

void fillBrightContrastTable(int bright, int contrast, unsigned char threshold, int (&table)[256]) {
  float c = contrast <= -255 ? -1.0f : static_cast<float>(contrast) / 255.0f;
  // A positive contrast stretches: the factor grows without bound towards 255.
  if (contrast >= 1 && contrast <= 254) c = 1.0f / (1.0f - c) - 1.0f;

  for (int i = 0; i < 256; ++i) {
    int v = i;
    if (contrast > 0) {
      v = checkColorValue(i + bright);
      if (contrast >= 255) {
        table[i] = v >= threshold ? 255 : 0;
        continue;
      }
    }
    // Truncation toward zero after adding 0.5 is the historical rounding;
    // negative products therefore round up by one at .5.
    v = checkColorValue(v + static_cast<int>(static_cast<float>(v - threshold) * c + 0.5f));
    if (contrast < 0) v = checkColorValue(v + bright);
    table[i] = v;
  }
}

}  // namespace color
}  // namespace Utility
}  // namespace KT
