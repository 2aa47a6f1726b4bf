#pragma once

class QOpenGLContext;
class vkGenericGLDisplay;

// What a view hands to every draw call of one pass. A frame has a 3-D pass
// (the view's camera) followed by a 2-D pass (one unit per pixel, the origin
// at the viewport centre); a pick renders again with the picking bit set.
struct vkGLDrawContext {
  enum Flags : unsigned {
    DRAW_2D = 0x1,          // the 2-D pass
    DRAW_3D = 0x2,          // the 3-D pass
    DRAW_FOREGROUND = 0x4,  // the pass in which drawings over the scene draw
    DRAW_PICKING = 0x40,    // the picking pass: objects push their names
  };

  unsigned drawingFlags = 0;
  // Viewport width and height in pixels.
  int glW = 0;
  int glH = 0;
  // The view that draws (not owned).
  vkGenericGLDisplay* display = nullptr;
  // The view's GL context, current during the pass (not owned).
  QOpenGLContext* qGLContext = nullptr;
};
