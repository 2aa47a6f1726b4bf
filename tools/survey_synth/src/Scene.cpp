/*
 * Builds a synthetic scene from yawed boxes, upright cylinders and timed moving objects, and
 * answers ray casts, distance queries and surface sampling on it. Construction indexes the static
 * primitives in a 2-D grid; the ray caster walks that grid and then tries the moving objects one
 * by one. A single numbering, boxes first and cylinders after them, ties grid, shapes, materials
 * and shades together. The grid is computed from the primitive lists, so a change to those lists
 * needs a rebuild of the index.
 */
#include "survey_synth/Scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Random.h"

namespace ql::survey {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Hits closer than this to the ray origin are ignored, so a ray starting on
// a surface does not hit that surface again.
constexpr double kMinRange = 1e-6;

// Boxes and cylinders with their trigonometry computed once; the ray caster
// works on these.
struct BoxShape {
  Eigen::Vector3d centre;
  Eigen::Vector3d half;
  // Cosine and sine of the yaw. The turn is about z only, so a world offset (x, y) becomes (c*x +
  // s*y, -s*x + c*y) in the box frame and z stays as it is.
  double c;
  double s;
};

BoxShape shapeOf(const SceneBox& b) {
  return {b.centre, b.half_size, std::cos(b.yaw_rad), std::sin(b.yaw_rad)};
}

// Entry of the ray into the box within (smin, smax); sets *s and the world
// normal of the face entered. A ray starting inside the box does not hit it.
bool hitBox(const BoxShape& b, const Eigen::Vector3d& o, const Eigen::Vector3d& d, double smin,
            double smax, double* s, Eigen::Vector3d* normal) {
  // Slab method in the box frame: the ray is inside the box from the largest of the three entry
  // distances to the smallest of the three exits. Rotation keeps lengths, so a distance found here
  // also holds in the world frame.
  const Eigen::Vector3d rel = o - b.centre;
  const double lo[3] = {b.c * rel.x() + b.s * rel.y(), -b.s * rel.x() + b.c * rel.y(), rel.z()};
  const double ld[3] = {b.c * d.x() + b.s * d.y(), -b.s * d.x() + b.c * d.y(), d.z()};
  double tnear = -kInf, tfar = kInf;
  int axis = -1;
  for (int k = 0; k < 3; ++k) {
    const double h = b.half[k];
    // A ray parallel to this pair of faces misses the box if it runs outside them; otherwise the
    // pair sets no limit. The division below would give infinity or NaN for a zero component.
    if (std::abs(ld[k]) < 1e-15) {
      if (std::abs(lo[k]) > h) return false;
      continue;
    }
    double t1 = (-h - lo[k]) / ld[k];
    double t2 = (h - lo[k]) / ld[k];
    if (t1 > t2) std::swap(t1, t2);
    // The slab entered last supplies the face that is hit, so axis must change together with
    // tnear. With entries at 2 on x and 5 on y, the hit is at 5 on a y face, provided no exit
    // comes before 5.
    if (t1 > tnear) {
      tnear = t1;
      axis = k;
    }
    tfar = std::min(tfar, t2);
    if (tnear > tfar) return false;
  }
  // A start inside the box gives a negative tnear and ends here. Both limits are exclusive, so a
  // hit at exactly the caller's best distance does not replace it.
  if (axis < 0 || tnear <= smin || tnear >= smax) return false;
  *s = tnear;
  Eigen::Vector3d nl = Eigen::Vector3d::Zero();
  // The normal points against the ray: a ray moving towards +x enters through the face at -x.
  nl[axis] = ld[axis] > 0 ? -1.0 : 1.0;
  *normal = Eigen::Vector3d(b.c * nl.x() - b.s * nl.y(), b.s * nl.x() + b.c * nl.y(), nl.z());
  return true;
}

// Tries the side first, then one cap, with best shrinking from smax, so the cap wins only if it is
// nearer. Both outputs stay untouched when nothing is hit. The side normal is divided by the
// radius, which must therefore be positive.
bool hitCylinder(const SceneCylinder& cy, const Eigen::Vector3d& o, const Eigen::Vector3d& d,
                 double smin, double smax, double* s, Eigen::Vector3d* normal) {
  const double rx = o.x() - cy.centre.x();
  const double ry = o.y() - cy.centre.y();
  const double r2 = cy.radius_m * cy.radius_m;
  bool found = false;
  double best = smax;
  // In the horizontal plane the side is the quadratic a*t^2 + b*t + c = 0. A vertical ray has a =
  // 0 and can only meet a cap.
  const double a = d.x() * d.x() + d.y() * d.y();
  if (a > 1e-18) {
    const double b = 2.0 * (rx * d.x() + ry * d.y());
    const double c = rx * rx + ry * ry - r2;
    const double disc = b * b - 4.0 * a * c;
    if (disc >= 0.0 && c > 0.0) {  // c > 0: origin outside the side surface
      // The smaller root is the entry point. From 5 m off the axis, straight at a cylinder of
      // radius 1: a = 1, b = -10, c = 24, disc = 4, so t = (10 - 2) / 2 = 4.
      const double t = (-b - std::sqrt(disc)) / (2.0 * a);
      const double z = o.z() + t * d.z();
      if (t > smin && t < best && z >= cy.z0_m && z <= cy.z1_m) {
        best = t;
        found = true;
        *normal = Eigen::Vector3d(rx + t * d.x(), ry + t * d.y(), 0.0) / cy.radius_m;
      }
    }
  }
  if (std::abs(d.z()) > 1e-15) {
    // Only the cap that faces the ray can be entered.
    const double zc = d.z() < 0 ? cy.z1_m : cy.z0_m;
    const double t = (zc - o.z()) / d.z();
    if (t > smin && t < best) {
      const double px = rx + t * d.x();
      const double py = ry + t * d.y();
      if (px * px + py * py <= r2) {
        best = t;
        found = true;
        *normal = Eigen::Vector3d(0.0, 0.0, d.z() < 0 ? 1.0 : -1.0);
      }
    }
  }
  if (found) *s = best;
  return found;
}

// Unsigned distance from p to the surface of a box / cylinder.
double boxSurfaceDistance(const BoxShape& b, const Eigen::Vector3d& p) {
  const Eigen::Vector3d rel = p - b.centre;
  const Eigen::Vector3d local(b.c * rel.x() + b.s * rel.y(), -b.s * rel.x() + b.c * rel.y(), rel.z());
  // Each component of q is the signed distance to the nearer face on that axis, negative inside.
  // Outside, the positive parts form the distance to a face, edge or corner. Inside, the largest
  // component belongs to the nearest face: half sizes of 1 and a local point (0.7, 0, 0) give q =
  // (-0.3, -1, -1) and a distance of 0.3.
  const Eigen::Vector3d q = local.cwiseAbs() - b.half;
  const double outside = q.cwiseMax(0.0).norm();
  if (outside > 0.0) return outside;
  return -q.maxCoeff();
}

double cylinderSurfaceDistance(const SceneCylinder& cy, const Eigen::Vector3d& p) {
  // dr and dz are signed distances to the side and to the nearer cap, negative inside. If both are
  // positive the nearest point is on the rim, so 3 and 4 give 5; inside, the one closer to zero
  // counts.
  const double dr = std::hypot(p.x() - cy.centre.x(), p.y() - cy.centre.y()) - cy.radius_m;
  const double half = 0.5 * (cy.z1_m - cy.z0_m);
  const double dz = std::abs(p.z() - 0.5 * (cy.z0_m + cy.z1_m)) - half;
  if (dr > 0.0 || dz > 0.0) return std::hypot(std::max(dr, 0.0), std::max(dz, 0.0));
  return -std::max(dr, dz);
}

Eigen::AlignedBox3d boundsOf(const SceneBox& b) {
  // Each world axis takes a share of both horizontal half sizes: halves of 2 and 1 turned by 90
  // degrees give 1 and 2. The absolute values keep the extent positive for every yaw.
  const double c = std::abs(std::cos(b.yaw_rad)), s = std::abs(std::sin(b.yaw_rad));
  const Eigen::Vector3d ext(c * b.half_size.x() + s * b.half_size.y(),
                            s * b.half_size.x() + c * b.half_size.y(), b.half_size.z());
  return Eigen::AlignedBox3d(b.centre - ext, b.centre + ext);
}

Eigen::AlignedBox3d boundsOf(const SceneCylinder& cy) {
  return Eigen::AlignedBox3d(
      Eigen::Vector3d(cy.centre.x() - cy.radius_m, cy.centre.y() - cy.radius_m, cy.z0_m),
      Eigen::Vector3d(cy.centre.x() + cy.radius_m, cy.centre.y() + cy.radius_m, cy.z1_m));
}

// Per-surface variation of the reflectivity, fixed by the surface id.
double surfaceShade(int surface_id) {
  // A fresh generator seeded with the id gives a surface the same shade on each call, without
  // state shared between calls. For a draw in [0, 1) the factor lies between 0.85 and 1.15.
  detail::Random r(static_cast<std::uint64_t>(surface_id) + 7);
  return 0.85 + 0.3 * r.uniform();
}

// Wall at constant x, standing on z = 0. Half the thickness is added at both ends so that walls
// meeting at their centre lines fill the corner: y 0..5 at 0.2 m thickness reaches from -0.1 to
// 5.1. Needs y0 <= y1, or the half size may turn negative.
SceneBox wallX(double x, double y0, double y1, double height, double thickness) {
  SceneBox b;
  b.centre = Eigen::Vector3d(x, 0.5 * (y0 + y1), 0.5 * height);
  b.half_size = Eigen::Vector3d(0.5 * thickness, 0.5 * (y1 - y0) + 0.5 * thickness, 0.5 * height);
  b.material = Material::Wall;
  return b;
}

SceneBox wallY(double y, double x0, double x1, double height, double thickness) {
  SceneBox b;
  b.centre = Eigen::Vector3d(0.5 * (x0 + x1), y, 0.5 * height);
  b.half_size = Eigen::Vector3d(0.5 * (x1 - x0) + 0.5 * thickness, 0.5 * thickness, 0.5 * height);
  b.material = Material::Wall;
  return b;
}

// hz is both the half height and the centre height, so the box stands on z = 0 and reaches up to 2
// * hz.
SceneBox box(double x, double y, double hx, double hy, double hz, double yaw, Material m) {
  SceneBox b;
  b.centre = Eigen::Vector3d(x, y, hz);
  b.half_size = Eigen::Vector3d(hx, hy, hz);
  b.yaw_rad = yaw;
  b.material = m;
  return b;
}

// Copies of a moving object, one crossing per minute of survey, the first
// at a seeded time in the first half of the first minute (or of the survey).
void addCrossings(const MovingObject& proto, double crossing_s, double duration_s,
                  detail::Random& rnd, std::vector<MovingObject>* out) {
  // For 130 s of survey and a 40 s crossing the window is 60 s, and the copies start 3 to 10 s
  // after 0, 60 and 120 s. If the crossing is as long as the window, the delay is zero. The last
  // copy may still be moving when the survey ends.
  const double window = std::min(60.0, std::max(duration_s, crossing_s));
  // The lower limit of 1e-9 makes the loop run once even for a duration of zero.
  for (double base = 0.0; base < std::max(duration_s, 1e-9); base += 60.0) {
    MovingObject m = proto;
    m.t0_s = base + rnd.uniform(0.15, 0.5) * std::max(window - crossing_s, 0.0);
    m.t1_s = m.t0_s + crossing_s;
    out->push_back(m);
  }
}

}  // namespace

double materialReflectivity(Material material) {
  switch (material) {
    case Material::Ground: return 0.25;
    case Material::Wall: return 0.6;
    case Material::Ceiling: return 0.7;
    case Material::Pillar: return 0.5;
    case Material::Trunk: return 0.3;
    case Material::Box: return 0.8;
    case Material::Moving: return 0.45;
  }
  // Reached only by a value that is none of the cases above.
  return 0.5;
}

// Uniform 2-D grid over the scene's (x, y) extent. Each cell lists the static
// primitives whose footprint overlaps it (box i has index i, cylinder j has
// index boxes + j); primitives covering most of the grid (ground, ceiling)
// are kept apart and tested for every ray.
struct Scene::Grid {
  // Lower corner and edge length of the square cells. Cell (ix, iy) has the index iy * nx + ix,
  // which filling and walking the grid must both use.
  double x0 = 0, y0 = 0, cell = 1;
  int nx = 1, ny = 1;
  // The items of cell k run from offsets[k] up to, but not including, offsets[k + 1]. Three cells
  // with 2, 0 and 1 items give offsets 0, 2, 2, 3, so an empty cell needs no special case.
  std::vector<int> offsets;  // nx * ny + 1
  std::vector<int> items;
  std::vector<int> global;
  // Holds boxes only, in the order of boxes_, whereas prim_bounds holds the boxes and then the
  // cylinders, so that a position in it is the primitive's index.
  std::vector<BoxShape> box_shapes;
  std::vector<Eigen::AlignedBox3d> prim_bounds;
};

Scene::Scene(std::vector<SceneBox> boxes, std::vector<SceneCylinder> cylinders,
             std::vector<MovingObject> moving, std::vector<Eigen::Vector2d> route)
    : boxes_(std::move(boxes)),
      cylinders_(std::move(cylinders)),
      moving_(std::move(moving)),
      route_(std::move(route)) {
  buildIndex();
}

// Defaulted here, where Grid is a complete type, because deleting it through grid_ needs its full
// definition. A move leaves the source with a null grid_, which the ray caster and
// distanceToSurface check for.
Scene::~Scene() = default;
Scene::Scene(Scene&&) noexcept = default;
Scene& Scene::operator=(Scene&&) noexcept = default;
// Duplicates the grid instead of rebuilding it. The grid holds indices and shapes by value and no
// pointers into the other scene, so the copy does not depend on the source.
Scene::Scene(const Scene& other)
    : boxes_(other.boxes_),
      cylinders_(other.cylinders_),
      moving_(other.moving_),
      route_(other.route_),
      bounds_(other.bounds_),
      indoor_(other.indoor_),
      preset_(other.preset_),
      street_x0_(other.street_x0_),
      street_x1_(other.street_x1_),
      grid_(other.grid_ ? std::make_unique<Grid>(*other.grid_) : nullptr) {}
Scene& Scene::operator=(const Scene& other) {
  if (this != &other) {
    // Copying into a temporary first means that an exception during the copy leaves this scene as
    // it was.
    Scene copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void Scene::buildIndex() {
  grid_ = std::make_unique<Grid>();
  Grid& g = *grid_;
  bounds_.setEmpty();
  for (const auto& b : boxes_) {
    g.box_shapes.push_back(shapeOf(b));
    g.prim_bounds.push_back(boundsOf(b));
  }
  for (const auto& c : cylinders_) g.prim_bounds.push_back(boundsOf(c));
  for (const auto& pb : g.prim_bounds) bounds_.extend(pb);
  // Without primitives the bounds have their minimum above their maximum, which would make the
  // extents below meaningless. A point at the origin gives a single empty cell instead.
  if (bounds_.isEmpty()) bounds_ = Eigen::AlignedBox3d(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero());

  const double ex = bounds_.max().x() - bounds_.min().x();
  const double ey = bounds_.max().y() - bounds_.min().y();
  // Cells of 1 m suit rooms; a large outdoor scene has sparse primitives and
  // long empty stretches, where 2 m cells walk faster.
  g.cell = std::max({std::max(ex, ey) < 50.0 ? 1.0 : 2.0, ex / 256.0, ey / 256.0});
  g.x0 = bounds_.min().x();
  g.y0 = bounds_.min().y();
  // The terms divided by 256 above make the cells grow with a very large scene, which limits the
  // cell count. The rooms preset, 18.2 by 5.2 m, gets 19 by 6 cells of 1 m.
  g.nx = std::max(1, static_cast<int>(std::ceil(ex / g.cell)));
  g.ny = std::max(1, static_cast<int>(std::ceil(ey / g.cell)));
  const int ncell = g.nx * g.ny;

  std::vector<std::vector<int>> lists(static_cast<std::size_t>(ncell));
  for (int i = 0; i < static_cast<int>(g.prim_bounds.size()); ++i) {
    const auto& pb = g.prim_bounds[i];
    // A bound on the far edge of the grid can give an index one too high: an extent of 4 m with 1
    // m cells gives floor(4) = 4, which the clamp brings back to 3.
    const int ix0 = std::clamp(static_cast<int>(std::floor((pb.min().x() - g.x0) / g.cell)), 0, g.nx - 1);
    const int ix1 = std::clamp(static_cast<int>(std::floor((pb.max().x() - g.x0) / g.cell)), 0, g.nx - 1);
    const int iy0 = std::clamp(static_cast<int>(std::floor((pb.min().y() - g.y0) / g.cell)), 0, g.ny - 1);
    const int iy1 = std::clamp(static_cast<int>(std::floor((pb.max().y() - g.y0) / g.cell)), 0, g.ny - 1);
    const long covered = static_cast<long>(ix1 - ix0 + 1) * (iy1 - iy0 + 1);
    // More than a quarter of the cells is enough to be kept apart, for example 26 of 100. A grid
    // of 16 cells or fewer lists everything in its cells, since there even a small primitive can
    // cover a quarter.
    if (covered * 4 > ncell && ncell > 16) {
      g.global.push_back(i);
      continue;
    }
    for (int iy = iy0; iy <= iy1; ++iy)
      for (int ix = ix0; ix <= ix1; ++ix) lists[static_cast<std::size_t>(iy * g.nx + ix)].push_back(i);
  }
  g.offsets.assign(static_cast<std::size_t>(ncell) + 1, 0);
  for (int c = 0; c < ncell; ++c)
    g.offsets[static_cast<std::size_t>(c) + 1] = g.offsets[static_cast<std::size_t>(c)] +
                                                 static_cast<int>(lists[static_cast<std::size_t>(c)].size());
  g.items.reserve(static_cast<std::size_t>(g.offsets.back()));
  for (const auto& l : lists) g.items.insert(g.items.end(), l.begin(), l.end());
}

RayHit Scene::cast(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double t_s,
                   double max_range_m) const {
  RayHit result;
  const double len = direction.norm();
  // The negated comparisons also turn away NaN. The direction may have any length above zero;
  // after the division, distances along d are in the units of the scene.
  if (!(len > 0.0) || !(max_range_m > 0.0) || !grid_) return result;
  const Eigen::Vector3d d = direction / len;
  const Grid& g = *grid_;
  const int nboxes = static_cast<int>(boxes_.size());

  // Limit shared by the whole search: an accepted hit lowers best, and later tests take only what
  // is strictly nearer. The order of the tests thus affects the speed, and the result only for
  // equal distances.
  double best = max_range_m;
  int best_id = -1;
  Eigen::Vector3d best_normal = Eigen::Vector3d::UnitZ();
  // Primitives span several cells: a per-thread stamp of the ray number
  // tests each of them once per ray.
  thread_local std::vector<std::uint64_t> stamps;
  // Scenes used on the same thread share these stamps. The ray number goes up with each cast and
  // is not reset, so a stamp left by an earlier ray or another scene does not match. It must be
  // raised before the first test, because 0 marks an unused slot.
  thread_local std::uint64_t ray_number = 0;
  const std::size_t nprim = g.prim_bounds.size();
  if (stamps.size() < nprim) stamps.resize(nprim, 0);
  const std::uint64_t ray = ++ray_number;
  auto test = [&](int id) {
    std::uint64_t& stamp = stamps[static_cast<std::size_t>(id)];
    if (stamp == ray) return;
    stamp = ray;
    double s;
    Eigen::Vector3d n;
    const bool hit = id < nboxes ? hitBox(g.box_shapes[static_cast<std::size_t>(id)], origin, d, kMinRange, best, &s, &n)
                                 : hitCylinder(cylinders_[static_cast<std::size_t>(id - nboxes)], origin, d,
                                               kMinRange, best, &s, &n);
    if (hit) {
      best = s;
      best_id = id;
      best_normal = n;
    }
  };
  // These go first because a hit on the ground or ceiling shortens s_out, and with it the walk
  // through the cells.
  for (int id : g.global) test(id);

  // Walk the cells the ray's footprint crosses (Amanatides-Woo), stopping
  // once the best hit lies before the current cell's exit.
  const double gx1 = g.x0 + g.nx * g.cell, gy1 = g.y0 + g.ny * g.cell;
  double s_in = 0.0, s_out = best;
  const double o2[2] = {origin.x(), origin.y()};
  const double d2[2] = {d.x(), d.y()};
  const double lo2[2] = {g.x0, g.y0};
  const double hi2[2] = {gx1, gy1};
  // False skips only the walk through the static grid. The moving objects are not in the grid or
  // in bounds_, so they are tested either way.
  bool inside = true;
  // Above or below every primitive the ray has nothing left to hit.
  if (std::abs(d.z()) > 1e-15) {
    double t1 = (bounds_.min().z() - origin.z()) / d.z(), t2 = (bounds_.max().z() - origin.z()) / d.z();
    if (t1 > t2) std::swap(t1, t2);
    s_in = std::max(s_in, t1);
    s_out = std::min(s_out, t2);
    if (s_in > s_out) inside = false;
  }
  // Cuts the stretch [s_in, s_out] down to the part over the grid, one axis at a time, as the slab
  // test for boxes does.
  for (int k = 0; k < 2 && inside; ++k) {
    if (std::abs(d2[k]) < 1e-15) {
      if (o2[k] < lo2[k] || o2[k] > hi2[k]) inside = false;
      continue;
    }
    double t1 = (lo2[k] - o2[k]) / d2[k], t2 = (hi2[k] - o2[k]) / d2[k];
    if (t1 > t2) std::swap(t1, t2);
    s_in = std::max(s_in, t1);
    s_out = std::min(s_out, t2);
    if (s_in > s_out) inside = false;
  }
  if (inside) {
    // The walk starts where the ray enters the grid, or at the origin if that lies inside.
    // Entering through the far edge can give an index of nx or ny, hence the clamp.
    const double px = origin.x() + s_in * d.x(), py = origin.y() + s_in * d.y();
    int ix = std::clamp(static_cast<int>(std::floor((px - g.x0) / g.cell)), 0, g.nx - 1);
    int iy = std::clamp(static_cast<int>(std::floor((py - g.y0) / g.cell)), 0, g.ny - 1);
    const int step_x = d.x() > 0 ? 1 : -1, step_y = d.y() > 0 ? 1 : -1;
    const double ax = std::abs(d.x()), ay = std::abs(d.y());
    // Distances from the ray origin, not from s_in, to the next cell edge on each axis. With x0 =
    // 0, 1 m cells, an origin at x = 0.25 and d.x = 0.5, next_x is 0.75 / 0.5 = 1.5 and each
    // further edge adds 2. An axis without motion gets infinity and is not stepped.
    double next_x = ax < 1e-15 ? kInf : (g.x0 + (ix + (step_x > 0 ? 1 : 0)) * g.cell - origin.x()) / d.x();
    double next_y = ay < 1e-15 ? kInf : (g.y0 + (iy + (step_y > 0 ? 1 : 0)) * g.cell - origin.y()) / d.y();
    const double delta_x = ax < 1e-15 ? kInf : g.cell / ax;
    const double delta_y = ay < 1e-15 ? kInf : g.cell / ay;
    while (true) {
      const int cell = iy * g.nx + ix;
      for (int k = g.offsets[static_cast<std::size_t>(cell)]; k < g.offsets[static_cast<std::size_t>(cell) + 1]; ++k)
        test(g.items[static_cast<std::size_t>(k)]);
      const double exit_s = std::min(next_x, next_y);
      // A primitive listed in this cell may be hit beyond it, while a later cell holds something
      // nearer, so a hit ends the walk only once it lies within the current cell. A vertical ray
      // has an infinite exit distance and stops after one cell.
      if (best <= exit_s || exit_s > s_out) break;
      if (next_x < next_y) {
        ix += step_x;
        next_x += delta_x;
        if (ix < 0 || ix >= g.nx) break;
      } else {
        iy += step_y;
        next_y += delta_y;
        if (iy < 0 || iy >= g.ny) break;
      }
    }
  }

  bool dynamic = false;
  for (std::size_t i = 0; i < moving_.size(); ++i) {
    const MovingObject& m = moving_[i];
    // An object exists from t0_s to t1_s, both ends included. Its stored shape is its place at
    // t0_s, and the shift moves a copy, so cast changes nothing in the scene.
    if (t_s < m.t0_s || t_s > m.t1_s) continue;
    const Eigen::Vector3d shift = m.velocity_m_s * (t_s - m.t0_s);
    double s;
    Eigen::Vector3d n;
    bool hit;
    if (m.is_cylinder) {
      SceneCylinder c = m.cylinder;
      c.centre += shift.head<2>();
      c.z0_m += shift.z();
      c.z1_m += shift.z();
      hit = hitCylinder(c, origin, d, kMinRange, best, &s, &n);
    } else {
      SceneBox b = m.box;
      b.centre += shift;
      hit = hitBox(shapeOf(b), origin, d, kMinRange, best, &s, &n);
    }
    if (hit) {
      best = s;
      // The offset by the static count separates these ids from the primitive indices. Each
      // crossing is an entry of its own in moving_, so two passes of the same object have
      // different ids and may differ in shade.
      best_id = staticPrimitiveCount() + static_cast<int>(i);
      best_normal = n;
      dynamic = true;
    }
  }

  if (best_id < 0) return result;
  result.hit = true;
  result.range_m = best;
  result.point = origin + best * d;
  result.normal = best_normal;
  result.dynamic = dynamic;
  result.surface_id = best_id;
  if (dynamic)
    result.material = Material::Moving;
  else
    result.material = best_id < nboxes ? boxes_[static_cast<std::size_t>(best_id)].material
                                       : cylinders_[static_cast<std::size_t>(best_id - nboxes)].material;
  // For shade draws in [0, 1) the largest product is just under 0.8 * 1.15 = 0.92, so the limit of
  // 1 matters only if the reflectivities or the shade range are raised.
  result.reflectivity = std::min(1.0, materialReflectivity(result.material) * surfaceShade(best_id));
  return result;
}

// Goes through all static primitives instead of the grid, since the nearest surface may be many
// cells away. The result is positive inside a solid too, and infinity if there are no primitives.
double Scene::distanceToSurface(const Eigen::Vector3d& p) const {
  if (!grid_) return kInf;
  const Grid& g = *grid_;
  const int nboxes = static_cast<int>(boxes_.size());
  double best = kInf;
  for (int i = 0; i < static_cast<int>(g.prim_bounds.size()); ++i) {
    // Distance to the bounding box is a lower bound of the distance to the
    // surface inside it.
    if (g.prim_bounds[static_cast<std::size_t>(i)].exteriorDistance(p) >= best) continue;
    const double dist = i < nboxes ? boxSurfaceDistance(g.box_shapes[static_cast<std::size_t>(i)], p)
                                   : cylinderSurfaceDistance(cylinders_[static_cast<std::size_t>(i - nboxes)], p);
    best = std::min(best, dist);
  }
  return best;
}

// Counts only the objects present at t_s, shifted as in the ray caster; the two must agree on the
// time limits and the motion. Returns infinity when none is present.
double Scene::distanceToMovingObjects(const Eigen::Vector3d& p, double t_s) const {
  double best = kInf;
  for (const MovingObject& m : moving_) {
    if (t_s < m.t0_s || t_s > m.t1_s) continue;
    const Eigen::Vector3d shift = m.velocity_m_s * (t_s - m.t0_s);
    if (m.is_cylinder) {
      SceneCylinder c = m.cylinder;
      c.centre += shift.head<2>();
      c.z0_m += shift.z();
      c.z1_m += shift.z();
      best = std::min(best, cylinderSurfaceDistance(c, p));
    } else {
      SceneBox b = m.box;
      b.centre += shift;
      best = std::min(best, boxSurfaceDistance(shapeOf(b), p));
    }
  }
  return best;
}

std::vector<SurfacePoint> Scene::sampleSurfaces(double spacing_m, std::uint64_t seed, bool facing_route_only) const {
  std::vector<SurfacePoint> out;
  // Turns away zero, negative and NaN spacing, by which the sample counts below are divided.
  if (!(spacing_m > 0.0)) return out;
  // A face is seen only from the side its normal points to.
  std::vector<Eigen::Vector3d> viewpoints;
  for (const auto& w : route_) viewpoints.emplace_back(w.x(), w.y(), 1.5);
  auto facesRoute = [&](const Eigen::Vector3d& point_on_face, const Eigen::Vector3d& normal) {
    // Without a route there is nothing to judge by, so each face passes. One point per flat face
    // is enough, because the sign of the dot product is the same for all points of its plane.
    if (!facing_route_only || viewpoints.empty()) return true;
    for (const auto& v : viewpoints)
      if ((v - point_on_face).dot(normal) > 0.0) return true;
    return false;
  };
  detail::Random rnd(detail::mixSeed(seed, 11));
  auto addSample = [&](const Eigen::Vector3d& p, const Eigen::Vector3d& n, int id, Material m) {
    // The tolerance keeps samples of the ground's upper face at z = 0 when rounding puts them
    // slightly lower, while its sides and underside are dropped.
    if (p.z() < -1e-6) return;  // under the ground: never seen
    out.push_back({p.cast<float>(), n.cast<float>(), id, m});
  };
  for (int id = 0; id < static_cast<int>(boxes_.size()); ++id) {
    const SceneBox& b = boxes_[static_cast<std::size_t>(id)];
    const double c = std::cos(b.yaw_rad), s = std::sin(b.yaw_rad);
    auto toWorld = [&](const Eigen::Vector3d& l) {
      return Eigen::Vector3d(c * l.x() - s * l.y(), s * l.x() + c * l.y(), l.z());
    };
    for (int axis = 0; axis < 3; ++axis) {
      // The other two axes in cyclic order: axis 1 gives u = 2 and v = 0.
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      // Rounding up keeps the cells no wider than the spacing: a 1 m face at 0.3 m gets 4 columns
      // of 0.25 m. The lower limit gives a face without width one column.
      const int nu = std::max(1, static_cast<int>(std::ceil(2.0 * b.half_size[u] / spacing_m)));
      const int nv = std::max(1, static_cast<int>(std::ceil(2.0 * b.half_size[v] / spacing_m)));
      for (int sign = -1; sign <= 1; sign += 2) {
        Eigen::Vector3d nl = Eigen::Vector3d::Zero();
        nl[axis] = sign;
        const Eigen::Vector3d n = toWorld(nl);
        // A skipped face makes no random draws, so facing_route_only also changes the jitter of
        // the faces sampled after it.
        if (!facesRoute(b.centre + toWorld(nl * b.half_size[axis]), n)) continue;
        for (int i = 0; i < nu; ++i)
          for (int j = 0; j < nv; ++j) {
            Eigen::Vector3d l;
            l[axis] = sign * b.half_size[axis];
            // The jitter of 0.3 cell round the cell centre breaks up the regular pattern but
            // leaves each sample in its own cell, between 0.2 and 0.8 of its width. Neighbours in
            // a row stay at least 0.4 cell apart in u.
            l[u] = -b.half_size[u] + 2.0 * b.half_size[u] * (i + 0.5 + rnd.uniform(-0.3, 0.3)) / nu;
            l[v] = -b.half_size[v] + 2.0 * b.half_size[v] * (j + 0.5 + rnd.uniform(-0.3, 0.3)) / nv;
            addSample(b.centre + toWorld(l), n, id, b.material);
          }
      }
    }
  }
  const int nboxes = static_cast<int>(boxes_.size());
  for (int k = 0; k < static_cast<int>(cylinders_.size()); ++k) {
    const SceneCylinder& cy = cylinders_[static_cast<std::size_t>(k)];
    const int id = nboxes + k;
    // At least 8 directions, so that a post thinner than the spacing is still sampled all round.
    // The side is not filtered by the route, even with facing_route_only set.
    const int na = std::max(8, static_cast<int>(std::ceil(2.0 * M_PI * cy.radius_m / spacing_m)));
    const int nz = std::max(1, static_cast<int>(std::ceil((cy.z1_m - cy.z0_m) / spacing_m)));
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < nz; ++j) {
        const double a = 2.0 * M_PI * (i + 0.5 + rnd.uniform(-0.3, 0.3)) / na;
        const double z = cy.z0_m + (cy.z1_m - cy.z0_m) * (j + 0.5 + rnd.uniform(-0.3, 0.3)) / nz;
        const Eigen::Vector3d n(std::cos(a), std::sin(a), 0.0);
        addSample(Eigen::Vector3d(cy.centre.x() + cy.radius_m * n.x(), cy.centre.y() + cy.radius_m * n.y(), z), n, id,
                  cy.material);
      }
    // Caps: rings of points at the sampling spacing.
    const int nr = std::max(1, static_cast<int>(std::ceil(cy.radius_m / spacing_m)));
    for (int cap = 0; cap < 2; ++cap) {
      const double z = cap == 0 ? cy.z1_m : cy.z0_m;
      const Eigen::Vector3d n(0.0, 0.0, cap == 0 ? 1.0 : -1.0);
      // With the filter on, the lower cap of a post standing on z = 0 drops out: the viewpoints
      // are at z = 1.5, which gives a dot product of -1.5.
      if (!facesRoute(Eigen::Vector3d(cy.centre.x(), cy.centre.y(), z), n)) continue;
      for (int ri = 0; ri < nr; ++ri) {
        // Each ring lies in the middle of its band, and its point count follows its circumference,
        // which keeps the density even. Radius 0.25 at a spacing of 0.1 gives rings at about
        // 0.042, 0.125 and 0.208 with 3, 8 and 14 points.
        const double r = cy.radius_m * (ri + 0.5) / nr;
        const int nring = std::max(1, static_cast<int>(std::ceil(2.0 * M_PI * r / spacing_m)));
        for (int ai = 0; ai < nring; ++ai) {
          const double a = 2.0 * M_PI * (ai + rnd.uniform(0.0, 1.0)) / nring;
          addSample(Eigen::Vector3d(cy.centre.x() + r * std::cos(a), cy.centre.y() + r * std::sin(a), z), n, id,
                    cy.material);
        }
      }
    }
  }
  return out;
}

std::vector<std::string> Scene::presetNames() { return {"rooms", "street"}; }

std::vector<Eigen::Vector2d> Scene::routeFor(double desired_length_m) const {
  // Both ends are 0 in the rooms preset, so its fixed route comes back whatever length is asked
  // for.
  if (street_x1_ <= street_x0_) return route_;
  // Out along y = -2, a half-circle turn, back along y = +2.
  const double radius = 2.0;
  const double turns = 2.0 * M_PI * radius;
  const double full = street_x1_ - street_x0_;
  // Two straights and two half circles make up the loop. A length of 100 gives (100 - 12.57) / 2 =
  // 43.7 per straight. The loop is at least 40 m long, and a straight is at most as long as the
  // street, which must itself span 13.7 m or more for the clamp limits to be in order.
  const double straight = std::clamp(0.5 * (desired_length_m - turns), 0.5 * (40.0 - turns), full);
  const double xc = 0.5 * (street_x0_ + street_x1_);
  const double xa = xc - 0.5 * straight, xb = xc + 0.5 * straight;
  std::vector<Eigen::Vector2d> r;
  // Waypoints at most 10 m apart. A straight of 43.7 m gets 5 legs, and the finished loop has 2 *
  // 5 + 16 = 26 points.
  const int legs = std::max(2, static_cast<int>(std::ceil(straight / 10.0)));
  // Stops one step short of (xb, -radius), because the half circle begins with that point. The way
  // back starts at i = 1 for the same reason, as consecutive waypoints must not coincide.
  for (int i = 0; i < legs; ++i) r.emplace_back(xa + straight * i / legs, -radius);
  for (int i = 0; i <= 8; ++i) {
    const double a = -M_PI / 2 + M_PI * i / 8.0;
    r.emplace_back(xb + radius * std::cos(a), radius * std::sin(a));
  }
  for (int i = 1; i < legs; ++i) r.emplace_back(xb - straight * i / legs, radius);
  for (int i = 0; i <= 8; ++i) {
    const double a = M_PI / 2 + M_PI * i / 8.0;
    r.emplace_back(xa + radius * std::cos(a), radius * std::sin(a));
  }
  r.pop_back();  // the loop closes on the first point
  return r;
}

std::optional<Scene> Scene::create(const SceneOptions& options, std::string* error) {
  detail::Random rnd(detail::mixSeed(options.seed, 1));
  std::vector<SceneBox> boxes;
  std::vector<SceneCylinder> cylinders;
  std::vector<MovingObject> moving;
  std::vector<Eigen::Vector2d> route;
  bool indoor = false;
  double sx0 = 0, sx1 = 0;
  const double duration = std::max(options.duration_s, 1.0);

  if (options.preset == "rooms") {
    // Room A x 0..6, corridor x 6..12 (y 1.5..3.5), room B x 12..18; walls
    // on these centre lines, 0.2 m thick, 3 m high, under one ceiling slab.
    indoor = true;
    const double H = 3.0, T = 0.2;
    // Floor and ceiling end at the outer faces of the walls.
    boxes.push_back({Eigen::Vector3d(9.0, 2.5, -0.15), Eigen::Vector3d(9.1, 2.6, 0.15), 0.0, Material::Ground});
    boxes.push_back({Eigen::Vector3d(9.0, 2.5, H + 0.1), Eigen::Vector3d(9.1, 2.6, 0.1), 0.0, Material::Ceiling});
    boxes.push_back(wallX(0, 0, 5, H, T));
    boxes.push_back(wallY(0, 0, 6, H, T));
    boxes.push_back(wallY(5, 0, 6, H, T));
    // The two wall pieces at x = 6, and likewise at x = 12, leave a doorway. With the added half
    // thickness it is open from y = 1.6 to 3.4, and the route passes through it at y = 2.1 and
    // 2.9.
    boxes.push_back(wallX(6, 0, 1.5, H, T));
    boxes.push_back(wallX(6, 3.5, 5, H, T));
    boxes.push_back(wallY(1.5, 6, 12, H, T));
    boxes.push_back(wallY(3.5, 6, 12, H, T));
    boxes.push_back(wallX(18, 0, 5, H, T));
    boxes.push_back(wallY(0, 12, 18, H, T));
    boxes.push_back(wallY(5, 12, 18, H, T));
    boxes.push_back(wallX(12, 0, 1.5, H, T));
    boxes.push_back(wallX(12, 3.5, 5, H, T));
    // Furniture away from the route (y 1.1..3.9) and from the moving
    // objects' lanes (room A north, room B south).
    auto jitter = [&](double v, double j) { return v + rnd.uniform(-j, j); };
    // Scales a half size by 0.8 to 1.1. Where it is used for the height, box() still puts the base
    // on the floor.
    auto sz = [&](double v) { return v * rnd.uniform(0.8, 1.1); };
    boxes.push_back(box(jitter(1.5, 0.3), 0.45, sz(0.5), 0.3, sz(0.5), rnd.uniform(-0.05, 0.05), Material::Box));
    boxes.push_back(box(jitter(4.4, 0.3), 0.4, sz(0.6), 0.25, sz(0.4), rnd.uniform(-0.05, 0.05), Material::Box));
    boxes.push_back(box(jitter(13.6, 0.3), 4.55, sz(0.6), 0.3, sz(0.45), rnd.uniform(-0.05, 0.05), Material::Box));
    boxes.push_back(box(jitter(16.6, 0.2), 4.5, sz(0.5), 0.35, sz(0.9), rnd.uniform(-0.05, 0.05), Material::Box));
    boxes.push_back(box(17.6, jitter(2.5, 0.3), 0.2, sz(0.5), sz(0.5), 0.0, Material::Box));
    boxes.push_back(box(jitter(15.0, 0.3), jitter(2.5, 0.2), 0.2, 0.2, 0.5 * H, rnd.uniform(-0.4, 0.4), Material::Pillar));
    cylinders.push_back({Eigen::Vector2d(jitter(3.0, 0.3), jitter(2.5, 0.2)), 0.25, 0.0, H, Material::Pillar});
    route = {{1.2, 2.5}, {1.8, 1.3}, {3.0, 1.1}, {4.4, 1.4}, {5.2, 2.1}, {9.0, 2.1}, {12.8, 2.1}, {13.8, 1.3}, {15.0, 1.1}, {16.3, 1.5}, {16.9, 2.5}, {16.3, 3.6}, {15.0, 3.9}, {13.8, 3.7}, {12.8, 2.9}, {9.0, 2.9}, {5.2, 2.9}, {4.4, 3.6}, {3.0, 3.9}, {1.8, 3.7}};
    if (options.moving_objects) {
      MovingObject person;
      person.is_cylinder = true;
      person.cylinder = {Eigen::Vector2d(12.6, 0.6), 0.25, 0.0, 1.75, Material::Moving};
      person.velocity_m_s = Eigen::Vector3d(1.0, 0.0, 0.0);
      // Speed and time belong together: 1.0 m/s for 4.8 s leads from x = 12.6 to 17.4, and with
      // the radius of 0.25 this ends before the inner wall face at 17.9. The cart below likewise
      // stops at x = 5.3, with its front at 5.6 and the wall at 5.9.
      addCrossings(person, 4.8, duration, rnd, &moving);
      MovingObject cart;
      cart.is_cylinder = false;
      cart.box = box(0.9, 4.55, 0.3, 0.3, 0.5, 0.0, Material::Moving);
      cart.velocity_m_s = Eigen::Vector3d(0.8, 0.0, 0.0);
      addCrossings(cart, 5.5, duration, rnd, &moving);
    }
  } else if (options.preset == "street") {
    // A street along x between building fronts at y = +-9, with lamp posts,
    // tree trunks, parked cars and small boxes on its sides, closed at both
    // ends by a wall.
    sx0 = 10.0;
    sx1 = 140.0;
    // The ground reaches under the building fronts and past the end walls.
    boxes.push_back({Eigen::Vector3d(75.0, 0.0, -0.15), Eigen::Vector3d(98.0, 13.0, 0.15), 0.0, Material::Ground});
    for (int side = -1; side <= 1; side += 2) {
      double x = -20.0;
      while (x < 170.0) {
        // The last building is cut to end at x = 170, and a remainder of 2 m or less stays empty.
        // The half depth of 4 puts the fronts between 8.5 and 9.5 m from the centre line,
        // depending on the setback.
        const double w = std::min(rnd.uniform(12.0, 30.0), 170.0 - x);
        const double h = rnd.uniform(6.0, 18.0);
        const double setback = rnd.uniform(-0.5, 0.5);
        if (w > 2.0)
          boxes.push_back(box(x + 0.5 * w, side * (9.0 + 4.0 + setback), 0.5 * w, 4.0, 0.5 * h, 0.0, Material::Wall));
        x += w + (rnd.uniform() < 0.4 ? rnd.uniform(1.5, 4.0) : 0.0);
      }
      for (double px = 0.0; px < 150.0; px += 20.0)
        cylinders.push_back({Eigen::Vector2d(px + rnd.uniform(-2.0, 2.0), side * 7.6), 0.12, 0.0, 6.0, Material::Pillar});
      for (double tx = 4.0; tx < 146.0; tx += rnd.uniform(8.0, 14.0))
        cylinders.push_back({Eigen::Vector2d(tx, side * 5.5), rnd.uniform(0.12, 0.3), 0.0, rnd.uniform(3.0, 5.0),
                             Material::Trunk});
      // At y = +-4 with a half width of 0.9 and little yaw, the cars stay about 3 m from the
      // centre line, clear of the route along y = +-2.
      for (double cx = 5.0; cx < 145.0; cx += rnd.uniform(8.0, 25.0))
        if (rnd.uniform() < 0.7)
          boxes.push_back(box(cx, side * 4.0, 2.2, 0.9, 0.75, rnd.uniform(-0.05, 0.05), Material::Box));
      for (int k = 0; k < 4; ++k)
        boxes.push_back(box(rnd.uniform(10.0, 140.0), side * 8.3, 0.4, 0.4, 0.6, 0.0, Material::Box));
    }
    boxes.push_back(box(-22.0, 0.0, 0.3, 9.0, 4.0, 0.0, Material::Wall));
    boxes.push_back(box(172.0, 0.0, 0.3, 9.0, 4.0, 0.0, Material::Wall));
    if (options.moving_objects) {
      MovingObject person;
      person.is_cylinder = true;
      // The lane at y = 6.5 runs between the trunks, which reach 5.8 at most, and the lamp posts,
      // which begin at 7.48. The cart uses the same gap on the other side, from -6.1 to -7.1.
      person.cylinder = {Eigen::Vector2d(40.0, 6.5), 0.25, 0.0, 1.75, Material::Moving};
      person.velocity_m_s = Eigen::Vector3d(1.3, 0.0, 0.0);
      addCrossings(person, 40.0, duration, rnd, &moving);
      MovingObject cart;
      cart.is_cylinder = false;
      cart.box = box(20.0, -6.6, 1.0, 0.5, 0.7, 0.0, Material::Moving);
      cart.velocity_m_s = Eigen::Vector3d(3.0, 0.0, 0.0);
      addCrossings(cart, 35.0, duration, rnd, &moving);
    }
  } else {
    // The message is optional: callers may pass a null pointer. On success *error is left alone.
    if (error) *error = "unknown scene preset \"" + options.preset + "\"";
    return std::nullopt;
  }

  Scene scene(std::move(boxes), std::move(cylinders), std::move(moving), std::move(route));
  scene.indoor_ = indoor;
  scene.preset_ = options.preset;
  scene.street_x0_ = sx0;
  scene.street_x1_ = sx1;
  // The street preset leaves the route empty, and routeFor reads the street ends, so they must be
  // set before this call. For the 130 m street it gives straights of 58.7 m, from about x = 45.6
  // to 104.4.
  if (scene.route_.empty()) scene.route_ = scene.routeFor(sx1 - sx0);
  return scene;
}

}  // namespace ql::survey
