#include "SceneControlMessages.h"
#include "VKCoreLib/ReferenceCloud.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "vkPointCloud.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace KT {
namespace SceneControl {

namespace {

// The kept points as a new cloud of the host's partial clone.
vkPointCloud* filterKeep(vkPointCloud* cloud, const VKCoreLib::ReferenceCloud& kept) {
  return cloud->partialClone(&kept, nullptr);
}

// The level after (level - threshold) * factor + 0.5, formed in single
// precision and truncated toward zero.
int filterContrastStep(int level, int threshold, float factor) {
  const float product = static_cast<float>(level - threshold) * factor + 0.5f;
  return static_cast<int>(product);
}

}  // namespace

vkPointCloud* PointCloudControl::filterbycolor(vkPointCloud* cloud, vkColor::RgbTpl<unsigned char>& color,
                                               char tolerance) {
  if (!cloud) {
    qDebug("%s", Messages::kInvalidData);
    return nullptr;
  }
  const int limit = static_cast<signed char>(tolerance);
  VKCoreLib::ReferenceCloud kept(cloud);
  for (unsigned i = 0; i < cloud->size(); ++i) {
    const vkColor::Rgba c = cloud->getPointColor(i);
    const int dr = int(c.r) - int(color.r);
    const int dg = int(c.g) - int(color.g);
    const int db = int(c.b) - int(color.b);
    const int distance = static_cast<int>(std::sqrt(static_cast<double>(dr * dr + dg * dg + db * db)));
    if (distance < limit)
      kept.addPointIndex(i);
  }
  return filterKeep(cloud, kept);
}

vkPointCloud* PointCloudControl::filterbyintensity(vkPointCloud* cloud, float lower, float upper) {
  if (!cloud) {
    qDebug("%s", Messages::kInvalidData);
    return nullptr;
  }
  VKCoreLib::ReferenceCloud kept(cloud);
  // Without the field nothing is kept: the result is an empty cloud.
  const vkScalarField* field = cloud->getScalarField(cloud->getScalarFieldIndexByName("Intensity"));
  if (field) {
    const unsigned n = std::min<unsigned>(cloud->size(), static_cast<unsigned>(field->size()));
    for (unsigned i = 0; i < n; ++i) {
      const double value = field->trueValue(i);
      // Comparisons with NaN are false, so NaN is never kept.
      if (static_cast<double>(lower) <= value && value <= static_cast<double>(upper))
        kept.addPointIndex(i);
    }
  }
  return filterKeep(cloud, kept);
}

int PointCloudControl::exeCheckColorValue(int value) {
  if (value <= 0)
    return 0;
  if (value >= 255)
    return 255;
  return value;
}

void PointCloudControl::exeRGBAColorBrightContrast(RGBAColorsTableType& colors, int brightness, int contrast,
                                                   unsigned char threshold) {
  float factor = contrast <= -255 ? -1.0f : static_cast<float>(contrast) / 255.0f;
  if (contrast >= 1 && contrast <= 254)
    factor = 1.0f / (1.0f - factor) - 1.0f;
  const int t = threshold;
  // Beyond +-510 every sum below saturates the same way; the bound keeps
  // the int sums from overflowing.
  const int b = std::clamp(brightness, -510, 510);
  unsigned char table[256];
  for (int v = 0; v < 256; ++v) {
    int entry = v;
    if (contrast > 0) {
      const int w = exeCheckColorValue(v + b);
      if (contrast >= 255)
        entry = w >= t ? 255 : 0;
      else
        entry = exeCheckColorValue(w + filterContrastStep(w, t, factor));
    } else if (contrast < 0) {
      entry = exeCheckColorValue(exeCheckColorValue(v + filterContrastStep(v, t, factor)) + b);
    } else {
      // (v - t) * 0 + 0.5 truncates to 0; brightness is not applied.
      entry = exeCheckColorValue(v + filterContrastStep(v, t, 0.0f));
    }
    table[v] = static_cast<unsigned char>(entry);
  }
  for (vkColor::Rgba& c : colors) {
    c.r = table[c.r];
    c.g = table[c.g];
    c.b = table[c.b];
  }
}

}  // namespace SceneControl
}  // namespace KT
