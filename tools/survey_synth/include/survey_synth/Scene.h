#pragma once
// A synthetic survey scene built from analytic primitives: the ground, walls,
// ceilings, pillars, tree trunks and boxes as oriented boxes and vertical
// cylinders, plus optional moving objects. World frame: metres, z up, the
// ground's top face at z = 0.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "ql_survey_synth_export.h"

namespace ql::survey {

// What a surface is made of; decides its reflectivity.
enum class Material : std::uint8_t { Ground = 0,
                                     Wall,
                                     Ceiling,
                                     Pillar,
                                     Trunk,
                                     Box,
                                     Moving };

// Box rotated about z by yaw_rad around its centre.
struct SceneBox {
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  Eigen::Vector3d half_size = Eigen::Vector3d::Ones();
  double yaw_rad = 0.0;
  Material material = Material::Box;
};

// Vertical cylinder from z0_m to z1_m.
struct SceneCylinder {
  Eigen::Vector2d centre = Eigen::Vector2d::Zero();
  double radius_m = 0.2;
  double z0_m = 0.0;
  double z1_m = 2.0;
  Material material = Material::Pillar;
};

// An object that crosses the scene at constant velocity between t0_s and t1_s
// (scene time, seconds from the start of the trajectory) and is absent
// outside that interval. Its shape is `box` or `cylinder` placed at `start`
// (box centre / cylinder axis foot) at t0_s.
struct MovingObject {
  bool is_cylinder = true;
  SceneBox box;            // used when !is_cylinder; centre is the start place
  SceneCylinder cylinder;  // used when is_cylinder; centre is the start place
  Eigen::Vector3d velocity_m_s = Eigen::Vector3d::Zero();
  double t0_s = 0.0;
  double t1_s = 0.0;
};

// Result of one ray cast. `range_m` is the distance along the (normalised)
// ray direction; `surface_id` is the index of the primitive hit (static
// primitives first, then moving objects), -1 on a miss.
struct RayHit {
  bool hit = false;
  double range_m = 0.0;
  Eigen::Vector3d point = Eigen::Vector3d::Zero();
  Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();
  bool dynamic = false;
  int surface_id = -1;
  Material material = Material::Ground;
  // Diffuse reflectivity of the surface hit, 0..1 (intensity before the
  // incidence-angle and range falloff a sensor model applies).
  double reflectivity = 0.0;
};

// A point on a static surface, from the dense sampling of the scene.
struct SurfacePoint {
  Eigen::Vector3f position;
  Eigen::Vector3f normal;
  int surface_id;
  Material material;
};

struct SceneOptions {
  // "rooms": two rooms joined by a corridor (indoor, ceiling at 3 m).
  // "street": a street between building fronts with pillars, tree trunks and
  // parked boxes (outdoor, no ceiling).
  std::string preset = "rooms";
  std::uint64_t seed = 1;
  // Adds moving objects (a box and a person-sized cylinder) that cross the
  // scene in lanes beside the route, each once per minute of survey; their
  // points count as dynamic.
  bool moving_objects = false;
  // Length of the survey the moving objects are spread over, seconds.
  double duration_s = 30.0;
};

class QL_SURVEY_SYNTH_EXPORT Scene {
 public:
  // Builds a preset scene; nullopt (and *error set) for an unknown preset.
  // Deterministic for a given seed: the seed moves the clutter (boxes,
  // trunks, pillars, the street's building sizes) and the moving objects'
  // timing, never the route or the walls along it.
  static std::optional<Scene> create(const SceneOptions& options, std::string* error = nullptr);
  static std::vector<std::string> presetNames();

  // Scene made of the given primitives (tests and custom scenes). The route
  // is a closed polygon of (x, y) waypoints on the ground.
  Scene(std::vector<SceneBox> boxes, std::vector<SceneCylinder> cylinders,
        std::vector<MovingObject> moving, std::vector<Eigen::Vector2d> route);

  // First hit of the ray origin + s * direction, 0 < s <= max_range_m, with
  // moving objects at their place at time t_s. `direction` need not be
  // normalised. Thread-safe (const, no shared mutable state).
  RayHit cast(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double t_s,
              double max_range_m) const;

  // Points on the static surfaces, about one per spacing_m x spacing_m,
  // jittered deterministically by `seed`; nothing below the ground. With
  // `facing_route_only`, faces that turn their back on every route waypoint
  // (seen from 1.5 m up) are left out: the outer sides of room walls, the top
  // of a ceiling, roofs and the backs of buildings, which no survey sees.
  std::vector<SurfacePoint> sampleSurfaces(double spacing_m, std::uint64_t seed = 1,
                                           bool facing_route_only = true) const;

  // Distance from p to the nearest static surface (0 on the surface). Used by
  // the cloud-to-scene metric.
  double distanceToSurface(const Eigen::Vector3d& p) const;
  // Distance from p to the surface of the nearest moving object at its place
  // at time t_s (infinity when no object is present then).
  double distanceToMovingObjects(const Eigen::Vector3d& p, double t_s) const;

  // Closed route of (x, y) waypoints through the free space of the scene; the
  // trajectory follows a smooth curve through them.
  const std::vector<Eigen::Vector2d>& route() const { return route_; }
  // A closed route for a survey that should travel about desired_length_m
  // per lap: the street preset shortens its loop (never below 40 m) so a
  // short walk still closes it; other scenes return route().
  std::vector<Eigen::Vector2d> routeFor(double desired_length_m) const;
  const std::vector<SceneBox>& boxes() const { return boxes_; }
  const std::vector<SceneCylinder>& cylinders() const { return cylinders_; }
  const std::vector<MovingObject>& movingObjects() const { return moving_; }
  // Adds a moving object after the scene's own (its surface id follows theirs).
  void addMovingObject(const MovingObject& object) { moving_.push_back(object); }
  // Number of static primitives; moving object i has surface id
  // staticPrimitiveCount() + i.
  int staticPrimitiveCount() const { return static_cast<int>(boxes_.size() + cylinders_.size()); }
  Eigen::AlignedBox3d bounds() const { return bounds_; }
  bool indoor() const { return indoor_; }
  const std::string& preset() const { return preset_; }

  ~Scene();
  Scene(const Scene&);
  Scene& operator=(const Scene&);
  Scene(Scene&&) noexcept;
  Scene& operator=(Scene&&) noexcept;

 private:
  struct Grid;
  void buildIndex();

  std::vector<SceneBox> boxes_;
  std::vector<SceneCylinder> cylinders_;
  std::vector<MovingObject> moving_;
  std::vector<Eigen::Vector2d> route_;
  Eigen::AlignedBox3d bounds_;
  bool indoor_ = false;
  std::string preset_;
  // Street preset: x range of the street the route may use (0 otherwise).
  double street_x0_ = 0.0;
  double street_x1_ = 0.0;
  std::unique_ptr<Grid> grid_;
};

// Diffuse reflectivity of a material, 0..1.
QL_SURVEY_SYNTH_EXPORT double materialReflectivity(Material material);

}  // namespace ql::survey
