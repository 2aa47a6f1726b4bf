#pragma once

#include "vkGenericGLDisplay.h"

#include <QString>

namespace vkhost_gltestkit {

// A display that only has a name ("2D View", "3D View" in the host).
class vkSimpleGLDisplay : public vkGenericGLDisplay {
 public:
  explicit vkSimpleGLDisplay(const QString& name) : m_name(name) {}
  QString getViewName() const override { return m_name; }

 private:
  QString m_name;
};

}  // namespace vkhost_gltestkit
