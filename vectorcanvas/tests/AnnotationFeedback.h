// GL feedback of the 2-D pass for the annotation tests: the primitives GL
// would rasterise, with window positions, colours and texture coordinates,
// and a small annotation whose 2-D drawing is a test's own function.
#pragma once

#include "GLDrawing.h"

#include "vectorcanvas/AnnotationElement.h"

#include "vkGLDrawContext.h"
#include "vkHObject.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QOpenGLFunctions_2_1>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace annotation_test {

struct FeedbackVertex {
  float x;
  float y;
  float r;
  float g;
  float b;
  float a;
  float s;
  float t;
};

struct FeedbackPrimitive {
  enum Kind { Point,
              Line,
              Polygon,
              Other };
  Kind kind;
  std::vector<FeedbackVertex> vertices;
};

// Renders a frame (so that the 3-D pass projects the control points), then
// the 2-D pass again in feedback mode, and returns what it drew.
inline std::vector<FeedbackPrimitive> feedback2D(vkhost_gltestkit::GLTestView& view,
                                                 const std::vector<vkHObject*>& roots) {
  std::vector<FeedbackPrimitive> primitives;
  view.renderFrame(roots);
  QOpenGLFunctions_2_1* gl = view.gl();
  if (!gl)
    return primitives;
  drawing_test::load2DPass(view);
  std::vector<GLfloat> buffer(1 << 20);
  gl->glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
  gl->glRenderMode(GL_FEEDBACK);
  vkGLDrawContext context = drawing_test::passContext(view, vkGLDrawContext::DRAW_2D | vkGLDrawContext::DRAW_FOREGROUND);
  for (vkHObject* root : roots)
    root->draw(context);
  const GLint used = gl->glRenderMode(GL_RENDER);
  EXPECT_GE(used, 0) << "feedback buffer overflow";
  // x, y, z, RGBA, STRQ per vertex.
  constexpr int kValues = 11;
  const auto vertexAt = [&](GLint at) {
    const GLfloat* v = &buffer[static_cast<size_t>(at)];
    return FeedbackVertex{v[0], v[1], v[3], v[4], v[5], v[6], v[7], v[8]};
  };
  for (GLint at = 0; at < used;) {
    const GLint token = static_cast<GLint>(buffer[static_cast<size_t>(at++)]);
    FeedbackPrimitive primitive{FeedbackPrimitive::Other, {}};
    int count = 1;
    switch (token) {
      case GL_POINT_TOKEN:
        primitive.kind = FeedbackPrimitive::Point;
        break;
      case GL_LINE_TOKEN:
      case GL_LINE_RESET_TOKEN:
        primitive.kind = FeedbackPrimitive::Line;
        count = 2;
        break;
      case GL_POLYGON_TOKEN:
        primitive.kind = FeedbackPrimitive::Polygon;
        count = static_cast<int>(buffer[static_cast<size_t>(at++)]);
        break;
      case GL_PASS_THROUGH_TOKEN:
        ++at;
        continue;
      default:
        break;
    }
    for (int i = 0; i < count; ++i, at += kValues)
      primitive.vertices.push_back(vertexAt(at));
    primitives.push_back(primitive);
  }
  return primitives;
}

inline std::vector<FeedbackPrimitive> only(const std::vector<FeedbackPrimitive>& all, FeedbackPrimitive::Kind kind) {
  std::vector<FeedbackPrimitive> out;
  for (const auto& p : all)
    if (p.kind == kind)
      out.push_back(p);
  return out;
}

// An annotation with one control point whose 2-D drawing runs `body`, in
// the annotation's 2-D frame or (framed false) straight in the pass, where
// window positions are shifted by half the viewport.
class ProbeAnnotation : public KT::GraphicsVector::AnnotationElement {
 public:
  ProbeAnnotation() : AnnotationElement(KT::GraphicsVector::MarkLength) {
    acceptAppend(Vector3Tpl<double>(0.0, 0.0, 0.0));
    setAcceptAppend(false);
    setCompleteGraphics(true);
  }
  void draw(vkGLDrawContext& context) override { drawAnnotationSequence(context); }
  QOpenGLFunctions_2_1* gl() const { return glFunctions(); }

  std::function<void(ProbeAnnotation&)> body;
  bool framed = true;

 protected:
  void draw2D(vkGLDrawContext& context) override {
    if (!body)
      return;
    if (!framed) {
      body(*this);
      return;
    }
    Frame2D frame(*this, context);
    body(*this);
  }
};

}  // namespace annotation_test
