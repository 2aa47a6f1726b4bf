// The equality rule between the editor's record and the stored one: each
// case changes one thing on one side of two otherwise equal records.
#include <gtest/gtest.h>

#include <functional>

#include "deskpanels/CoordinateSystemParam.h"

namespace {

using namespace KT::Widgets;

// Runs CoordinateSystemParam::isSame over a table of small changes to two records that start out
// equal. sample() builds both, a case's lambda alters one or both, and the verdict is compared
// with the expected one. The sample has its seven parameters, plane correction and height fit
// enabled and some values marked, so that single changes have an effect. The rule is not
// symmetric: which record's marks count depends on the part.
CoordinateSystemParam sample() {
  CoordinateSystemParam r;
  r.name = QStringLiteral("site");
  r.projection.selectProjection(QStringLiteral("Gauss-Kruger"));
  r.projection.centralMeridian = 117.0;
  r.sevenParams = {1.0, 2.0, 3.0, 0.5, 0.25, 0.125, 4.5, 0.0, 0.0, 0.0, true};
  // The flags at the end mark the north origin, leave the east origin unmarked and enable the
  // correction. The origin cases below depend on this mix.
  r.fourParams = {1, 10.0, 20.0, 0.75, 2.5, 3000.0, 4000.0, true, false, true};
  r.heightFit.enabled = true;
  r.heightFit.fitType = 3;
  r.heightFit.A = 1.0;
  r.heightFit.present[HeightFitStruct::CoefA] = true;
  r.planeGrid.nGridFile = QStringLiteral("n.ngrd");
  r.planeGrid.eGridFile = QStringLiteral("e.ngrd");
  // Two-file mode, in which the north and east files count and the single file does not. The
  // grid's enable flag is left alone.
  r.planeGrid.gridType = 1;
  return r;
}

struct SameCase {
  const char* what;
  std::function<void(CoordinateSystemParam& first, CoordinateSystemParam& stored)> change;
  bool same;
};

TEST(CoordinateSystemParamSame, EachPartDecidesAsItsRuleSays) {
  using R = CoordinateSystemParam;
  // In the lambdas a is the first record and s the stored one. Ellipsoid and projection numbers
  // have a tolerance: 0.00005 apart is equal, 0.0002 is not. The seven parameters and the plane
  // correction have no such margin, and 1e-9 or even 1e-12 makes them differ.
  const SameCase cases[] = {
      {"unchanged", [](R&, R&) {}, true},
      // ellipsoid
      {"axis 0.00005 apart", [](R& a, R&) { a.ellipsoid.equatorRadius += 0.00005; }, true},
      {"axis 0.0002 apart", [](R& a, R&) { a.ellipsoid.equatorRadius += 0.0002; }, false},
      {"flattening 0.0002 apart", [](R& a, R&) { a.ellipsoid.reciprocalFlattening += 0.0002; }, false},
      {"ellipsoid name", [](R& a, R&) { a.ellipsoid.name = QStringLiteral("WGS 84"); }, false},
      {"coordinate axis", [](R& a, R&) { a.ellipsoid.coordinateAxis = 1; }, false},
      // projection
      {"display name", [](R& a, R&) { a.projection.displayName = QStringLiteral("UTM"); }, false},
      {"present value 0.00005 apart", [](R& a, R&) { a.projection.centralMeridian += 0.00005; }, true},
      {"present value 0.0002 apart", [](R& a, R&) { a.projection.centralMeridian += 0.0002; }, false},
      {"value absent from the stored record",
       [](R& a, R& s) {
         // For projection values the stored record's mark decides. With it off, 3 against 117 is
         // ignored, although the first record still marks the value.
         s.projection.present[ProjectionStruct::CentralMeridian] = false;
         a.projection.centralMeridian = 3.0;
       },
       true},
      {"value present only in the stored record",
       [](R& a, R& s) {
         // The reverse: the stored mark alone is enough to make the value count.
         a.projection.present[ProjectionStruct::FalseEasting] = false;
         s.projection.present[ProjectionStruct::FalseEasting] = true;
         a.projection.falseEasting = 1.0;
       },
       false},
      {"hemisphere present and different",
       [](R& a, R& s) {
         s.projection.present[ProjectionStruct::Hemisphere] = true;
         a.projection.hemisphere = 1;
       },
       false},
      // seven parameters
      {"enabled seven values 1e-9 apart", [](R& a, R&) { a.sevenParams.deltaGamma += 1e-9; }, false},
      {"disabled seven values ignored",
       [](R& a, R& s) {
         // Cleared on both sides, because unequal flags alone make the records differ. Then 99
         // against 1 no longer matters.
         a.sevenParams.enabled = s.sevenParams.enabled = false;
         a.sevenParams.deltaX = 99.0;
       },
       true},
      {"seven enable flags", [](R& a, R&) { a.sevenParams.enabled = false; }, false},
      // plane correction
      {"rotation differs", [](R& a, R&) { a.fourParams.rotationAngle += 1e-12; }, false},
      {"mode differs", [](R& a, R&) { a.fourParams.fourParamsMode = 0; }, false},
      {"origin marked by the first record", [](R& a, R&) { a.fourParams.northOrigin = 1.0; }, false},
      {"origin unmarked in the first record", [](R&, R& s) { s.fourParams.eastOrigin = 1.0; }, true},
      {"origin marked only by the stored record",
       [](R&, R& s) {
         // Plane origins go by the first record's mark, unlike projection values. It is off for
         // the east origin, so 4000 against 1 still counts as equal.
         s.fourParams.eastOriginPresent = true;
         s.fourParams.eastOrigin = 1.0;
       },
       true},
      {"disabled plane correction ignored",
       [](R& a, R& s) {
         // Both flags are off, so scale 5 against 2.5 is ignored.
         a.fourParams.enabled = s.fourParams.enabled = false;
         a.fourParams.scale = 5.0;
       },
       true},
      // elevation fitting
      {"marked coefficient differs", [](R& a, R&) { a.heightFit.A = 2.0; }, false},
      {"coefficient unmarked in the first record",
       [](R& a, R& s) {
         // Fit coefficients also follow the first record's mark, so 1 against 2 is ignored once it
         // is off.
         a.heightFit.present[HeightFitStruct::CoefA] = false;
         s.heightFit.A = 2.0;
       },
       true},
      {"fit type", [](R& a, R&) { a.heightFit.fitType = 4; }, false},
      // grids
      {"disabled plane grid files still count", [](R& a, R&) { a.planeGrid.nGridFile = QStringLiteral("x.ngrd"); }, false},
      {"single file ignored with two files", [](R& a, R&) { a.planeGrid.gridFile = QStringLiteral("x.ngrd"); }, true},
      {"single file counts with grid type 0",
       [](R& a, R& s) {
         // Type 0 on both sides, since a differing type would decide the case by itself. The
         // single file now counts.
         a.planeGrid.gridType = s.planeGrid.gridType = 0;
         a.planeGrid.gridFile = QStringLiteral("x.ngrd");
       },
       false},
      {"grid type", [](R& a, R&) { a.planeGrid.gridType = 0; }, false},
      {"disabled elevation grid file ignored", [](R& a, R&) { a.heightGrid.gridFile = QStringLiteral("x.ngrd"); }, true},
      {"enabled elevation grid file counts",
       [](R& a, R& s) {
         // The elevation grid's file counts only when enabled, while plane grid and geoid files
         // count even when disabled.
         a.heightGrid.enabled = s.heightGrid.enabled = true;
         a.heightGrid.gridFile = QStringLiteral("x.ngrd");
       },
       false},
      {"disabled geoid file still counts", [](R& a, R&) { a.geoid.gridFile = QStringLiteral("x.ngrd"); }, false},
      {"geoid enable flags", [](R& a, R&) { a.geoid.enabled = true; }, false},
      // no part in the rule
      {"names, continents, regions and the reserved flag",
       [](R& a, R&) {
         // Several fields change together, as none of them may affect the result.
         a.name = QStringLiteral("other");
         a.planeGrid.continent = a.heightGrid.continent = a.geoid.continent = QStringLiteral("Asia");
         a.planeGrid.region = a.heightGrid.region = a.geoid.region = QStringLiteral("China");
         a.reserved = true;
       },
       true},
  };
  for (const SameCase& c : cases) {
    // Both records are built anew for each case, so no change carries over to the next.
    CoordinateSystemParam first = sample();
    CoordinateSystemParam stored = sample();
    c.change(first, stored);
    // The argument order matters, because the two records' marks are not treated alike.
    EXPECT_EQ(CoordinateSystemParam::isSame(first, stored), c.same) << c.what;
  }
}

}  // namespace
