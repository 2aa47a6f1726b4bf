#pragma once

#include "vkhost_export.h"

#include <qopengl.h>

// Drawing helpers of the host's 3-D view for the screen filters.
class VKHOST_EXPORT vkGLUtils {
 public:
  // Draws the 2-D texture as one quad (x, y)-(x + w, y + h) in the current
  // model-view and projection, with texture coordinates 0 to 1 and the colour
  // (1, 1, 1, alpha / 255), on the context's GL 2.1 functions. The texture is
  // bound on the active unit only for the draw: that unit's binding and its
  // GL_TEXTURE_2D enable state are put back, the other units are left alone,
  // and so is the current colour. Blending is the caller's. Nothing happens
  // without a current context.
  static void DisplayTexture2DPosition(GLuint texture, int x, int y, int w, int h, unsigned char alpha = 255);
};
