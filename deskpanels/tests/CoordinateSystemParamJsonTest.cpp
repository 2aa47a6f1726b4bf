// The record's parameter object, compared by python's json (sort_keys) with
// the object the conversion service expects. Each case names only what it
// adds to or changes in the default object; "null" in a case removes a key.
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "deskpanels/CoordinateSystemParam.h"
#include "ql_test/PythonOracle.h"

namespace {

using namespace KT::Widgets;

// Checks the JSON that CoordinateSystemParam::toJson writes, and separately the record's defaults
// and assignment. For each case a record is built, then its name, its JSON and the patch go as
// three lines into cases.txt. One Python run lays each patch over a fixed default object and
// compares the result with the written JSON. The cases run together, so the script's printed
// output tells which of them differ.
struct JsonCase {
  const char* name;
  std::function<void(CoordinateSystemParam&)> build;
  const char* patch;  // JSON object merged into the default object
};

// Every projection value set to a distinct non-default number, so that a
// value written without its mark shows up.
void fillProjectionValues(ProjectionStruct& p) {
  // Only values are set here, never the present marks. Which of them reach the JSON is decided by
  // selectProjection or by marks the case sets itself.
  p.centralMeridian = 117.0;
  p.centralLatitude = 1.5;
  p.centralLatitude2 = 2.5;
  p.falseEasting = 400000.0;
  p.falseNorthing = 10.0;
  p.eastAdditiveConstant = 38500000.0;
  p.northAdditiveConstant = 20.0;
  p.scaleFactor = 0.9996;
  p.projectionScale = 0.5;
  p.projectionHeight = 50.0;
  p.meanLatitude = 30.25;
  p.firstLatitude = 25.0;
  p.secondLatitude = 47.0;
  // Written as "Northern"; 0 is written as "Southern".
  p.hemisphere = 1;
  p.alphaAngle = 12.0;
  p.gammaAngle = 13.0;
}

// Selects by display name, which can differ from the type written: "Gauss-Kruger" becomes "GAUSS".
// The values are filled in after the selection, so they are the ones in place whatever selecting
// sets.
void projection(CoordinateSystemParam& r, const char* displayName) {
  // A failed assertion leaves only this helper. The record then goes on without its values.
  ASSERT_TRUE(r.projection.selectProjection(QString::fromLatin1(displayName)));
  fillProjectionValues(r.projection);
}

const std::vector<JsonCase>& cases() {
  // A patch replaces top-level keys whole, so a nested object has to list all its members, even
  // those equal to the default.
  static const std::vector<JsonCase> all = {
      {"default", [](CoordinateSystemParam&) {}, "{}"},
      {"utm", [](CoordinateSystemParam& r) { projection(r, "UTM"); },
       R"({"projectionType": "UTM", "utmProjection": {"centralMeridian": 117, "projectionHeight": 50}})"},
      {"gauss", [](CoordinateSystemParam& r) { projection(r, "Gauss-Kruger"); },
       R"({"projectionType": "GAUSS", "gaussProjection": {"centralMeridian": 117, "centralLatitude": 1.5,
           "eastAdditiveConstant": 38500000, "northAdditiveConstant": 20, "projectionScale": 0.5,
           "projectionHeight": 50}})"},
      {"bonne", [](CoordinateSystemParam& r) { projection(r, "Bonne"); },
       R"({"projectionType": "BONNE", "uiBonne": {"centralMeridian": 117, "falseEasting": 400000,
           "falseNorthing": 10, "projectionHeight": 50, "meanLatitude": 30.25, "firstLatitude": 25}})"},
      {"romanian", [](CoordinateSystemParam& r) { projection(r, "Romanian Stereographic 1970"); },
       R"({"projectionType": "PROJECTION_ROMANIAN_1970", "uiRomanian1970": {}})"},
      {"meridianAndHemisphereMarks",
       [](CoordinateSystemParam& r) {
         // The type is set directly, without selectProjection, so only the two marks below are on.
         // All values are filled, yet just centralMeridian and hemisphere are written; the next
         // case selects UPS by name and also gets projectionHeight and meanLatitude.
         r.projection.projectionType = QStringLiteral("UPS");
         fillProjectionValues(r.projection);
         r.projection.present[ProjectionStruct::CentralMeridian] = true;
         r.projection.present[ProjectionStruct::Hemisphere] = true;
       },
       R"({"projectionType": "UPS", "uiUps": {"centralMeridian": 117, "hemisphere": "Northern"}})"},
      {"southernHemisphere",
       [](CoordinateSystemParam& r) {
         projection(r, "UPS");
         // Has to follow projection(), which sets the hemisphere to 1.
         r.projection.hemisphere = 0;
       },
       R"({"projectionType": "UPS", "uiUps": {"centralMeridian": 117, "hemisphere": "Southern",
           "projectionHeight": 50, "meanLatitude": 30.25}})"},
      {"secondOriginLatitudeWins",
       [](CoordinateSystemParam& r) {
         projection(r, "Cassini");
         // Both origin latitudes share the key "centralLatitude". The values are 1.5 and 2.5, and
         // with this mark on 2.5 is written.
         r.projection.present[ProjectionStruct::CentralLatitude2] = true;
       },
       R"({"projectionType": "PROJECTION_TYPE_CASSINI", "uiCassiniProjection": {"centralMeridian": 117,
           "centralLatitude": 2.5, "falseEasting": 400000, "falseNorthing": 10, "projectionHeight": 50}})"},
      {"ellipsoidAndAxis",
       [](CoordinateSystemParam& r) {
         // Name, equatorial radius, reciprocal flattening, axis. The axis is written beside
         // targetEllipse, not inside it.
         r.ellipsoid = {QStringLiteral("WGS 84"), 6378137.0, 298.257223563, 1};
       },
       R"({"targetEllipse": {"equatorRadius": 6378137, "name": "WGS 84", "reciprocalFlattening": 298.257223563},
           "coordinateAxis": 1})"},
      {"everyCorrectionEnabled",
       [](CoordinateSystemParam& r) {
         // Three shifts, three angles, the scale, the point x0, y0, z0, and last the enable flag.
         r.sevenParams = {1.0, 2.0, 3.0, 0.5, 0.25, 0.125, 4.5, 0.0, 0.0, 0.0, true};
         // North comes before east in both pairs: 10 is northTranslation and 20 eastTranslation,
         // 3000 is northOrigin and 4000 eastOrigin. Then come the marks of the two origins and the
         // enable flag. The mode is written twice, at the top level and inside fourParams.
         r.fourParams = {1, 10.0, 20.0, 0.75, 2.5, 3000.0, 4000.0, true, true, true};
         r.heightFit.enabled = true;
         r.heightFit.fitType = 3;
         r.heightFit.A = 1.25;
         r.heightFit.heightConst = 7.5;
         r.heightFit.northSlope = 0.5;
         r.heightFit.F = 9.0;  // not marked: left out
         // Coefficients are written only when marked, while fitType needs no mark.
         r.heightFit.present[HeightFitStruct::CoefA] = true;
         r.heightFit.present[HeightFitStruct::HeightConst] = true;
         r.heightFit.present[HeightFitStruct::NorthSlope] = true;
         // With grid type 1 the two files are joined with the east file first, "e.ngrd;n.ngrd",
         // and gridFormat is 103. The single file name is then left out although it is set.
         r.planeGrid = {QStringLiteral("Asia"), QStringLiteral("China"), QStringLiteral("n.ngrd"),
                        QStringLiteral("e.ngrd"), QStringLiteral("one.ngrd"), 1, true};
         r.heightGrid = {QStringLiteral("Europe"), QStringLiteral("Germany"), QStringLiteral("h.ngrd"), true};
         // The geoid part starts with file and flag and puts continent and region last, unlike the
         // two grids above.
         r.geoid = {QStringLiteral("g.ngrd"), true, QStringLiteral("Africa"), QStringLiteral("Gabon")};
       },
       R"({"isSevenParamsEnable": true, "molodenskySevenParams": {"deltaX": 1, "deltaY": 2, "deltaZ": 3,
             "deltaAlpha": 0.5, "deltaBeta": 0.25, "deltaGamma": 0.125, "scale": 4.5, "x0": 0, "y0": 0, "z0": 0},
           "isFourParamsEnable": true, "fourParamsMode": 1,
           "fourParams": {"eastTranslation": 20, "fourParamsMode": 1, "northTranslation": 10,
             "rotationAngle": 0.75, "scale": 2.5, "eastOrigin": 4000, "northOrigin": 3000},
           "isFitParamsEnable": true,
           "heightFitParams": {"fitType": 3, "A": 1.25, "northSlope": 0.5, "heightConst": 7.5},
           "isPlaneGridEnable": true,
           "planeGridParams": {"gridFileName": "e.ngrd;n.ngrd", "gridFormat": 103, "interpMethod": 0,
             "_Continent": "Asia", "_Region": "China"},
           "isHeightGridEnable": true,
           "heightGridParams": {"gridFileName": "h.ngrd", "gridFormat": 200, "interpMethod": 0,
             "_Continent": "Europe", "_Region": "Germany"},
           "isGeoidEnable": true,
           "geoidParams": {"gridFileName": "g.ngrd", "gridFormat": 300, "interpMethod": 0,
             "_Continent": "Africa", "_Region": "Gabon"}})"},
      {"singleGridFileAndNoOrigins",
       [](CoordinateSystemParam& r) {
         // Both origin marks are off, so 3000 and 4000 are left out. Rotation and scale have no
         // mark and are written even when 0.
         r.fourParams = {0, 1.0, 2.0, 0.0, 0.0, 3000.0, 4000.0, false, false, true};
         // The same three files as in the case before, but grid type 0 picks "one.ngrd" alone and
         // changes gridFormat from 103 to 104.
         r.planeGrid = {QStringLiteral("Global"), QStringLiteral("Global"), QStringLiteral("n.ngrd"),
                        QStringLiteral("e.ngrd"), QStringLiteral("one.ngrd"), 0, true};
       },
       R"({"isFourParamsEnable": true, "fourParams": {"eastTranslation": 2, "fourParamsMode": 0,
             "northTranslation": 1, "rotationAngle": 0, "scale": 0},
           "isPlaneGridEnable": true,
           "planeGridParams": {"gridFileName": "one.ngrd", "gridFormat": 104, "interpMethod": 0,
             "_Continent": "Global", "_Region": "Global"}})"},
      {"disabledCorrectionsWriteOnlyTheirKeys",
       [](CoordinateSystemParam& r) {
         // No enable flag is set here, so these values must stay out of the JSON. Only
         // fourParamsMode appears, because its top-level key is written whether or not the
         // correction is enabled.
         r.sevenParams.deltaX = 5.0;
         r.fourParams.fourParamsMode = 1;
         r.fourParams.northTranslation = 5.0;
         r.heightFit.fitType = 4;
         r.planeGrid.gridFile = QStringLiteral("x.ngrd");
         r.geoid.gridFile = QStringLiteral("g.ngrd");
       },
       R"({"fourParamsMode": 1})"},
  };
  return all;
}

TEST(CoordinateSystemParamJson, WriterMatchesTheExpectedObjects) {
  ql_test::PythonOracle oracle;
  {
    // The inner block closes the file, so everything is on disk before Python opens it.
    std::ofstream out(oracle.path("cases.txt"));
    for (const JsonCase& c : cases()) {
      CoordinateSystemParam record;
      c.build(record);
      // Compact JSON has no line breaks, which keeps the script's step of three lines valid. The
      // patch also goes through Qt's parser and writer so that numbers get the same text on both
      // sides: python would otherwise tell 117 from 117.0.
      out << c.name << '\n'
          << QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact).toStdString() << '\n'
          << QJsonDocument::fromJson(QByteArray(c.patch)).toJson(QJsonDocument::Compact).toStdString() << '\n';
    }
  }
  // The script exits with the number of differing cases, so 0 means that all match; for the others
  // it prints the name and both objects. Each case starts from a fresh copy of base, so patches do
  // not add up. Sorted keys make the order of writing irrelevant.
  ASSERT_EQ(oracle.run(R"(
import json
base = {"targetEllipse": {"equatorRadius": 6377563.396, "name": "Airy 1830", "reciprocalFlattening": 299.324975315},
        "coordinateAxis": 0, "projectionType": "", "isSevenParamsEnable": False,
        "sevenParamsMode": "SEVEN_PARAMS_MOLODENSKY_BADEKAS", "isFourParamsEnable": False, "fourParamsMode": 0,
        "isFitParamsEnable": False, "isPlaneGridEnable": False, "isHeightGridEnable": False, "isGeoidEnable": False}
lines = open("cases.txt", encoding="utf-8").read().splitlines()
bad = 0
for i in range(0, len(lines), 3):
    name, written, patch = lines[i], json.loads(lines[i + 1]), json.loads(lines[i + 2])
    expected = dict(base)
    expected.update(patch)
    a, b = json.dumps(written, sort_keys=True), json.dumps(expected, sort_keys=True)
    if a != b:
        bad += 1
        print(name, "\n written ", a, "\n expected", b)
raise SystemExit(bad)
)"),
            0)
      << oracle.log();
}

TEST(CoordinateSystemParamJson, DefaultsAndWholePartAssignment) {
  const CoordinateSystemParam r;
  // The offsets start at 500000 and the scale at 1, not at zero, so a record nobody has edited
  // already holds these values.
  EXPECT_EQ(r.projection.falseEasting, 500000.0);
  EXPECT_EQ(r.projection.eastAdditiveConstant, 500000.0);
  EXPECT_EQ(r.projection.projectionScale, 1.0);
  EXPECT_EQ(r.planeGrid.continent, QStringLiteral("Global"));
  EXPECT_EQ(r.geoid.region, QStringLiteral("Global"));
  EXPECT_FALSE(r.reserved);

  CoordinateSystemParam changed;
  // Gives the old projection a display name, marks and a meridian, so that anything surviving the
  // replacement would show.
  changed.projection.selectProjection(QStringLiteral("Krovak"));
  changed.projection.centralMeridian = 24.8;
  ProjectionStruct replacement;
  replacement.projectionType = QStringLiteral("UTM");
  // The whole part is replaced, not merged: the meridian goes from 24.8 back to 0, and the Krovak
  // name and marks are gone. Setting only projectionType leaves the display name empty.
  changed.setProjection(replacement);
  EXPECT_TRUE(changed.projection.displayName.isEmpty());
  EXPECT_EQ(changed.projection.centralMeridian, 0.0);
  EXPECT_EQ(changed.projection.present, ProjectionStruct().present);

  CoordinateSystemParam copy = changed;
  // Copies are independent: naming the copy leaves the source unnamed.
  copy.name = QStringLiteral("copy");
  EXPECT_EQ(copy.projection.projectionType, QStringLiteral("UTM"));
  EXPECT_TRUE(changed.name.isEmpty());
  // The lookup is case-sensitive: "UTM" is found, "utm" is not, and the result is false.
  EXPECT_FALSE(ProjectionStruct().selectProjection(QStringLiteral("utm")));
}

}  // namespace
