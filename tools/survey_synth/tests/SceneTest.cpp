#include <gtest/gtest.h>

#include <cmath>

#include "survey_synth/Scene.h"

namespace ql::survey {
namespace {

// A ground slab (top at z = 0), a box turned by 30 degrees, a pillar.
Scene smallScene() {
  std::vector<SceneBox> boxes;
  boxes.push_back({Eigen::Vector3d(0, 0, -0.5), Eigen::Vector3d(50, 50, 0.5), 0.0, Material::Ground});
  boxes.push_back({Eigen::Vector3d(10, 0, 1), Eigen::Vector3d(1, 2, 1), M_PI / 6, Material::Box});
  std::vector<SceneCylinder> cyl;
  cyl.push_back({Eigen::Vector2d(0, 5), 0.5, 0.0, 3.0, Material::Pillar});
  return Scene(boxes, cyl, {}, {{0, 0}, {1, 0}, {1, 1}});
}

TEST(SceneCast, HitsKnownSurfaces) {
  const Scene scene = smallScene();
  struct Case {
    const char* name;
    Eigen::Vector3d origin, dir;
    double max_range;
    bool hit;
    double range;
    Eigen::Vector3d normal;
    int surface;
  };
  // Box face along its local x: centre 10 m away, half size 1 m, so the face
  // is 9 m along the box's own x axis (30 degrees from the world x axis).
  const Eigen::Vector3d boxAxis(std::cos(M_PI / 6), std::sin(M_PI / 6), 0);
  const Eigen::Vector3d boxOrigin = Eigen::Vector3d(10, 0, 1) - 12.0 * boxAxis;
  const Case cases[] = {
      {"down to the ground", {3, 3, 1.5}, {0, 0, -2}, 10, true, 1.5, {0, 0, 1}, 0},
      {"turned box face", boxOrigin, boxAxis, 50, true, 11.0, -boxAxis, 1},
      {"pillar side", {0, 0, 1}, {0, 1, 0}, 50, true, 4.5, {0, -1, 0}, 2},
      {"pillar top cap", {0, 5.1, 5}, {0, 0, -1}, 50, true, 2.0, {0, 0, 1}, 2},
      {"sky", {0, 0, 1}, {0.3, 0.2, 1}, 100, false, 0, {0, 0, 1}, -1},
      {"beyond max range", {3, 3, 1.5}, {0, 0, -1}, 1.0, false, 0, {0, 0, 1}, -1},
      {"starting on the ground", {3, 3, 0}, {1, 0, 0.5}, 100, false, 0, {0, 0, 1}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RayHit h = scene.cast(c.origin, c.dir, 0.0, c.max_range);
    ASSERT_EQ(h.hit, c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(h.range_m, c.range, 1e-9);
    EXPECT_LT((h.normal - c.normal).norm(), 1e-9);
    EXPECT_EQ(h.surface_id, c.surface);
    EXPECT_FALSE(h.dynamic);
    EXPECT_LT((h.point - (c.origin + c.range * c.dir.normalized())).norm(), 1e-9);
    EXPECT_GT(h.reflectivity, 0.0);
  }
}

}  // namespace
}  // namespace ql::survey

namespace ql::survey {
namespace {

Scene preset(const std::string& name, std::uint64_t seed = 1, bool moving = false) {
  SceneOptions o;
  o.preset = name;
  o.seed = seed;
  o.moving_objects = moving;
  std::string error;
  auto s = Scene::create(o, &error);
  EXPECT_TRUE(s.has_value()) << error;
  return *s;
}

// Every ray from inside the closed rooms must end on a surface, and no
// surface may lie between the origin and the hit: samples every 5 mm along
// the ray keep clear of all surfaces (a skipped grid cell would let the ray
// pass through a wall, and some sample would then lie on it).
TEST(SceneCast, RoomsRaysStopAtTheFirstSurface) {
  const Scene scene = preset("rooms");
  std::uint64_t state = 99;
  auto uni = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  int checked = 0;
  for (const auto& w : scene.route()) {
    for (int k = 0; k < 40; ++k) {
      const Eigen::Vector3d o(w.x(), w.y(), 1.3);
      const double az = 2 * M_PI * uni(), el = (uni() - 0.5) * M_PI * 0.9;
      const Eigen::Vector3d d(std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el));
      const RayHit h = scene.cast(o, d, 0.0, 100.0);
      ASSERT_TRUE(h.hit) << "escaped from " << o.transpose() << " along " << d.transpose();
      EXPECT_LT(scene.distanceToSurface(h.point), 1e-6);
      for (double s = 0.005; s < h.range_m - 0.01; s += 0.005)
        ASSERT_GT(scene.distanceToSurface(o + s * d), 1e-4) << "crossed a surface at " << s << " of " << h.range_m;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 40 * static_cast<int>(scene.route().size()));
}

TEST(SceneCast, MovingObjectIsDynamicOnlyWhileCrossing) {
  MovingObject m;
  m.is_cylinder = true;
  m.cylinder = {Eigen::Vector2d(0, 3), 0.25, 0.0, 1.8, Material::Moving};
  m.velocity_m_s = Eigen::Vector3d(1, 0, 0);
  m.t0_s = 10;
  m.t1_s = 20;
  std::vector<SceneBox> boxes = {{Eigen::Vector3d(0, 10, 2), Eigen::Vector3d(30, 0.5, 2), 0.0, Material::Wall}};
  const Scene scene(boxes, {}, {m}, {{0, 0}, {1, 0}, {1, 1}});
  struct Case {
    double t, x;  // time, x of a ray along +y at height 1 m
    bool dynamic;
    double range;
  };
  const Case cases[] = {
      {9.0, 0.0, false, 9.5},    // not yet there: the wall
      {10.0, 0.0, true, 2.75},   // at its start place
      {15.0, 5.0, true, 2.75},   // moved 5 m
      {15.0, 0.0, false, 9.5},   // left its start place
      {20.5, 10.5, false, 9.5},  // gone
  };
  for (const Case& c : cases) {
    const RayHit h = scene.cast(Eigen::Vector3d(c.x, 0, 1), Eigen::Vector3d(0, 1, 0), c.t, 50);
    ASSERT_TRUE(h.hit);
    EXPECT_EQ(h.dynamic, c.dynamic) << "t=" << c.t;
    EXPECT_NEAR(h.range_m, c.range, 1e-9) << "t=" << c.t;
    if (c.dynamic) {
      EXPECT_EQ(h.surface_id, scene.staticPrimitiveCount());
    }
  }
}

TEST(ScenePreset, SeedDecidesTheClutterAndUnknownNamesFail) {
  for (const std::string& name : Scene::presetNames()) {
    SCOPED_TRACE(name);
    const Scene a = preset(name, 7, true), b = preset(name, 7, true), c = preset(name, 8, true);
    ASSERT_EQ(a.boxes().size(), b.boxes().size());
    bool same = true, differs = a.boxes().size() != c.boxes().size();
    for (std::size_t i = 0; i < a.boxes().size(); ++i) {
      same = same && a.boxes()[i].centre == b.boxes()[i].centre && a.boxes()[i].half_size == b.boxes()[i].half_size;
      if (i < c.boxes().size()) differs = differs || a.boxes()[i].centre != c.boxes()[i].centre;
    }
    EXPECT_TRUE(same);
    EXPECT_TRUE(differs);
    EXPECT_FALSE(a.movingObjects().empty());
    EXPECT_EQ(a.route(), c.route());
  }
  std::string error;
  SceneOptions o;
  o.preset = "forest";
  EXPECT_FALSE(Scene::create(o, &error).has_value());
  EXPECT_NE(error.find("forest"), std::string::npos);
}

TEST(SceneSample, PointsLieOnTheSurfacesAtTheRequestedDensity) {
  // A floating 1 x 2 x 3 m box (area 22 m^2) and a cylinder r = 0.5, h = 2
  // (side 2*pi, caps 2 * pi/4: 7.85 m^2).
  const Scene scene({{Eigen::Vector3d(0, 0, 5), Eigen::Vector3d(0.5, 1, 1.5), 0.3, Material::Box}},
                    {{Eigen::Vector2d(5, 0), 0.5, 1.0, 3.0, Material::Pillar}}, {}, {{0, 0}, {1, 0}, {1, 1}});
  const double spacing = 0.05;
  const auto pts = scene.sampleSurfaces(spacing, 1, false);
  std::size_t onBox = 0, onCyl = 0;
  for (const auto& p : pts) {
    ASSERT_LT(scene.distanceToSurface(p.position.cast<double>()), 1e-5);
    // The normal points out: a step along it leaves the surface by that step.
    EXPECT_NEAR(scene.distanceToSurface((p.position + 0.01f * p.normal).cast<double>()), 0.01, 1e-5);
    (p.surface_id == 0 ? onBox : onCyl)++;
  }
  EXPECT_NEAR(onBox * spacing * spacing, 22.0, 22.0 * 0.1);
  EXPECT_NEAR(onCyl * spacing * spacing, 2 * M_PI + M_PI / 2, 7.85 * 0.15);
}

// Rooms: outer wall faces (at x = -0.1 and 18.1, y = -0.1 and 5.1) and the
// ceiling's top are hidden from the route; the ground's underside is never
// sampled. Without the route test those faces are there.
TEST(SceneSample, LeavesOutFacesNoSurveyCanSee) {
  const Scene scene = preset("rooms");
  auto hidden = [](const SurfacePoint& p) {
    return p.position.x() < -0.08f || p.position.x() > 18.08f || p.position.y() < -0.08f ||
           p.position.y() > 5.08f || p.position.z() > 3.05f;
  };
  std::size_t hiddenCount = 0, all = 0;
  for (bool cull : {true, false}) {
    const auto pts = scene.sampleSurfaces(0.2, 1, cull);
    ASSERT_FALSE(pts.empty());
    for (const auto& p : pts) {
      ASSERT_GE(p.position.z(), -1e-5f);
      if (cull) ASSERT_FALSE(hidden(p)) << p.position.transpose();
      hiddenCount += !cull && hidden(p);
    }
    if (!cull) all = pts.size();
  }
  EXPECT_GT(hiddenCount, all / 10);
}

}  // namespace
}  // namespace ql::survey
