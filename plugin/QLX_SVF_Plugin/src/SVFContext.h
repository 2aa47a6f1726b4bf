#pragma once

#include "VKCoreLib/GenericCloud.h"
#include "Vector3Tpl.h"

#include <memory>
#include <vector>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;

// Window coordinates of scene points under a model-view matrix, a projection
// matrix and a viewport (column-major, as GL gives them), as gluProject
// computes them but with the two matrices multiplied once.
class SVFProjection {
 public:
  SVFProjection(const double modelView[16], const double projection[16], const int viewport[4]);
  // False when the point projects to infinity (w = 0). wz is in 0 .. 1
  // whatever the depth range.
  bool project(const CCVector3& p, double& wx, double& wy, double& wz) const;

 private:
  double m_matrix[16];
  double m_viewport[4];
};

// The off-screen renderer of the ambient-occlusion computation: draws an
// entity seen along one direction into an off-screen frame buffer and counts
// the vertices that lie in front of what was drawn. GL 1.x state, on a
// compatibility context of its own (made current for each call).
class SVFContext {
 public:
  SVFContext();
  virtual ~SVFContext();
  SVFContext(const SVFContext&) = delete;
  SVFContext& operator=(const SVFContext&) = delete;

  // The off-screen surface of width x height pixels with a depth buffer, the
  // read-back images and the scaling that fits the vertices' box into the
  // image. False when no GL context or no valid frame buffer can be made, or
  // when an image cannot be allocated. Vertices and mesh are not owned.
  bool init(unsigned width, unsigned height, VKCoreLib::GenericIndexedCloudPersist* vertices,
            VKCoreLib::GenericIndexedMesh* mesh, bool closedMesh);
  // The view matrix of a look-at from -direction towards the origin.
  void setViewDirection(const CCVector3& direction);
  // Renders once (twice for an open mesh, so that back faces occlude too)
  // and raises the counter of every vertex in front of the rendered depth;
  // the number of such vertices, or -1 without a valid frame buffer, without
  // vertices, or when the counters do not match the vertices.
  int accumulateVisibility(std::vector<int>& counters);
  // The occluders: the mesh's triangles, or the vertices as points.
  void drawEntity();

  bool isValid() const;
  float zoom() const { return m_zoom; }
  const CCVector3& centre() const { return m_centre; }
  const float* viewMatrix() const { return m_viewMatrix; }
  bool isDepthOnly() const { return m_depthOnly; }

  // Whether some of the red bytes of the RGBA image at pixel positions p,
  // p + 1, p + width and p + width + 1 is not zero; positions past the end of
  // the image count as zero.
  static bool ColourGate(const unsigned char* rgba, int width, int height, int p);

 private:
  bool makeCurrent();
  void release();

  VKCoreLib::GenericIndexedCloudPersist* m_vertices = nullptr;
  VKCoreLib::GenericIndexedMesh* m_mesh = nullptr;
  float m_zoom = 1.0f;
  CCVector3 m_centre;
  std::unique_ptr<QOffscreenSurface> m_surface;
  std::unique_ptr<QOpenGLContext> m_context;
  std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
  int m_width = 0;
  int m_height = 0;
  float m_viewMatrix[16];
  std::vector<float> m_depth;
  std::vector<unsigned char> m_colour;
  bool m_depthOnly = true;
};
