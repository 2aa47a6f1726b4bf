/*
 * Builds the labelled points of a synthetic scene together with the exact geometry behind them.
 * makeLabelledScene checks the options and lets one of three builders fill a Built with noise-free
 * points and truth in the scene frame; it then adds noise, moves the points to the output frame
 * and counts the codes. Preset and storey scenes sample the surfaces of a Scene and drop samples
 * hidden inside another primitive, while the forest computes its terrain and trunks directly.
 * Random streams come from the seed mixed with a constant and often an index, and parallel loops
 * write to slots of their own that are joined in index order, so the thread count does not change
 * the result.
 */
#include "survey_synth/LabelledScene.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <numeric>

#include "LabelledOptions.h"
#include "Random.h"
#include "survey_synth/Scene.h"

namespace ql::survey {
namespace {

// Reflectivity of foliage (the scene's materials have no leaves).
constexpr double kCrownReflectivity = 0.35;
// Surface points are tested for cover a tenth of a millimetre in front of
// their face, where the scanner looking at them would be.
constexpr double kCoverProbe_m = 1e-4;
// Measured from floor to floor. Less the 0.2 m slab, a room is 2.8 m high inside.
constexpr double kStoreyHeight_m = 3.0;
constexpr double kSlab_m = 0.2;
constexpr int kStoreys = 3;
// The storeys are built with their floor this far up, so that the sampler's
// viewpoints, 1.5 m above z = 0, stand 1 m above the floor.
constexpr double kStoreyLift_m = 0.5;
// The plot runs from -30 to 30 m in x and y. With the cell size below it gives 8 x 8 cells, on
// which the limit of 64 trees in checkLabelledOptions depends.
constexpr double kPlotHalf_m = 30.0;
constexpr double kTreeCell_m = 7.5;     // forest trees: one per cell at most
constexpr double kTreeJitter_m = 0.75;  // keeps neighbours at least 6 m apart
const double kMaxSlope = std::tan(15.0 * M_PI / 180.0);

// A point in the scene frame before noise and transform. The normal scales the noise directly, so
// it should have unit length wherever it is not zero.
struct RawPoint {
  Eigen::Vector3d p;
  Eigen::Vector3d n;  // zero for a volume point (no noise)
  std::uint8_t code;
  std::uint16_t instance;
  double reflectivity;
};

std::uint8_t intensityOf(double reflectivity) {
  return static_cast<std::uint8_t>(std::lround(255.0 * std::clamp(reflectivity, 0.0, 1.0)));
}

// Static primitives of a scene on a 2-D grid, to find the points that lie
// inside another primitive (the floor under a wall, the inner face of a wall
// end inside the crossing wall): no scanner sees them.
class CoverIndex {
 public:
  // Boxes get the ids from 0 and cylinders follow them. Callers pass surface ids as `own`, so both
  // numberings must agree. The index keeps references to the scene's vectors, and the scene must
  // outlive it.
  explicit CoverIndex(const Scene& s) : boxes_(s.boxes()), cylinders_(s.cylinders()) {
    Eigen::AlignedBox2d all;
    std::vector<Eigen::AlignedBox2d> foot;
    for (const SceneBox& b : boxes_) {
      // Half extents of the upright rectangle around a turned box. Half sizes 2 x 1 at a yaw of 90
      // degrees give 1 x 2.
      const double c = std::abs(std::cos(b.yaw_rad)), sn = std::abs(std::sin(b.yaw_rad));
      const Eigen::Vector2d ext(c * b.half_size.x() + sn * b.half_size.y(), sn * b.half_size.x() + c * b.half_size.y());
      foot.emplace_back(b.centre.head<2>() - ext, b.centre.head<2>() + ext);
    }
    for (const SceneCylinder& cy : cylinders_)
      foot.emplace_back(cy.centre - Eigen::Vector2d::Constant(cy.radius_m), cy.centre + Eigen::Vector2d::Constant(cy.radius_m));
    for (const auto& f : foot) all.extend(f);
    // Without primitives the bounding box has no valid corners. Returning here leaves the grid
    // empty, which covered() takes as "nothing covers".
    if (foot.empty()) return;
    x0_ = all.min().x();
    y0_ = all.min().y();
    // The extra cell takes in points exactly on the far edge. A 4 m extent needs two cells of 2 m,
    // but x = 4 m falls into index 2, so three are made.
    nx_ = std::max(1, static_cast<int>(std::ceil(all.sizes().x() / kCell)) + 1);
    ny_ = std::max(1, static_cast<int>(std::ceil(all.sizes().y() / kCell)) + 1);
    cells_.resize(static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_));
    // Each primitive is entered in all cells its bounding rectangle touches, so covered() has to
    // look at one cell only.
    for (int id = 0; id < static_cast<int>(foot.size()); ++id) {
      const auto& f = foot[static_cast<std::size_t>(id)];
      const int i0 = cellX(f.min().x()), i1 = cellX(f.max().x());
      const int j0 = cellY(f.min().y()), j1 = cellY(f.max().y());
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) cells_[static_cast<std::size_t>(j * nx_ + i)].push_back(id);
    }
  }

  // Whether p lies inside (or on) a primitive other than `own`.
  bool covered(const Eigen::Vector3d& p, int own) const {
    if (cells_.empty()) return false;
    const double fx = (p.x() - x0_) / kCell, fy = (p.y() - y0_) / kCell;
    // The range is tested before the cast, which truncates towards zero: -0.5 would otherwise turn
    // into cell 0.
    if (fx < 0 || fy < 0 || fx >= nx_ || fy >= ny_) return false;
    const auto& items = cells_[static_cast<std::size_t>(static_cast<int>(fy) * nx_ + static_cast<int>(fx))];
    const int nboxes = static_cast<int>(boxes_.size());
    for (int id : items) {
      // A surface point lies on its own primitive and must not be hidden by it. Crown points
      // belong to none and pass -1, which matches no id.
      if (id == own) continue;
      if (id < nboxes) {
        const SceneBox& b = boxes_[static_cast<std::size_t>(id)];
        const Eigen::Vector3d rel = p - b.centre;
        const double c = std::cos(b.yaw_rad), s = std::sin(b.yaw_rad);
        // Turns the offset back by the yaw, into the axes of the box.
        const Eigen::Vector3d l(c * rel.x() + s * rel.y(), -s * rel.x() + c * rel.y(), rel.z());
        // The largest excess over the three half sizes decides: it is at most zero only when the
        // point is within the box on every axis. The tolerance counts points on a face as inside
        // despite rounding.
        if ((l.cwiseAbs() - b.half_size).maxCoeff() <= 1e-9) return true;
      } else {
        const SceneCylinder& cy = cylinders_[static_cast<std::size_t>(id - nboxes)];
        if ((p.head<2>() - cy.centre).norm() <= cy.radius_m + 1e-9 && p.z() >= cy.z0_m - 1e-9 && p.z() <= cy.z1_m + 1e-9)
          return true;
      }
    }
    return false;
  }

 private:
  static constexpr double kCell = 2.0;
  // The clamp keeps rounding at the edges of the grid from giving an index outside it.
  int cellX(double x) const { return std::clamp(static_cast<int>((x - x0_) / kCell), 0, nx_ - 1); }
  int cellY(double y) const { return std::clamp(static_cast<int>((y - y0_) / kCell), 0, ny_ - 1); }
  const std::vector<SceneBox>& boxes_;
  const std::vector<SceneCylinder>& cylinders_;
  double x0_ = 0, y0_ = 0;
  int nx_ = 0, ny_ = 0;
  std::vector<std::vector<int>> cells_;
};

// The truth code of a primitive of a preset scene.
std::uint8_t codeOf(Material m, bool indoor) {
  // The same material has a different code indoors and outdoors: Ground is floor or ground, Wall
  // is wall or building. Other materials ignore the flag.
  switch (m) {
    case Material::Ground: return indoor ? truth_code::kFloor : truth_code::kGround;
    case Material::Wall: return indoor ? truth_code::kWall : truth_code::kBuilding;
    case Material::Ceiling: return truth_code::kCeiling;
    case Material::Trunk: return truth_code::kTrunk;
    case Material::Moving: return truth_code::kMoving;
    case Material::Pillar:
    case Material::Box: return truth_code::kOther;
  }
  return truth_code::kOther;
}

// The route-facing surface samples of a scene that no other primitive
// covers, as raw points; `keep` selects by surface id, `instance_of` names
// the instance of a surface, `lift` moves the points down afterwards.
template <typename Keep, typename Instance>
void appendSurfaces(const Scene& scene, double spacing, std::uint64_t seed, int threads, bool indoor, Keep keep,
                    Instance instance_of, const Eigen::Vector3d& shift, std::vector<RawPoint>* out) {
  const std::vector<SurfacePoint> surface = scene.sampleSurfaces(spacing, seed);
  const CoverIndex cover(scene);
  // One byte per point instead of vector<bool>, whose neighbouring flags share a byte: threads
  // writing them at the same time would race.
  std::vector<char> kept(surface.size(), 0);
  const long n = static_cast<long>(surface.size());
#pragma omp parallel for num_threads(std::max(1, threads)) schedule(static) if (threads > 1)
  for (long i = 0; i < n; ++i) {
    const SurfacePoint& sp = surface[static_cast<std::size_t>(i)];
    if (!keep(sp.surface_id)) continue;
    const Eigen::Vector3d p = sp.position.cast<double>();
    const Eigen::Vector3d nrm = sp.normal.cast<double>();
    // The probe uses the position before the shift, because the index holds the primitives where
    // the scene built them. Without the small step along the normal, a face that merely touches
    // another primitive would count as covered.
    kept[static_cast<std::size_t>(i)] = !cover.covered(p + kCoverProbe_m * nrm, sp.surface_id);
  }
  // The points are collected serially, which keeps the order of the samples. Later noise is seeded
  // by a point's index, so this order is part of a reproducible result.
  for (std::size_t i = 0; i < surface.size(); ++i) {
    if (!kept[i]) continue;
    const SurfacePoint& sp = surface[i];
    out->push_back({sp.position.cast<double>() + shift, sp.normal.cast<double>(), codeOf(sp.material, indoor),
                    instance_of(sp.surface_id), materialReflectivity(sp.material)});
  }
}

// Planes of the vertical faces of the wall boxes, without repeats.
std::vector<Eigen::Vector4d> wallFacePlanes(const std::vector<SceneBox>& boxes) {
  // Compares each new plane with all earlier ones, which is fine for the few walls of a scene.
  std::vector<Eigen::Vector4d> planes;
  for (const SceneBox& b : boxes) {
    if (b.material != Material::Wall) continue;
    const Eigen::Vector2d ax(std::cos(b.yaw_rad), std::sin(b.yaw_rad));
    const Eigen::Vector2d ay(-ax.y(), ax.x());
    for (int k = 0; k < 2; ++k)
      for (int sign = -1; sign <= 1; sign += 2) {
        // Points out of the box, with the sign choosing one of two opposite faces. The two sides
        // of a wall therefore stay separate planes.
        const Eigen::Vector2d nrm = sign * (k == 0 ? ax : ay);
        const double h = k == 0 ? b.half_size.x() : b.half_size.y();
        const Eigen::Vector2d on = b.centre.head<2>() + h * nrm;
        // With a unit normal n and a point q on the face, d is -n.q. A face looking along +x at x
        // = 12.1 gives (1, 0, 0, -12.1).
        const Eigen::Vector4d plane(nrm.x(), nrm.y(), 0.0, -nrm.dot(on));
        // Walls in line share their faces. The two pieces beside the door in storeyScene both have
        // faces at x = 5.9 and 6.1, and each plane is listed once.
        const bool seen = std::any_of(planes.begin(), planes.end(),
                                      [&](const Eigen::Vector4d& q) { return (q - plane).cwiseAbs().maxCoeff() < 1e-9; });
        if (!seen) planes.push_back(plane);
      }
  }
  return planes;
}

// Crown volume: uniform points inside the ellipsoid, one per (2 spacing)^3,
// none inside the trunk or another primitive.
template <typename Inside>
void fillCrown(const TreeTruth& t, double spacing, std::uint64_t seed, Inside inside, std::vector<RawPoint>* out) {
  const Eigen::Vector3d& r = t.crown_radii;
  const double volume = 4.0 / 3.0 * M_PI * r.x() * r.y() * r.z();
  const double cell = 2.0 * spacing;
  // Radii of 2 m and a spacing of 0.1 m give 33.51 / 0.008, so 4189 draws. Draws that hit the
  // trunk or a cover are not replaced, hence the crown may hold fewer points.
  const auto count = static_cast<std::size_t>(std::llround(volume / (cell * cell * cell)));
  // A stream for each tree lets crowns be filled on any thread and in any order with the same
  // points.
  detail::Random rnd(detail::mixSeed(seed, 0xC20E00000ull + static_cast<std::uint64_t>(t.id)));
  const double trunk_top = t.ground_z_m + t.height_m;
  for (std::size_t k = 0; k < count; ++k) {
    Eigen::Vector3d u;
    // Draws from the cube until the point falls into the unit ball, which takes about two tries on
    // average. Scaling the ball by the radii keeps the density uniform.
    do {
      u = Eigen::Vector3d(rnd.uniform(-1.0, 1.0), rnd.uniform(-1.0, 1.0), rnd.uniform(-1.0, 1.0));
    } while (u.squaredNorm() > 1.0);
    const Eigen::Vector3d p = t.crown_centre + r.cwiseProduct(u);
    // The crown surrounds the upper trunk, so points within its radius and not above its top are
    // dropped.
    if (p.z() <= trunk_top && (p.head<2>() - t.base).norm() <= t.trunk_radius_m) continue;
    if (inside(p)) continue;
    out->push_back({p, Eigen::Vector3d::Zero(), truth_code::kCrown, static_cast<std::uint16_t>(t.id),
                    kCrownReflectivity});
  }
}

// 2-D distance from q to the footprint of a box.
double footprintDistance(const SceneBox& b, const Eigen::Vector2d& q) {
  const Eigen::Vector2d rel = q - b.centre.head<2>();
  const double c = std::cos(b.yaw_rad), s = std::sin(b.yaw_rad);
  const Eigen::Vector2d l(c * rel.x() + s * rel.y(), -s * rel.x() + c * rel.y());
  // Excess beyond the half sizes, with negative values set to zero, so a point over the box has
  // distance 0. An excess of 3 m and 4 m gives 5 m.
  return (l.cwiseAbs() - b.half_size.head<2>()).cwiseMax(0.0).norm();
}

// What a builder hands to makeLabelledScene, all in the scene frame. origin is the scene point
// that later lands on the output offset. Either ground_planes or terrain describes the ground, and
// the other stays empty.
struct Built {
  std::vector<RawPoint> points;
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  std::vector<Eigen::Vector4d> ground_planes, wall_planes;
  std::vector<double> floors, ceilings;
  std::vector<TreeTruth> trees;
  std::vector<TerrainWave> terrain;
};

// Handles the scenes that Scene knows as presets, rooms and street. It fails only when the preset
// cannot be created, with the message left by Scene::create.
bool buildPreset(const LabelledSceneOptions& o, Built* b, std::string* error) {
  SceneOptions so;
  so.preset = o.scene;
  so.seed = o.seed;
  const std::optional<Scene> scene = Scene::create(so, error);
  if (!scene) return false;
  const bool indoor = scene->indoor();
  // Trunk k (in the order of the scene's cylinders) is tree k; its surface
  // points carry that number.
  std::vector<std::uint16_t> tree_of(static_cast<std::size_t>(scene->staticPrimitiveCount()), 0);
  const std::size_t nboxes = scene->boxes().size();
  // Counting starts at 1 because 0 marks a primitive that is no tree. Indoor scenes leave all
  // entries at 0.
  std::uint16_t trunks = 0;
  for (std::size_t j = 0; j < scene->cylinders().size(); ++j)
    if (!indoor && scene->cylinders()[j].material == Material::Trunk) tree_of[nboxes + j] = ++trunks;
  appendSurfaces(
      *scene, o.spacing_m, o.seed, o.threads, indoor, [](int) { return true; },
      [&](int id) { return tree_of[static_cast<std::size_t>(id)]; }, Eigen::Vector3d::Zero(), &b->points);
  // Stands 1.5 m above the start of the route.
  b->origin = Eigen::Vector3d(scene->route().front().x(), scene->route().front().y(), 1.5);
  b->ground_planes.emplace_back(0.0, 0.0, 1.0, 0.0);
  if (indoor) {
    b->floors = {0.0};
    b->wall_planes = wallFacePlanes(scene->boxes());
    // The level is that of the underside, which is the face seen from the room.
    for (const SceneBox& box : scene->boxes())
      if (box.material == Material::Ceiling) b->ceilings.push_back(box.centre.z() - box.half_size.z());
    return true;
  }
  // Every trunk of the street gets a crown above about 60 % of its height,
  // kept clear of the building fronts.
  const CoverIndex cover(*scene);
  for (std::size_t j = 0; j < scene->cylinders().size(); ++j) {
    const std::uint16_t id = tree_of[nboxes + j];
    if (id == 0) continue;
    const SceneCylinder& cy = scene->cylinders()[j];
    TreeTruth t;
    t.id = id;
    detail::Random rnd(detail::mixSeed(o.seed, 0x7EE0000ull + id));
    t.base = cy.centre;
    t.ground_z_m = cy.z0_m;
    t.height_m = cy.z1_m - cy.z0_m;
    t.trunk_radius_m = cy.radius_m;
    // Stays infinite when there are no walls, and then the radii below are not limited.
    double clearance = std::numeric_limits<double>::infinity();
    for (const SceneBox& box : scene->boxes())
      if (box.material == Material::Wall) clearance = std::min(clearance, footprintDistance(box, cy.centre));
    // Leaves 0.3 m to the nearest front but does not shrink below 0.5 m. A clearance of 2 m gives
    // a reach of 1.7 m. Where the lower bound carries the crown into a building, the cover test in
    // fillCrown drops those points.
    const double reach = std::max(0.5, clearance - 0.3);
    t.crown_radii = Eigen::Vector3d(std::min(rnd.uniform(1.5, 2.5), reach), std::min(rnd.uniform(1.5, 2.5), reach),
                                    rnd.uniform(1.5, 2.5));
    // The drawn share of the height places the lowest point of the crown; adding the vertical
    // radius gives its centre. A 10 m trunk has its crown begin at 5.5 .. 6.5 m.
    t.crown_centre = Eigen::Vector3d(cy.centre.x(), cy.centre.y(),
                                     cy.z0_m + rnd.uniform(0.55, 0.65) * t.height_m + t.crown_radii.z());
    b->trees.push_back(t);
  }
  std::vector<std::vector<RawPoint>> crowns(b->trees.size());
  const long n = static_cast<long>(b->trees.size());
#pragma omp parallel for num_threads(std::max(1, o.threads)) schedule(dynamic, 1) if (o.threads > 1)
  for (long k = 0; k < n; ++k)
    fillCrown(
        b->trees[static_cast<std::size_t>(k)], o.spacing_m, o.seed,
        [&](const Eigen::Vector3d& p) { return cover.covered(p, -1); }, &crowns[static_cast<std::size_t>(k)]);
  // Joined in tree order, whichever thread finished first.
  for (auto& c : crowns) b->points.insert(b->points.end(), c.begin(), c.end());
  return true;
}

// `top` is the height of the upper face. The slab runs 0.1 m past x1 and y1 and below 0, which
// brings its edge level with the outer faces of the walls.
SceneBox slab(double top, double x1, double y1) {
  SceneBox b;
  b.centre = Eigen::Vector3d(0.5 * x1, 0.5 * y1, top - 0.5 * kSlab_m);
  b.half_size = Eigen::Vector3d(0.5 * x1 + 0.1, 0.5 * y1 + 0.1, 0.5 * kSlab_m);
  return b;
}

// Takes half extents in plan, but the true lower and upper ends in height.
SceneBox wall(double cx, double cy, double hx, double hy, double z0, double z1) {
  SceneBox b;
  b.centre = Eigen::Vector3d(cx, cy, 0.5 * (z0 + z1));
  b.half_size = Eigen::Vector3d(hx, hy, 0.5 * (z1 - z0));
  b.material = Material::Wall;
  return b;
}

// One storey of a 12 x 8 m house with two rooms (a door between them), its
// floor slab, the slab above as its ceiling, a table and a shelf; built with
// its floor at kStoreyLift_m.
Scene storeyScene(detail::Random& rnd) {
  const double X = 12.0, Y = 8.0, T = 0.1;  // T: half the wall thickness
  const double f = kStoreyLift_m;
  const double c = f + kStoreyHeight_m - kSlab_m;  // underside of the slab above
  std::vector<SceneBox> boxes;
  // Must stay the first box: its id 0 is how buildStoreys tells the floor from the rest.
  SceneBox floor_slab = slab(f, X, Y);
  floor_slab.material = Material::Ground;
  boxes.push_back(floor_slab);
  // slab() wants the upper face, so the thickness is added: the top lies at 3.5 m and the
  // underside at c = 3.3 m.
  SceneBox ceiling_slab = slab(c + kSlab_m, X, Y);
  ceiling_slab.material = Material::Ceiling;
  boxes.push_back(ceiling_slab);
  // The outer walls run T past the corners so that they overlap there without a gap. The hidden
  // parts are removed later by the cover test.
  boxes.push_back(wall(0.0, 0.5 * Y, T, 0.5 * Y + T, f, c));
  boxes.push_back(wall(X, 0.5 * Y, T, 0.5 * Y + T, f, c));
  boxes.push_back(wall(0.5 * X, 0.0, 0.5 * X + T, T, f, c));
  boxes.push_back(wall(0.5 * X, Y, 0.5 * X + T, T, f, c));
  boxes.push_back(wall(0.5 * X, 1.75, T, 1.75, f, c));  // y 0 .. 3.5
  boxes.push_back(wall(0.5 * X, 6.25, T, 1.75, f, c));  // y 4.5 .. 8, a door between
  SceneBox table;
  table.centre = Eigen::Vector3d(2.5 + rnd.uniform(-0.3, 0.3), 2.0 + rnd.uniform(-0.2, 0.2), f + 0.73);
  table.half_size = Eigen::Vector3d(0.6, 0.4, 0.02);  // top face at 0.75 m
  boxes.push_back(table);
  SceneBox shelf;
  // The back edge touches the inner face of the north wall: 7.75 + 0.15 = 7.9 = Y - T.
  shelf.centre = Eigen::Vector3d(9.0 + rnd.uniform(-0.5, 0.5), Y - T - 0.15, f + 1.48);
  shelf.half_size = Eigen::Vector3d(1.0, 0.15, 0.02);  // top face at 1.5 m, against the north wall
  boxes.push_back(shelf);
  // The route crosses the dividing wall at x = 6 with y = 4, inside the door opening of 3.5 ..
  // 4.5.
  std::vector<Eigen::Vector2d> route = {{1.5, 4.0}, {3.0, 6.5}, {5.0, 4.0}, {7.0, 4.0}, {9.0, 2.0}, {10.5, 4.0}, {9.0, 5.8}, {7.0, 4.0}, {5.0, 4.0}, {4.0, 1.2}};
  return Scene(std::move(boxes), {}, {}, std::move(route));
}

// One random stream runs through all storeys, so the furniture stands differently on each. The
// walls draw nothing and stay the same.
bool buildStoreys(const LabelledSceneOptions& o, Built* b) {
  detail::Random rnd(detail::mixSeed(o.seed, 0x5702E));
  // Density goes with the inverse square of the spacing: 0.1 m becomes 0.0707 m, and the area per
  // point falls from 0.01 to 0.005 square metres.
  const double cell_floor = o.spacing_m / std::sqrt(2.0);
  for (int k = 0; k < kStoreys; ++k) {
    const Scene s = storeyScene(rnd);
    const double level = kStoreyHeight_m * k;
    // Takes the building lift off again and raises the storey to its level. For k = 1 the shift is
    // 2.5 m, which brings the floor from 0.5 to 3.0 m.
    const Eigen::Vector3d shift(0.0, 0.0, level - kStoreyLift_m);
    const auto storey = static_cast<std::uint16_t>(k + 1);
    const std::uint64_t seed = detail::mixSeed(o.seed, 0x5702E00ull + static_cast<std::uint64_t>(k));
    // The floor at twice the density of the rest.
    appendSurfaces(
        s, o.spacing_m, seed, o.threads, true, [](int id) { return id != 0; }, [&](int) { return storey; }, shift,
        &b->points);
    // Samples the whole storey again but keeps only the floor slab, which the call above left out.
    // Its seed differs from that of the first pass.
    appendSurfaces(
        s, cell_floor, seed + 1, o.threads, true, [](int id) { return id == 0; }, [&](int) { return storey; }, shift,
        &b->points);
    if (k == 0) {
      b->origin = Eigen::Vector3d(s.route().front().x(), s.route().front().y(), 1.0);
      // Taken from the first storey alone: the others are moved only in height, and vertical
      // planes do not change with that.
      b->wall_planes = wallFacePlanes(s.boxes());
    }
    b->floors.push_back(level);
    // Undersides at 2.8, 5.8 and 8.8 m.
    b->ceilings.push_back(level + kStoreyHeight_m - kSlab_m);
    b->ground_planes.emplace_back(0.0, 0.0, 1.0, -level);
  }
  return true;
}

// Two sine waves whose heights span at most `relief` metres, turned down in
// frequency where needed so that no slope exceeds 15 degrees.
std::vector<TerrainWave> terrainWaves(double relief, detail::Random& rnd) {
  std::vector<TerrainWave> w(2);
  const double lambda[2] = {rnd.uniform(30.0, 50.0), rnd.uniform(20.0, 35.0)};
  double slope = 0.0;
  for (int i = 0; i < 2; ++i) {
    const double dir = rnd.uniform(0.0, M_PI);
    const double k = 2.0 * M_PI / lambda[i];
    // Each wave swings by a quarter of the relief either way, so two together span at most the
    // whole: 4 m of relief give 1 m each and heights of -2 .. 2 m.
    w[static_cast<std::size_t>(i)] = {0.25 * relief, k * std::cos(dir), k * std::sin(dir), rnd.uniform(0.0, 2.0 * M_PI)};
    // A sine wave is no steeper than amplitude times k, and the sum of these bounds holds for any
    // phase and direction.
    slope += 0.25 * relief * k;
  }
  // Slope bound with a margin for the rounding of the written coefficients.
  const double limit = 0.98 * kMaxSlope;
  if (slope > limit)
    for (TerrainWave& v : w) {
      // Scaling kx and ky alike keeps the direction and the heights and only stretches the wave.
      // With 4 m of relief and wavelengths of 30 and 20 m, the bound of 0.524 is cut to 0.263,
      // which roughly doubles both lengths.
      v.kx *= limit / slope;
      v.ky *= limit / slope;
    }
  return w;
}

// The order matters: tree heights need the terrain, and the terrain points need the trees to leave
// out the ground under the trunks.
bool buildForest(const LabelledSceneOptions& o, Built* b) {
  detail::Random rnd(detail::mixSeed(o.seed, 0xF02E57));
  b->terrain = terrainWaves(o.relief_m, rnd);
  const auto& waves = b->terrain;
  auto ground = [&](double x, double y) { return terrainHeight(waves, x, y); };
  auto normalAt = [&](double x, double y) {
    // Sums the partial derivatives of terrainHeight. The normal of z = h(x, y) is (-hx, -hy, 1)
    // before scaling, so it points up. A change to the height formula has to be made here as well.
    double gx = 0.0, gy = 0.0;
    for (const TerrainWave& v : waves) {
      const double c = v.amplitude_m * std::cos(v.kx * x + v.ky * y + v.phase_rad);
      gx += c * v.kx;
      gy += c * v.ky;
    }
    return Eigen::Vector3d(-gx, -gy, 1.0).normalized();
  };

  // Trees: distinct cells of a 7.5 m grid, jittered inside their cell.
  const int per_side = static_cast<int>(std::lround(2.0 * kPlotHalf_m / kTreeCell_m));
  std::vector<int> cells(static_cast<std::size_t>(per_side * per_side));
  std::iota(cells.begin(), cells.end(), 0);
  for (int i = 0; i < o.trees; ++i) {
    // One step of a partial shuffle: picks among the cells not used yet and swaps the choice to
    // place i, so no cell is taken twice. It needs i below the number of cells.
    const std::size_t pick = static_cast<std::size_t>(i) + static_cast<std::size_t>(rnd.next() % (cells.size() - static_cast<std::size_t>(i)));
    std::swap(cells[static_cast<std::size_t>(i)], cells[pick]);
    const int cell = cells[static_cast<std::size_t>(i)];
    TreeTruth t;
    t.id = i + 1;
    // The remainder is the column and the quotient the row. Cell 0 is centred at -26.25 m on both
    // axes before the jitter.
    t.base = Eigen::Vector2d(-kPlotHalf_m + kTreeCell_m * (cell % per_side + 0.5) + rnd.uniform(-kTreeJitter_m, kTreeJitter_m),
                             -kPlotHalf_m + kTreeCell_m * (cell / per_side + 0.5) + rnd.uniform(-kTreeJitter_m, kTreeJitter_m));
    t.ground_z_m = ground(t.base.x(), t.base.y());
    t.trunk_radius_m = rnd.uniform(0.1, 0.3);
    t.height_m = rnd.uniform(8.0, 18.0);
    t.crown_radii = Eigen::Vector3d(rnd.uniform(1.5, 3.0), rnd.uniform(1.5, 3.0), rnd.uniform(1.5, 3.0));
    t.crown_centre = Eigen::Vector3d(t.base.x(), t.base.y(),
                                     t.ground_z_m + rnd.uniform(0.55, 0.65) * t.height_m + t.crown_radii.z());
    b->trees.push_back(t);
  }
  auto inTrunk = [&](const Eigen::Vector2d& q) {
    for (const TreeTruth& t : b->trees)
      if ((q - t.base).squaredNorm() < t.trunk_radius_m * t.trunk_radius_m) return true;
    return false;
  };

  // Terrain: a jittered grid over the plot, row by row.
  const double s = o.spacing_m;
  // Rounded up to cover the plot, so the last row may pass its edge slightly: a spacing of 0.7 m
  // gives 86 rows and 60.2 m.
  const int nrows = static_cast<int>(std::ceil(2.0 * kPlotHalf_m / s));
  std::vector<std::vector<RawPoint>> rows(static_cast<std::size_t>(nrows));
  const double ground_reflectivity = materialReflectivity(Material::Ground);
#pragma omp parallel for num_threads(std::max(1, o.threads)) schedule(dynamic, 16) if (o.threads > 1)
  for (int j = 0; j < nrows; ++j) {
    // A stream per row, so that a row's points do not depend on which thread takes it or when.
    detail::Random r(detail::mixSeed(o.seed, 0x7E220000000ull + static_cast<std::uint64_t>(j)));
    auto& row = rows[static_cast<std::size_t>(j)];
    for (int i = 0; i < nrows; ++i) {
      // A jitter of 0.3 cells either way leaves neighbours in a row at least 0.4 cells apart along
      // x.
      const double x = -kPlotHalf_m + s * (i + 0.5 + r.uniform(-0.3, 0.3));
      const double y = -kPlotHalf_m + s * (j + 0.5 + r.uniform(-0.3, 0.3));
      if (inTrunk(Eigen::Vector2d(x, y))) continue;
      row.push_back({Eigen::Vector3d(x, y, ground(x, y)), normalAt(x, y), truth_code::kGround, 0, ground_reflectivity});
    }
  }
  for (auto& row : rows) b->points.insert(b->points.end(), row.begin(), row.end());

  // Trunks on every side, each column from the ground under it to the top;
  // then the crowns.
  std::vector<std::vector<RawPoint>> trees(b->trees.size());
  const long n = static_cast<long>(b->trees.size());
  const double trunk_reflectivity = materialReflectivity(Material::Trunk);
#pragma omp parallel for num_threads(std::max(1, o.threads)) schedule(dynamic, 1) if (o.threads > 1)
  for (long k = 0; k < n; ++k) {
    const TreeTruth& t = b->trees[static_cast<std::size_t>(k)];
    auto& out = trees[static_cast<std::size_t>(k)];
    detail::Random r(detail::mixSeed(o.seed, 0x7E0C00000ull + static_cast<std::uint64_t>(t.id)));
    // At least 8 columns keep a thin trunk round at a coarse spacing. A radius of 0.3 m at 0.1 m
    // spacing needs 19.
    const int na = std::max(8, static_cast<int>(std::ceil(2.0 * M_PI * t.trunk_radius_m / s)));
    const double top = t.ground_z_m + t.height_m;
    for (int i = 0; i < na; ++i) {
      const double a = 2.0 * M_PI * (i + 0.5 + r.uniform(-0.3, 0.3)) / na;
      const Eigen::Vector3d nrm(std::cos(a), std::sin(a), 0.0);
      const double x = t.base.x() + t.trunk_radius_m * nrm.x(), y = t.base.y() + t.trunk_radius_m * nrm.y();
      // The ground is taken at the column itself and not at the trunk's centre, so on a slope no
      // column starts in the air or below the terrain.
      const double z0 = ground(x, y);
      const int nz = std::max(1, static_cast<int>(std::ceil((top - z0) / s)));
      for (int j = 0; j < nz; ++j) {
        // One point in each of nz equal layers. The jitter stays within the layer, so z remains
        // between the ground and the top.
        const double z = z0 + (top - z0) * (j + 0.5 + r.uniform(-0.3, 0.3)) / nz;
        out.push_back({Eigen::Vector3d(x, y, z), nrm, truth_code::kTrunk, static_cast<std::uint16_t>(t.id), trunk_reflectivity});
      }
    }
    // No cover test is needed for other trees: a crown reaches out 3 m at most, and the next trunk
    // stands at least 6 m away.
    fillCrown(
        t, s, o.seed, [](const Eigen::Vector3d&) { return false; }, &out);
  }
  for (auto& t : trees) b->points.insert(b->points.end(), t.begin(), t.end());
  b->origin = Eigen::Vector3d(0.0, 0.0, ground(0.0, 0.0) + 1.5);
  return true;
}

}  // namespace

const std::vector<TruthCodeName>& truthCodeNames() {
  static const std::vector<TruthCodeName> names = {
      {truth_code::kOther, "other"}, {truth_code::kGround, "ground"}, {truth_code::kTrunk, "trunk"}, {truth_code::kCrown, "crown"}, {truth_code::kBuilding, "building"}, {truth_code::kWall, "wall"}, {truth_code::kFloor, "floor"}, {truth_code::kCeiling, "ceiling"}, {truth_code::kMoving, "moving"}};
  return names;
}

// A code without a colour of its own becomes mid grey.
std::array<std::uint8_t, 3> truthCodeColour(std::uint8_t code) {
  switch (code) {
    case truth_code::kOther: return {230, 160, 40};
    case truth_code::kGround: return {150, 110, 60};
    case truth_code::kTrunk: return {110, 60, 20};
    case truth_code::kCrown: return {40, 170, 50};
    case truth_code::kBuilding: return {200, 70, 60};
    case truth_code::kWall: return {220, 220, 150};
    case truth_code::kFloor: return {80, 90, 210};
    case truth_code::kCeiling: return {240, 240, 240};
    case truth_code::kMoving: return {255, 0, 255};
    default: return {128, 128, 128};
  }
}

// Must stay in step with the formula text in truthYaml, from which a reader recomputes the ground.
// No waves give a height of 0.
double terrainHeight(const std::vector<TerrainWave>& waves, double x, double y) {
  double z = 0.0;
  for (const TerrainWave& w : waves) z += w.amplitude_m * std::sin(w.kx * x + w.ky * y + w.phase_rad);
  return z;
}

// On failure *result is left as it was. Exceptions from the builders end up as a message, so
// callers have one way of failing to deal with.
bool makeLabelledScene(const LabelledSceneOptions& o, LabelledScene* result, std::string* error) {
  try {
    if (!detail::checkLabelledOptions(o, error)) return false;
    Built b;
    if (o.scene == "storeys") {
      buildStoreys(o, &b);
    } else if (o.scene == "forest") {
      buildForest(o, &b);
    } else if (!buildPreset(o, &b, error)) {
      return false;
    }
    // With a zero origin the tilt turns about the scene's own origin, and without tilt and offset
    // the output equals the scene frame.
    if (o.frame == LabelledFrame::Scene) b.origin.setZero();
    LabelledScene s;
    s.options = o;
    s.origin = b.origin;
    Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
    T.translation() = o.offset;
    const Eigen::Vector3d axis = o.tilt_axis == 'y' ? Eigen::Vector3d::UnitY() : Eigen::Vector3d::UnitX();
    // Eigen appends rotate and translate on the right, so a point is first moved by -origin, then
    // tilted, then offset. The origin therefore lands exactly on the offset, whatever the tilt.
    T.rotate(Eigen::AngleAxisd(o.tilt_deg * M_PI / 180.0, axis));
    T.translate(-b.origin);
    s.scene_to_output = T;

    // Noise along the normal, a Gaussian cut at three sigma, drawn per point
    // so that the points do not depend on the threads.
    s.points.resize(b.points.size());
    const long n = static_cast<long>(b.points.size());
#pragma omp parallel for num_threads(std::max(1, o.threads)) schedule(static) if (o.threads > 1)
    for (long i = 0; i < n; ++i) {
      const RawPoint& rp = b.points[static_cast<std::size_t>(i)];
      Eigen::Vector3d p = rp.p;
      // Crown points have a zero normal and keep their exact place, since a volume has no
      // direction for the noise.
      if (o.noise_m > 0.0 && rp.n.squaredNorm() > 0.0) {
        detail::Random r(detail::mixSeed(o.seed, 0x4015E000000000ull + static_cast<std::uint64_t>(i)));
        double g;
        // Values beyond three sigma are drawn again and not clamped, which would pile points up at
        // the limits. A noise of 0.01 m moves a point by 0.03 m at most.
        do {
          g = r.normal();
        } while (std::abs(g) > 3.0);
        p += o.noise_m * g * rp.n;
      }
      LabelledPoint& lp = s.points[static_cast<std::size_t>(i)];
      // The noise is added before the transform, because the normals are in the scene frame.
      lp.position = T * p;
      lp.code = rp.code;
      lp.instance = rp.instance;
      lp.intensity = intensityOf(rp.reflectivity);
      lp.rgb = truthCodeColour(rp.code);
    }
    // The map orders the counts by code, and codes without points do not appear.
    std::map<std::uint8_t, std::size_t> counts;
    for (const LabelledPoint& p : s.points) ++counts[p.code];
    s.counts.assign(counts.begin(), counts.end());
    s.ground_planes = std::move(b.ground_planes);
    s.wall_planes = std::move(b.wall_planes);
    s.floor_levels_m = std::move(b.floors);
    s.ceiling_levels_m = std::move(b.ceilings);
    s.trees = std::move(b.trees);
    s.terrain = std::move(b.terrain);
    // A null result is accepted: the scene is built and then dropped.
    if (result) *result = std::move(s);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = std::string("labelled scene failed: ") + e.what();
    return false;
  }
}

}  // namespace ql::survey
