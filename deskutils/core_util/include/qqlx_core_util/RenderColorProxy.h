#pragma once
#include <QScopedPointer>

#include "deskutils/DeskutilsExport.h"

namespace KT {
namespace Utility {

// The process-wide brightness/contrast state of the renderer and its 256-entry
// lookup table for 8-bit colour channels. Works without a QCoreApplication.
class KT_UTILITY_EXPORT RenderColorProxy {
 public:
  // The holder of the one object, created on first use (thread-safe).
  static QScopedPointer<RenderColorProxy>& instance();

  ~RenderColorProxy();
  RenderColorProxy& operator=(const RenderColorProxy&) = default;
  RenderColorProxy& operator=(RenderColorProxy&&) = default;

  // Brightness and contrast percentages as 0..1.
  float colorBright() const;
  float colorContrast() const;
  // Fills m_Colorvaluse; bright and contrast on the 0..255 channel scale.
  void initRGBColorBrightContrastValue(int bright, int contrast, const unsigned char& threshold);
  // Stores both percentages limited to 0..100; the table is not rebuilt.
  void updateRGBColorBrightContrastValue(int bright, int contrast);

  int m_nColorBright = 15;      // percent, 0..100
  int m_nColorContrast = 25;    // percent, 0..100
  int m_Colorvaluse[256] = {};  // output channel value per input value

 private:
  RenderColorProxy();
  RenderColorProxy(const RenderColorProxy&) = default;
};

}  // namespace Utility
}  // namespace KT
