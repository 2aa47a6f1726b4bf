#include "qqlx_core_util/RenderColorProxy.h"

#include "../../shared_src/ColorTable.h"

namespace KT {
namespace Utility {

QScopedPointer<RenderColorProxy>& RenderColorProxy::instance() {
  // A function-local static is initialised once even when several threads
  // make the first call together; it lives until the library is unloaded.
  static QScopedPointer<RenderColorProxy> holder(new RenderColorProxy);
  return holder;
}

RenderColorProxy::RenderColorProxy() = default;
RenderColorProxy::~RenderColorProxy() = default;

float RenderColorProxy::colorBright() const { return color::percentToUnit(m_nColorBright); }

float RenderColorProxy::colorContrast() const { return color::percentToUnit(m_nColorContrast); }

void RenderColorProxy::initRGBColorBrightContrastValue(int bright, int contrast, const unsigned char& threshold) {
  color::fillBrightContrastTable(bright, contrast, threshold, m_Colorvaluse);
}

void RenderColorProxy::updateRGBColorBrightContrastValue(int bright, int contrast) {
  m_nColorBright = color::clampPercent(bright);
  m_nColorContrast = color::clampPercent(contrast);
}

}  // namespace Utility
}  // namespace KT
