// Shared pieces of the eye-dome-lighting tests.
#pragma once

#include "vkEDLFilter.h"

#include <QString>
#include <QtGlobal>

namespace edl_test {

// <build>/bin, where the plug-in, its shaders and the frame-buffer library's
// shaders are.
inline QString binDir() { return qEnvironmentVariable("QLX_BIN_DIR"); }
inline QString shadersPath() { return binDir() + QStringLiteral("/shaders"); }

// The filter's state, opened for the tests.
class EdlProbe : public vkEDLFilter {
 public:
  using vkEDLFilter::m_expScale;
  using vkEDLFilter::m_lightDir;
  using vkEDLFilter::m_mixFbo;
  using vkEDLFilter::m_neighbours;
  using vkEDLFilter::m_scaleFbos;
  using vkEDLFilter::m_smoothing;
  bool valid() const { return isValid(); }
};

}  // namespace edl_test
