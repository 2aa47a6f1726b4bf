/*
 * Converts survey points between longitude and latitude, earth-centred X, Y, Z and projected plane
 * coordinates, moving them from an origin ellipsoid to a result ellipsoid. A full conversion runs
 * as a chain: a plane point is first unprojected, a geodetic point becomes earth-centred on the
 * origin ellipsoid, the seven-parameter shift is applied there, and the result is turned back into
 * latitude and longitude on the result ellipsoid and, if asked, projected. The shift parameters
 * and the two ellipsoid choices are the shared state; the conversions only read them. An ellipsoid
 * value without a table row yields a point of three NaNs instead of an exception.
 */
#include "ql_pc_alg/CustomTrans.h"

#include <cmath>
#include <limits>

#include "EllipsoidTable.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Radians per degree of the inverse Gauss projection (a rounded pi / 180).
constexpr double kInverseRadPerDeg = 0.0174532925199433;
// Asks a projection to derive its central meridian.
constexpr double kDeriveMeridian = -9999;
// On the ground this is about 0.6 mm, since 1e-10 rad times a radius of 6.4 million metres is
// 0.00064 m.
constexpr double kLatitudeTolerance_rad = 1e-10;
// The latitude iteration converges in a handful of rounds wherever it can;
// this only stops input on which it cannot (the earth's centre, NaN).
constexpr int kLatitudeRounds = 50;
// Below this latitude the height comes from the distance to the axis.
constexpr double kLowLatitude_rad = 10.0 / 180 * kPi;

double radians(double degrees) { return degrees / 180 * kPi; }
double degrees(double radians) { return radians * 180 / kPi; }
// One arc-second is about 4.848e-6 rad.
double secondsToRadians(double arcsec) { return arcsec / 3600 / 180 * kPi; }

coord::Point nanPoint() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {nan, nan, nan};
}

// Meridian arc from the equator, the series of both forward projections.
double meridianArc(double a, double e2, double phi) {
  const double e4 = e2 * e2;
  const double e6 = e4 * e2;
  // The sine terms vanish at the equator and at the pole, so a quarter meridian is a * m0 * pi /
  // 2, about 10,002 km on WGS84.
  const double m0 = 1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256;
  const double m2 = 3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024;
  const double m4 = 15 * e4 / 256 + 45 * e6 / 1024;
  const double m6 = 35 * e6 / 3072;
  return a * (m0 * phi - m2 * std::sin(2 * phi) + m4 * std::sin(4 * phi) - m6 * std::sin(6 * phi));
}

// The forward transverse Mercator series about the meridian L0 (degrees).
coord::Point transverseMercator(coord::Point p, double a, double f, double L0, double B0, double FE, double FN,
                                double k0) {
  const double e2 = 2 * f - f * f;
  // The second eccentricity squared; like e2 it follows from the flattening alone, so the
  // semi-minor axis is not needed here.
  const double ep2 = e2 / (1 - e2);
  const double phi = radians(p.y);
  const double phi0 = radians(B0);
  const double s = std::sin(phi);
  const double c = std::cos(phi);
  const double n = a / std::sqrt(1 - e2 * s * s);
  const double t = std::tan(phi) * std::tan(phi);
  const double cc = ep2 * c * c;
  // The series runs in powers of this longitude difference, scaled by the cosine of the latitude.
  // Terms above the sixth power are dropped, so accuracy falls as a point moves away from the
  // meridian L0. On the meridian A is 0 and the easting is exactly FE.
  const double A = (radians(p.x) - radians(L0)) * c;
  const double A2 = A * A;
  const double A3 = A2 * A;
  const double A4 = A2 * A2;
  const double A5 = A4 * A;
  const double A6 = A4 * A2;
  const double easting = k0 * n * (A + (1 - t + cc) * A3 / 6 + (5 - 18 * t + t * t + 72 * cc - 58 * ep2) * A5 / 120) + FE;
  // Subtracting the arc up to B0 makes that latitude the northing origin: a point at latitude B0
  // on the meridian gets exactly FN.
  const double northing =
      k0 * (meridianArc(a, e2, phi) - meridianArc(a, e2, phi0) +
            n * std::tan(phi) *
                (A2 / 2 + (5 - t + 9 * cc + 4 * cc * cc) * A4 / 24 + (61 - 58 * t + t * t + 600 * cc - 330 * ep2) * A6 / 720)) +
      FN;
  return {easting, northing, p.z};
}

using ql_pc_alg_detail::Ellipsoid;
using ql_pc_alg_detail::ellipsoidOf;

}  // namespace

// Angles and scale are handed on in arc-seconds and parts per million, because setParameters does
// the unit conversion; converting them here as well would apply it twice.
CustomTrans::CustomTrans(double dx, double dy, double dz, double rx, double ry, double rz, double ppm,
                         coord::GEODETIC_COORD_SYSTEM originCoordSystem,
                         coord::GEODETIC_COORD_SYSTEM resultCoordSystem)
    : originCoordSystem(originCoordSystem), resultCoordSystem(resultCoordSystem) {
  setParameters(dx, dy, dz, rx, ry, rz, ppm);
}

// Replaces all seven parameters together and leaves the ellipsoids alone. The members hold metres,
// radians and a plain ratio, which is what sevenparameters expects.
void CustomTrans::setParameters(double dx_m, double dy_m, double dz_m, double rx_arcsec, double ry_arcsec,
                                double rz_arcsec, double ppm) {
  dx = dx_m;
  dy = dy_m;
  dz = dz_m;
  rx = secondsToRadians(rx_arcsec);
  ry = secondsToRadians(ry_arcsec);
  rz = secondsToRadians(rz_arcsec);
  // Holds only the deviation from 1: 5 ppm becomes 0.000005, which moves a coordinate of 6,000,000
  // m by 30 m.
  scale = ppm / 1000000;
}

coord::GEODETIC_COORD_SYSTEM CustomTrans::getOriginCoordSystem() const { return originCoordSystem; }

coord::GEODETIC_COORD_SYSTEM CustomTrans::getResultCoordSystem() const { return resultCoordSystem; }

double CustomTrans::toDegrees(double value) const { return degrees(value); }

double CustomTrans::toRadians(double value) const { return radians(value); }

// Applies shift, rotation and scale with a linearised rotation matrix: sines are replaced by the
// angles and their products dropped, which holds only for small angles such as arc-seconds. The
// signs follow the coordinate-frame convention, so rotations published for the position-vector
// convention must be negated first. With rz of 1 arc-second, a Y of 5,000,000 m adds about 24.2 m
// to X.
coord::Point CustomTrans::sevenparameters(coord::Point p) const {
  const double k = 1 + scale;
  return {dx + k * p.x + rz * p.y - ry * p.z,  //
          dy - rz * p.x + k * p.y + rx * p.z,  //
          dz + ry * p.x - rx * p.y + k * p.z};
}

coord::Point CustomTrans::geodetic2spatial(coord::Point p, double a, double b) const {
  // The eccentricity comes from the two axes here but from the flattening in spatial2geodetic, so
  // a, b and f passed for one ellipsoid must agree.
  const double e2 = (a * a - b * b) / (a * a);
  const double phi = toRadians(p.y);
  const double lambda = toRadians(p.x);
  const double s = std::sin(phi);
  const double n = a / std::sqrt(1 - e2 * s * s);
  return {(n + p.z) * std::cos(phi) * std::cos(lambda),  //
          (n + p.z) * std::cos(phi) * std::sin(lambda),  //
          (n * (1 - e2) + p.z) * s};
}

// Longitude and distance to the axis have closed forms; the latitude is found by iteration,
// because the radius of curvature it needs depends on the latitude itself. The height is computed
// last, from the settled latitude.
coord::Point CustomTrans::spatial2geodetic(coord::Point p, double a, double f) const {
  // An infinite coordinate has no place on the ellipsoid (an infinite X
  // alone would settle on latitude 0 with an infinite height).
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return nanPoint();
  const double e2 = 2 * f - f * f;
  // atan2 keeps the quadrant, giving longitudes from -180 to 180 degrees. On the axis, where X and
  // Y are 0, the longitude comes out as a multiple of 180 degrees and carries no meaning.
  const double lambda = std::atan2(p.y, p.x);
  const double rho = std::sqrt(p.x * p.x + p.y * p.y);
  auto radius = [&](double phi) {
    const double s = std::sin(phi);
    return a / std::sqrt(1 - e2 * s * s);
  };
  // The result is the last latitude whose successor moved less than the
  // tolerance. Input on which the rounds cannot settle (the earth's centre,
  // where Z / rho is 0 / 0) ends after the bound with the latest value, NaN.
  double phi = std::atan(p.z / rho);
  // n must always belong to the current phi, as the height formula uses the pair; the loop
  // therefore updates both together.
  double n = radius(phi);
  for (int round = 0; round < kLatitudeRounds; ++round) {
    // Near the surface each round shrinks the error by at least a factor of about e2, roughly
    // 0.0067. At a pole rho is 0, the quotient is infinite and atan gives 90 degrees at once, so
    // the first round already settles.
    const double next = std::atan((p.z + n * e2 * std::sin(phi)) / rho);
    if (std::fabs(next - phi) < kLatitudeTolerance_rad) break;
    phi = next;
    n = radius(phi);
  }
  // Z / sin(phi) - N (1 - e^2) divides by sin(phi): no value on the equator,
  // and near it the latitude's last-round error grows by 1 / sin(phi). The
  // distance to the axis gives the height there at every latitude below
  // 10 degrees to a tenth of a millimetre.
  const double h = std::fabs(phi) < kLowLatitude_rad ? rho / std::cos(phi) - n : p.z / std::sin(phi) - n * (1 - e2);
  return {toDegrees(lambda), toDegrees(phi), h};
}

// A derived meridian is the centre of the six-degree zone: longitude 116.4 gives trunc(116 / 6) =
// 19 and 6 * 19 + 3 = 117.
coord::Point CustomTrans::gaussPrj_geodetic2plane(coord::Point p, double a, double /*b*/, double f, double L0,
                                                  double B0, double FE, double FN, double k0) const {
  // Both operations of the six-degree meridian rule truncate toward zero.
  if (L0 == kDeriveMeridian) L0 = 6 * std::trunc(std::trunc(p.x) / 6) + 3;
  return transverseMercator(p, a, f, L0, B0, FE, FN, k0);
}

// The zone follows from zoneLongitude and not from the point, so neighbouring points can be kept
// in one zone. Longitude 117 gives zone 50 and meridian 117; floor makes western longitudes work
// too, -75 giving zone 18 and meridian -75.
coord::Point CustomTrans::UTMPrj_geodetic2plane(coord::Point p, double a, double /*b*/, double f,
                                                double zoneLongitude, double B0, double FE, double FN,
                                                double k0) const {
  const double zone = std::floor(zoneLongitude / 6) + 31;
  return transverseMercator(p, a, f, 6 * zone - 183, B0, FE, FN, k0);
}

// Expects the easting to carry its zone number in the millions, whether or not L0 is given. It
// undoes the forward Gauss projection when that ran with FE = zone * 1000000 + 500000, B0 and FN
// of 0 and k0 of 1.
coord::Point CustomTrans::gaussInversePrj_plane2geodetic(coord::Point p, double a, double f, double L0) const {
  double zone;
  if (L0 == kDeriveMeridian) {
    // An easting of 20,400,000 m gives zone 20 and meridian 6 * 20 - 3 = 117.
    zone = std::trunc(p.x / 1000000);
    L0 = 6 * zone - 3;
  } else {
    zone = std::trunc((L0 + 3) / 6);
  }
  const double e2 = 2 * f - f * f;
  const double e4 = e2 * e2;
  const double e6 = e4 * e2;
  const double ep2 = e2 / (1 - e2);
  const double root = std::sqrt(1 - e2);
  const double e1 = (1 - root) / (1 + root);
  const double e1_2 = e1 * e1;
  const double e1_3 = e1_2 * e1;
  const double e1_4 = e1_2 * e1_2;
  const double m0 = 1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256;
  const double mu = p.y / (a * m0);
  // The footpoint latitude, whose meridian arc equals the northing. The series in e1 inverts
  // meridianArc without iterating.
  const double phi1 = mu + (3 * e1 / 2 - 27 * e1_3 / 32) * std::sin(2 * mu) +
                      (21 * e1_2 / 16 - 55 * e1_4 / 32) * std::sin(4 * mu) + (151 * e1_3 / 96) * std::sin(6 * mu) +
                      (1097 * e1_4 / 512) * std::sin(8 * mu);
  const double s1 = std::sin(phi1);
  const double c1 = std::cos(phi1);
  const double C1 = ep2 * c1 * c1;
  const double T1 = std::tan(phi1) * std::tan(phi1);
  const double w = 1 - e2 * s1 * s1;
  const double N1 = a / std::sqrt(w);
  const double R1 = a * (1 - e2) / std::pow(w, 1.5);
  // Zone 20 has its meridian at 20,500,000 m, so an easting of 20,400,000 m lies 100,000 m west of
  // it and D is negative.
  const double D = (p.x - (zone * 1000000 + 500000)) / N1;
  const double D2 = D * D;
  const double D3 = D2 * D;
  const double D4 = D2 * D2;
  const double D5 = D4 * D;
  const double D6 = D4 * D2;
  const double lon =
      ((D - (1 + 2 * T1 + C1) * D3 / 6 + (5 - 2 * C1 + 28 * T1 - 3 * C1 * C1 + 8 * ep2 + 24 * T1 * T1) * D5 / 120) / c1 +
       L0 * kInverseRadPerDeg) /
      kInverseRadPerDeg;
  const double lat = (phi1 - (N1 * std::tan(phi1) / R1) *
                                 (D2 / 2 - (5 + 3 * T1 + 10 * C1 - 4 * C1 * C1 - 9 * ep2) * D4 / 24 +
                                  (61 + 90 * T1 + 298 * C1 + 45 * T1 * T1 - 252 * ep2 - 3 * C1 * C1) * D6 / 720)) /
                     kInverseRadPerDeg;
  return {lon, lat, p.z};
}

coord::Point CustomTrans::geodetic2plane(coord::Point p, double L0, double B0, double FE, double FN, double k0) const {
  const Ellipsoid* o = ellipsoidOf(originCoordSystem);
  const Ellipsoid* r = ellipsoidOf(resultCoordSystem);
  if (!o || !r) return nanPoint();
  return geodetic2plane(p, o->a, o->b, r->a, r->b, r->f, L0, B0, FE, FN, k0);
}

// Takes the ellipsoids from the arguments and ignores the stored choices, but the stored seven
// parameters still apply.
coord::Point CustomTrans::geodetic2plane(coord::Point p, double originA, double originB, double resultA,
                                         double resultB, double resultF, double L0, double B0, double FE, double FN,
                                         double k0) const {
  // The shift is defined on earth-centred coordinates, hence the detour. Even with all seven
  // parameters at 0 the latitude and height change when the two ellipsoids differ.
  const coord::Point g = spatial2geodetic(sevenparameters(geodetic2spatial(p, originA, originB)), resultA, resultF);
  return gaussPrj_geodetic2plane(g, resultA, resultB, resultF, L0, B0, FE, FN, k0);
}

coord::Point CustomTrans::geodetic2planeUTM(coord::Point p, double zoneLongitude, double B0, double FE, double FN,
                                            double k0) const {
  const Ellipsoid* o = ellipsoidOf(originCoordSystem);
  const Ellipsoid* r = ellipsoidOf(resultCoordSystem);
  if (!o || !r) return nanPoint();
  const coord::Point g = spatial2geodetic(sevenparameters(geodetic2spatial(p, o->a, o->b)), r->a, r->f);
  return UTMPrj_geodetic2plane(g, r->a, r->b, r->f, zoneLongitude, B0, FE, FN, k0);
}

// The plane point lies on the origin ellipsoid here, and the shift still runs from origin to
// result. Undoing geodetic2plane therefore takes an object with the ellipsoids exchanged and
// parameters for the opposite direction.
coord::Point CustomTrans::plane2geodetic(coord::Point p, double L0) const {
  const Ellipsoid* o = ellipsoidOf(originCoordSystem);
  const Ellipsoid* r = ellipsoidOf(resultCoordSystem);
  if (!o || !r) return nanPoint();
  return plane2geodetic(p, o->a, o->b, o->f, r->a, r->f, L0);
}

coord::Point CustomTrans::plane2geodetic(coord::Point p, double originA, double originB, double originF,
                                         double resultA, double resultF, double L0) const {
  const coord::Point g0 = gaussInversePrj_plane2geodetic(p, originA, originF, L0);
  return spatial2geodetic(sevenparameters(geodetic2spatial(g0, originA, originB)), resultA, resultF);
}
