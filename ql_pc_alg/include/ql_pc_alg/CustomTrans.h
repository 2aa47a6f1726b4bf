// Survey coordinate conversions between geodetic coordinates (longitude,
// latitude in degrees, ellipsoidal height in m), earth-centred Cartesian
// coordinates, a second datum through a seven-parameter similarity
// transformation, and Gauss-Krueger and UTM plane coordinates.
//
// An object holds the seven datum parameters and two ellipsoids: the
// compound conversions take a point on the origin ellipsoid and return one
// on the result ellipsoid. The building blocks take the ellipsoid values as
// arguments and may be used alone.
//
// Angles: degrees become radians as value / 180 * pi and radians become
// degrees as value * 180 / pi, except in the inverse Gauss projection, which
// uses 0.0174532925199433 rad per degree. Rotations are given in seconds of
// arc (value / 3600 / 180 * pi) and the scale in parts per million
// (ppm / 1 000 000). The rotation signs are those of the coordinate-frame
// convention, and the scale multiplies only the coordinates, not the
// rotation terms.
//
// The projections are the power series of the USGS map-projection manual
// (forward and inverse transverse Mercator); they accept the semi-minor axis
// b and work from a and f alone. A central meridian of exactly -9999 asks
// the projection to derive it: the forward Gauss projection from the
// longitude (6 * trunc(trunc(lon) / 6) + 3, so 117.9 gives 117 and 120 gives
// 123), the inverse from the zone number in the easting's millions
// (6 * zone - 3). The forward projections add no zone number: pass
// FE = zone * 1 000 000 + 500 000 for the eastings the inverse expects.
//
// Where the plain formulas fail, the conversions stay finite in time and
// honest in value:
// - spatial2geodetic stops its latitude iteration after 50 rounds; the
//   earth's centre and non-finite input give NaN, never a hang;
// - within 10 degrees of the equator the height is rho / cos(lat) - N, as
//   Z / sin(lat) - N (1 - e^2) has no value on the equator and magnifies the
//   latitude's last-round error near it;
// - a compound conversion whose origin or result system is no row of the
//   ellipsoid table (outside 0 to 7) returns a point of NaNs.
//
// Conversions do not change the object: any number of threads may convert
// at once, as long as nobody calls setParameters or assigns meanwhile.
#pragma once

#include "ql_pc_alg/coord.h"
#include "ql_pc_alg_export.h"

class QL_PC_ALG_EXPORT CustomTrans {
 public:
  // Translation in m, rotations in seconds of arc, scale in ppm.
  CustomTrans(double dx, double dy, double dz, double rx, double ry, double rz, double ppm,
              coord::GEODETIC_COORD_SYSTEM originCoordSystem, coord::GEODETIC_COORD_SYSTEM resultCoordSystem);
  CustomTrans(const CustomTrans&) = default;
  CustomTrans& operator=(const CustomTrans&) = default;
  ~CustomTrans() = default;

  // Replaces the seven datum parameters (units as for the constructor); the
  // two coordinate systems stay.
  void setParameters(double dx, double dy, double dz, double rx, double ry, double rz, double ppm);

  coord::GEODETIC_COORD_SYSTEM getOriginCoordSystem() const;
  coord::GEODETIC_COORD_SYSTEM getResultCoordSystem() const;

  double toDegrees(double radians) const;
  double toRadians(double degrees) const;

  // The seven-parameter transformation of an earth-centred point.
  coord::Point sevenparameters(coord::Point p) const;

  coord::Point geodetic2spatial(coord::Point p, double a, double b) const;
  coord::Point spatial2geodetic(coord::Point p, double a, double f) const;

  // Gauss-Krueger: L0 in degrees or -9999, B0 in degrees.
  coord::Point gaussPrj_geodetic2plane(coord::Point p, double a, double b, double f, double L0, double B0, double FE,
                                       double FN, double k0) const;
  // UTM: the zone is floor(zoneLongitude / 6) + 31, its meridian 6 * zone - 183.
  coord::Point UTMPrj_geodetic2plane(coord::Point p, double a, double b, double f, double zoneLongitude, double B0,
                                     double FE, double FN, double k0) const;
  // Eastings carry the six-degree zone number in their millions; no false
  // northing, scale factor 1, latitude of origin 0.
  coord::Point gaussInversePrj_plane2geodetic(coord::Point p, double a, double f, double L0) const;

  // Geodetic on the origin system -> earth-centred -> seven parameters ->
  // geodetic on the result system -> Gauss plane.
  coord::Point geodetic2plane(coord::Point p, double L0, double B0, double FE, double FN, double k0) const;
  coord::Point geodetic2plane(coord::Point p, double originA, double originB, double resultA, double resultB,
                              double resultF, double L0, double B0, double FE, double FN, double k0) const;
  // The same chain ending in the UTM projection.
  coord::Point geodetic2planeUTM(coord::Point p, double zoneLongitude, double B0, double FE, double FN,
                                 double k0) const;
  // Gauss plane on the origin system -> geodetic -> earth-centred -> seven
  // parameters -> geodetic on the result system.
  coord::Point plane2geodetic(coord::Point p, double L0) const;
  coord::Point plane2geodetic(coord::Point p, double originA, double originB, double originF, double resultA,
                              double resultF, double L0) const;

 private:
  double dx, dy, dz;  // m
  double rx, ry, rz;  // rad
  double scale;       // ppm / 1 000 000
  coord::GEODETIC_COORD_SYSTEM originCoordSystem;
  coord::GEODETIC_COORD_SYSTEM resultCoordSystem;
};
