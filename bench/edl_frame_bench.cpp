// Frames per second of the eye-dome-lighting filter at 1920 x 1080 with its
// defaults, on the GL of the machine (llvmpipe under scripts/with-xvfb.sh):
//   scripts/with-xvfb.sh env QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 build/bin/edl_frame_bench [frames]
// The scene (a plane with a box on it, seen from above in perspective) is
// rendered once; each frame is one shade() of the filter, finished.
#include "vkEDLFilter.h"
#include "vkhost_gltestkit/GlViewHarness.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <QOpenGLFunctions_2_1>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int w = 1920;
  const int h = 1080;
  vkhost_gltestkit::GlViewHarness harness(w, h);
  if (!harness.isValid()) {
    std::fprintf(stderr, "edl_frame_bench: %s\n", harness.error().toStdString().c_str());
    return 1;
  }
  vkhost_testkit::CloudBuilder builder("scene");
  for (float x = -4.0f; x <= 4.0f; x += 0.01f)
    for (float y = -3.0f; y <= 3.0f; y += 0.01f)
      builder.point(x, y, (x > -0.8f && x < 0.8f && y > -0.8f && y < 0.8f) ? 1.0f : 0.0f);
  auto cloud = builder.build();
  cloud->setColor(vkColor::Rgb(220, 220, 220));
  vkhost_gltestkit::GlViewHarness::Camera camera;
  camera.perspective = true;
  camera.zNear = 5.0;
  camera.zFar = 15.0;
  harness.setCamera(camera);
  harness.renderCloud(*cloud, 3.0f);

  std::string program(argv[0]);
  const std::string shaders = program.substr(0, program.find_last_of('/') + 1) + "shaders";
  vkEDLFilter filter;
  double seconds = 0.0;
  bool ok = true;
  harness.runFilter([&](GLuint depth, GLuint colour, const vkhost_gltestkit::GlViewHarness::Viewport& v) {
    QString error;
    if (!filter.init(v.width, v.height, QString::fromStdString(shaders), error)) {
      std::fprintf(stderr, "edl_frame_bench: %s\n", error.toStdString().c_str());
      ok = false;
      return;
    }
    vkGlFilter::ViewportParameters parameters;
    parameters.perspectiveMode = v.perspective;
    parameters.zNear = v.zNear;
    parameters.zFar = v.zFar;
    QOpenGLFunctions_2_1* gl = harness.view().gl();
    filter.shade(depth, colour, parameters);  // warm-up: programs and textures in use once
    gl->glFinish();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      filter.shade(depth, colour, parameters);
      gl->glFinish();
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  if (!ok)
    return 1;
  std::printf("edl_frame_bench: %d frames of %d x %d in %.3f s: %.2f frames per second\n", frames, w, h, seconds,
              frames / seconds);
  return 0;
}
