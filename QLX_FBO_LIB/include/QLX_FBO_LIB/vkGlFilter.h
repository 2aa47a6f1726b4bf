#pragma once

#include "QLX_FBO_LIB_export.h"

#include <QString>
#include <qopengl.h>

// A screen filter of the 3-D view: after the view has rendered the scene into
// a colour and a depth texture, shade() computes the filter's result texture
// from them. Every operation needs the OpenGL context current.
class QLX_FBO_LIB_EXPORT vkGlFilter {
 public:
  // What the view tells a filter about its camera.
  struct ViewportParameters {
    bool perspectiveMode = false;
    double zNear = 0.0;
    double zFar = 1.0;
    // Scales the distance at which filters look at neighbouring pixels.
    float neighbourDistanceFactor = 1.0f;
  };

  explicit vkGlFilter(const QString& description);
  vkGlFilter(const vkGlFilter& other);
  vkGlFilter& operator=(const vkGlFilter& other);

  // The virtual operations in this order (the host calls them by position).
  virtual ~vkGlFilter();
  virtual QString getDescription() const;
  // A new filter of the same kind with the same parameters, not initialised;
  // the caller owns it.
  virtual vkGlFilter* clone() const = 0;
  // Sets the filter up for a view of that size with the shader files under
  // shadersPath; false with the reason in error.
  virtual bool init(unsigned width, unsigned height, const QString& shadersPath, QString& error) = 0;
  virtual void shade(GLuint depthTexture, GLuint colorTexture, ViewportParameters& parameters) = 0;
  // The result texture; 0 when there is none.
  virtual GLuint getTexture() = 0;

 protected:
  bool isValid() const { return m_valid; }
  void setValid(bool state) { m_valid = state; }

 private:
  bool m_valid = false;
  QString m_description;
};
