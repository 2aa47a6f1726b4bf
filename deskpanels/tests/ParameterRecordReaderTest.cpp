// Reading a stored parameter object back into the record: the value rules,
// the corrections read only when enabled, an absent name, the Bonne objects
// of older history files, and the round trip of every projection through the
// writer and the history, checked by python.
#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "HistoryTestFolder.h"
#include "coordinates/CoordinateParamKeys.h"
#include "coordinates/ParameterRecordReader.h"
#include "coordinates/ProjectionCatalogue.h"
#include "deskpanels/JsonHistoryManager.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/SpdlogCapture.h"

namespace {

using namespace KT::Widgets;
using R = CoordinateSystemParam;

// Checks how stored JSON turns back into a coordinate record, by hand-written cases, by a name the
// history lacks and by a round trip of each catalogue projection. fromText parses a literal and
// hands it straight to the reader, with no history involved. The round trip fills a record with
// randomRecord, writes it to JSON, stores it in the history, reads it back by name and flattens it
// with dump. A python script then compares written and read text, so the expected values do not
// come from the C++ reader. The history is a shared instance, so the tests that use it create a
// HistoryTestFolder first.
CoordinateSystemParam fromText(const char* json) {
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json));
  EXPECT_TRUE(document.isObject()) << json;
  return parameterRecordFromJson(QStringLiteral("site"), document.object());
}

// One row of the table: an object to read and a check of the fields that row is about. What must
// hold for each row is checked once, in the loop below the table.
struct ReadCase {
  const char* json;
  std::function<void(const R&)> check;
};

TEST(ParameterRecordReader, ReadsValuesByTheirRules) {
  const ReadCase cases[] = {
      {R"({"projectionType": "UPS", "uiUps": {"hemisphere": "Northern"}})",
       [](const R& r) { EXPECT_EQ(r.projection.hemisphere, 1); }},
      {R"({"projectionType": "UPS", "uiUps": {"hemisphere": "Southern"}})",
       [](const R& r) { EXPECT_EQ(r.projection.hemisphere, 0); }},
      {R"({"projectionType": "UPS", "uiUps": {"hemisphere": 1}})",
       [](const R& r) { EXPECT_EQ(r.projection.hemisphere, 1); }},
      {R"({"projectionType": "UPS", "uiUps": {"hemisphere": "northern", "centralMeridian": 3}})",
       [](const R& r) {
         // The match is case-sensitive: "northern" is not "Northern", so it falls to 0, the same
         // value as the southern hemisphere. The central meridian beside it is still read.
         EXPECT_EQ(r.projection.hemisphere, 0);
         EXPECT_EQ(r.projection.centralMeridian, 3.0);
         EXPECT_EQ(r.projection.displayName, QStringLiteral("UPS"));
       }},
      {R"({"isPlaneGridEnable": true, "planeGridParams": {"gridFileName": "one.ngrd", "_Continent": "Asia",
           "_Region": "China"}})",
       [](const R& r) {
         // A name without a semicolon is a single grid: type 0, with the whole text in gridFile.
         // The place names are stored under keys with a leading underscore.
         EXPECT_EQ(r.planeGrid.gridType, 0);
         EXPECT_EQ(r.planeGrid.gridFile, QStringLiteral("one.ngrd"));
         EXPECT_EQ(r.planeGrid.continent, QStringLiteral("Asia"));
         EXPECT_EQ(r.planeGrid.region, QStringLiteral("China"));
       }},
      {R"({"isPlaneGridEnable": true, "planeGridParams": {"gridFileName": "e;n"}})",
       [](const R& r) {
         // A semicolon means two grids, type 1, with the east file before it and the north file
         // after it.
         EXPECT_EQ(r.planeGrid.gridType, 1);
         EXPECT_EQ(r.planeGrid.eGridFile, QStringLiteral("e"));
         EXPECT_EQ(r.planeGrid.nGridFile, QStringLiteral("n"));
       }},
      {R"({"isPlaneGridEnable": true, "planeGridParams": {"gridFileName": "a;b;c"}})",
       [](const R& r) {
         // With more than two parts the first and the last count: "a;b;c" gives east "a" and north
         // "c", and "b" is dropped.
         EXPECT_EQ(r.planeGrid.gridType, 1);
         EXPECT_EQ(r.planeGrid.eGridFile, QStringLiteral("a"));
         EXPECT_EQ(r.planeGrid.nGridFile, QStringLiteral("c"));
       }},
      {R"({"isPlaneGridEnable": true, "planeGridParams": {"gridFileName": ";n"}})",
       [](const R& r) {
         // Empty parts must survive the split. If ";n" lost its empty first part, one part would
         // be left and the grid would read as type 0 with file "n".
         EXPECT_EQ(r.planeGrid.gridType, 1);
         EXPECT_TRUE(r.planeGrid.eGridFile.isEmpty());
         EXPECT_EQ(r.planeGrid.nGridFile, QStringLiteral("n"));
       }},
      {R"({"isPlaneGridEnable": false, "planeGridParams": {"gridFileName": "e;n", "_Continent": "Asia"}})",
       [](const R& r) {
         // With the switch off the stored object is not looked at, so "e;n" does not turn the type
         // to 1, and the continent stays at the default "Global" although the JSON says "Asia".
         EXPECT_EQ(r.planeGrid.gridType, 0);
         EXPECT_TRUE(r.planeGrid.eGridFile.isEmpty());
         EXPECT_EQ(r.planeGrid.continent, QStringLiteral("Global"));
       }},
      {R"({"isSevenParamsEnable": false, "molodenskySevenParams": {"deltaX": 1, "scale": 2, "z0": 3}})",
       [](const R& r) {
         // The stored values are all different from zero, so reading the object in spite of the
         // false switch would show here.
         EXPECT_EQ(r.sevenParams.deltaX, 0.0);
         EXPECT_EQ(r.sevenParams.scale, 0.0);
         EXPECT_EQ(r.sevenParams.z0, 0.0);
       }},
      {R"({"isFourParamsEnable": true, "fourParamsMode": 0, "fourParams": {"fourParamsMode": 1.9, "scale": 2}})",
       [](const R& r) {
         // The mode is stored twice. With the correction enabled the inner value replaces the
         // outer 0, and 1.9 is cut to 1, not rounded to 2.
         EXPECT_EQ(r.fourParams.fourParamsMode, 1);
         EXPECT_EQ(r.fourParams.scale, 2.0);
       }},
      {R"({"isFourParamsEnable": false, "fourParamsMode": 0, "fourParams": {"fourParamsMode": 1, "scale": 2}})",
       [](const R& r) {
         // With the correction disabled only the outer mode counts: the inner 1 and the scale of 2
         // are both ignored.
         EXPECT_EQ(r.fourParams.fourParamsMode, 0);
         EXPECT_EQ(r.fourParams.scale, 0.0);
       }},
      {R"({"isFitParamsEnable": true, "heightFitParams": {"fitType": 4.7, "A": 1.5, "x0": 2}})",
       [](const R& r) {
         // The fraction is dropped here too: 4.7 gives 4, where rounding would give 5.
         EXPECT_EQ(r.heightFit.fitType, 4);
         EXPECT_EQ(r.heightFit.A, 1.5);
         EXPECT_EQ(r.heightFit.x0, 2.0);
         // The present flags stay as a new struct has them, although A and x0 are in the JSON.
         // Code that writes a read record again cannot take from these flags which keys were
         // stored.
         EXPECT_EQ(r.heightFit.present, HeightFitStruct().present);
       }},
      {R"({"isHeightGridEnable": true, "heightGridParams": {"gridFileName": "h.ngrd", "gridFormat": 200},
           "isGeoidEnable": true, "geoidParams": {"gridFileName": "g.ngrd", "_Region": "Gabon"}})",
       [](const R& r) {
         EXPECT_EQ(r.heightGrid.gridFile, QStringLiteral("h.ngrd"));
         // An enabled grid without a stored continent reads as empty, not as "Global". The default
         // survives only where the object is not read at all.
         EXPECT_TRUE(r.heightGrid.continent.isEmpty());
         EXPECT_EQ(r.geoid.gridFile, QStringLiteral("g.ngrd"));
         EXPECT_EQ(r.geoid.region, QStringLiteral("Gabon"));
       }},
      // Wrong JSON types read as 0, false or empty.
      {R"({"targetEllipse": {"equatorRadius": "6378137", "name": 5, "reciprocalFlattening": true},
           "coordinateAxis": 1.5, "fourParamsMode": "1", "projectionType": 7, "isSevenParamsEnable": 1,
           "isFourParamsEnable": "true", "isFitParamsEnable": true, "heightFitParams": [1, 2],
           "isPlaneGridEnable": true, "planeGridParams": {"gridFileName": 3}})",
       [](const R& r) {
         // The text "6378137" is not converted to a number, even though it would parse as one.
         EXPECT_EQ(r.ellipsoid.equatorRadius, 0.0);
         EXPECT_TRUE(r.ellipsoid.name.isEmpty());
         EXPECT_EQ(r.ellipsoid.reciprocalFlattening, 0.0);
         // A fractional axis reads as 0, unlike the fit type and the four-parameter mode, which
         // drop the fraction. QJsonValue::toInt behaves this way: it returns its default for a
         // number that is not whole.
         EXPECT_EQ(r.ellipsoid.coordinateAxis, 0);
         EXPECT_EQ(r.fourParams.fourParamsMode, 0);
         EXPECT_TRUE(r.projection.projectionType.isEmpty());
         // Only a JSON true switches a correction on; the number 1 here and the text "true" for
         // the four parameters both count as off.
         EXPECT_FALSE(r.sevenParams.enabled);
         EXPECT_FALSE(r.fourParams.enabled);
         // The switch itself is valid, so the fit stays enabled. Its parameters are an array where
         // an object is expected, which reads like an empty object and leaves the type at 0.
         EXPECT_TRUE(r.heightFit.enabled);
         EXPECT_EQ(r.heightFit.fitType, 0);
         EXPECT_EQ(r.planeGrid.gridType, 0);
         EXPECT_TRUE(r.planeGrid.gridFile.isEmpty());
       }},
      // A type the catalogue lacks: no display name, no values.
      {R"({"projectionType": "gauss", "gaussProjection": {"centralMeridian": 117}})",
       [](const R& r) {
         // The type text is kept as stored, but the catalogue spells it "GAUSS" and compares case.
         // Without a catalogue entry there is no group to read, so 117 is never picked up.
         EXPECT_EQ(r.projection.projectionType, QStringLiteral("gauss"));
         EXPECT_TRUE(r.projection.displayName.isEmpty());
         EXPECT_EQ(r.projection.centralMeridian, 0.0);
       }},
      // Bonne objects of older history files sit under the empty key.
      {R"({"projectionType": "BONNE", "": {"centralMeridian": 12.5, "falseEasting": 7, "firstLatitude": 45}})",
       [](const R& r) {
         // The display name is found from the type, so it is right even though the group key is
         // empty.
         EXPECT_EQ(r.projection.displayName, QStringLiteral("Bonne"));
         EXPECT_EQ(r.projection.centralMeridian, 12.5);
         EXPECT_EQ(r.projection.falseEasting, 7.0);
         EXPECT_EQ(r.projection.firstLatitude, 45.0);
       }},
      {R"({"projectionType": "BONNE", "uiBonne": {"centralMeridian": 1}, "": {"centralMeridian": 2}})",
       [](const R& r) { EXPECT_EQ(r.projection.centralMeridian, 1.0); }},
  };
  for (const ReadCase& c : cases) {
    // The checks in this loop are shared by all rows, so a failure needs the JSON text to tell
    // which row it belongs to.
    SCOPED_TRACE(c.json);
    const R r = fromText(c.json);
    // The name comes from the caller's argument; no row has it in its JSON.
    EXPECT_EQ(r.name, QStringLiteral("site"));
    // Never set by the reader.
    EXPECT_TRUE(r.projection.parameterKey.isEmpty());
    // Holds even for the rows that do store projection values: reading a value does not mark it as
    // present.
    EXPECT_EQ(r.projection.present, ProjectionStruct().present);
    EXPECT_FALSE(r.fourParams.northOriginPresent || r.fourParams.eastOriginPresent);
    c.check(r);
  }
}

TEST(ParameterRecordReader, AnAbsentNameReadsAsZerosAfterTheLogLine) {
  HistoryTestFolder folder;
  // The capture must exist before the read, because the line is logged during that call. The count
  // below is exact, so logging it twice fails as well.
  ql_test::SpdlogCapture log;
  const R r = readParameterRecord(QStringLiteral("nowhere"));
  EXPECT_EQ(log.countLine("Target name not found in history."), 1);
  // The record carries the name that was asked for even though nothing was found, so a caller
  // cannot detect a miss from the name.
  EXPECT_EQ(r.name, QStringLiteral("nowhere"));
  EXPECT_TRUE(r.ellipsoid.name.isEmpty());
  EXPECT_EQ(r.ellipsoid.equatorRadius, 0.0);
  EXPECT_EQ(r.ellipsoid.reciprocalFlattening, 0.0);
  EXPECT_EQ(r.projection.falseEasting, 0.0);
  EXPECT_EQ(r.projection.eastAdditiveConstant, 0.0);
  EXPECT_EQ(r.projection.projectionScale, 0.0);
  EXPECT_FALSE(r.sevenParams.enabled || r.fourParams.enabled || r.heightFit.enabled || r.planeGrid.enabled ||
               r.heightGrid.enabled || r.geoid.enabled);
  // No correction is enabled, so all six places keep their default, in contrast to an enabled grid
  // that lacks the key and reads as empty.
  for (const QString& place : {r.planeGrid.continent, r.planeGrid.region, r.heightGrid.continent,
                               r.heightGrid.region, r.geoid.continent, r.geoid.region})
    EXPECT_EQ(place, QStringLiteral("Global"));
}

// The read record as flat "part.field" members, for the python comparison.
QJsonObject dump(const R& r) {
  // The parts after the dot are mostly the JSON keys themselves, which lets the script look up the
  // read and the written value by one name. Renaming a prefix or a key here means changing the
  // script too.
  QJsonObject d;
  d.insert(QStringLiteral("ellipsoid.name"), r.ellipsoid.name);
  d.insert(QStringLiteral("ellipsoid.equatorRadius"), r.ellipsoid.equatorRadius);
  d.insert(QStringLiteral("ellipsoid.reciprocalFlattening"), r.ellipsoid.reciprocalFlattening);
  d.insert(QStringLiteral("ellipsoid.coordinateAxis"), r.ellipsoid.coordinateAxis);
  d.insert(QStringLiteral("projection.displayName"), r.projection.displayName);
  d.insert(QStringLiteral("projection.projectionType"), r.projection.projectionType);
  for (const auto& v : coordinate_keys::kProjectionValues) {
    // Left out of the comparison: the script's PROJ list has no second central latitude either.
    if (v.value == ProjectionStruct::CentralLatitude2) continue;
    const QString key = QStringLiteral("projection.") + QString::fromLatin1(v.jsonKey);
    // A null member pointer marks the hemisphere, which is reached by name instead. Using the null
    // pointer in the other branch would be undefined behaviour.
    if (v.field == nullptr)
      d.insert(key, r.projection.hemisphere);
    else
      d.insert(key, r.projection.*(v.field));
  }
  for (const auto& s : coordinate_keys::kSevenParams)
    d.insert(QStringLiteral("seven.") + QString::fromLatin1(s.jsonKey), r.sevenParams.*(s.field));
  const FourParamsStruct& f = r.fourParams;
  // The mode is widened to double so that it fits the same table; python treats 1 and 1.0 as
  // equal.
  const std::pair<const char*, double> four[] = {
      {"fourParamsMode", f.fourParamsMode}, {"northTranslation", f.northTranslation}, {"eastTranslation", f.eastTranslation}, {"rotationAngle", f.rotationAngle}, {"scale", f.scale}, {"northOrigin", f.northOrigin}, {"eastOrigin", f.eastOrigin}};
  for (const auto& [key, value] : four) d.insert(QStringLiteral("four.") + QString::fromLatin1(key), value);
  d.insert(QStringLiteral("fit.fitType"), r.heightFit.fitType);
  // All coefficients are dumped, stored or not, so that the script can demand 0 for those the
  // writer left out.
  for (const auto& c : coordinate_keys::kFitCoefficients)
    d.insert(QStringLiteral("fit.") + QString::fromLatin1(c.jsonKey), r.heightFit.*(c.field));
  // All three file names go out whatever the type is; the script compares only the one or two that
  // belong to the written name.
  d.insert(QStringLiteral("plane.gridType"), r.planeGrid.gridType);
  d.insert(QStringLiteral("plane.gridFile"), r.planeGrid.gridFile);
  d.insert(QStringLiteral("plane.eGridFile"), r.planeGrid.eGridFile);
  d.insert(QStringLiteral("plane.nGridFile"), r.planeGrid.nGridFile);
  d.insert(QStringLiteral("plane.continent"), r.planeGrid.continent);
  d.insert(QStringLiteral("plane.region"), r.planeGrid.region);
  d.insert(QStringLiteral("height.gridFile"), r.heightGrid.gridFile);
  d.insert(QStringLiteral("height.continent"), r.heightGrid.continent);
  d.insert(QStringLiteral("height.region"), r.heightGrid.region);
  d.insert(QStringLiteral("geoid.gridFile"), r.geoid.gridFile);
  d.insert(QStringLiteral("geoid.continent"), r.geoid.continent);
  d.insert(QStringLiteral("geoid.region"), r.geoid.region);
  return d;
}

// Every projection with every correction enabled and random values.
CoordinateSystemParam randomRecord(const QString& displayName, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  std::bernoulli_distribution coin(0.5);
  R r;
  // The display name also serves as the history key. The names are distinct, so no record replaces
  // another.
  r.name = displayName;
  // The offsets are small, at most 1 for the radius and 0.001 for the flattening. They keep the
  // values plausible while filling the digits, so precision lost in the JSON text would show as a
  // difference.
  r.ellipsoid = {QStringLiteral("Krassowsky 1940"), 6378245.0 + value(rng) * 1e-6, 298.3 + value(rng) * 1e-9,
                 coin(rng) ? 1 : 0};
  // Selected before the values are filled in, so that nothing the selection sets can overwrite
  // them.
  EXPECT_TRUE(r.projection.selectProjection(displayName));
  // Values are set even where this projection does not use them. The writer may leave such a key
  // out, and the script then expects the reader to give 0.
  for (const auto& v : coordinate_keys::kProjectionValues)
    if (v.field != nullptr) r.projection.*(v.field) = value(rng);
  r.projection.hemisphere = coin(rng) ? 1 : 0;
  for (const auto& s : coordinate_keys::kSevenParams) r.sevenParams.*(s.field) = value(rng);
  r.sevenParams.enabled = true;
  // The fields are filled by position, so a field added to or moved in the struct needs the same
  // change here. Braced values are evaluated left to right, which keeps the order of the random
  // draws fixed.
  r.fourParams = {coin(rng) ? 1 : 0, value(rng), value(rng), value(rng), value(rng), value(rng), value(rng),
                  coin(rng), coin(rng), true};
  r.heightFit.enabled = true;
  // The remainder is 0 to 3, so the fit type is one of 2, 3, 4 and 5.
  r.heightFit.fitType = 2 + static_cast<int>(rng() % 4);
  for (const auto& c : coordinate_keys::kFitCoefficients) {
    r.heightFit.*(c.field) = value(rng);
    // The value is random even when the flag is false. A coefficient missing from the written
    // object must then read as 0, not as this value.
    r.heightFit.present[c.coefficient] = coin(rng);
  }
  // All three file names are set for either type. The script tells from a semicolon in the written
  // name whether to expect one file or a pair.
  const bool twoFiles = coin(rng);
  r.planeGrid = {QStringLiteral("Asia"), QStringLiteral("China"), QStringLiteral("n %1.ngrd").arg(rng() % 100),
                 QStringLiteral("e %1.ngrd").arg(rng() % 100), QStringLiteral("one.ngrd"), twoFiles ? 1 : 0, true};
  r.heightGrid = {QStringLiteral("Europe"), QStringLiteral("Germany"), QStringLiteral("h.ngrd"), true};
  // The order differs from the height grid above: file and switch come first, then the places.
  r.geoid = {QStringLiteral("g.ngrd"), true, QStringLiteral("Africa"), QStringLiteral("Gabon")};
  return r;
}

TEST(ParameterRecordReader, EveryProjectionRoundTripsThroughTheHistory) {
  HistoryTestFolder folder;
  ql_test::PythonOracle oracle;
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937_64 rng(179);
  {
    // The inner block closes the stream before python opens the file; otherwise its buffered end
    // could be missing.
    std::ofstream out(oracle.path("pairs.txt"));
    for (const QVariant& name : ProjectionDisplayNames) {
      const R written = randomRecord(name.toString(), rng);
      const QJsonObject object = written.toJson();
      JsonHistoryManager::instance().addParameter(written.name, object);
      // Read back at once, not after the loop: the history keeps 20 entries, so the first of the
      // 33 names would be gone by then.
      const R read = readParameterRecord(written.name);
      // Each projection gives two lines, the written object and then the dump. Compact output has
      // no line breaks, so 33 projections make exactly the 66 lines the script asserts.
      out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n'
          << QJsonDocument(dump(read)).toJson(QJsonDocument::Compact).toStdString() << '\n';
    }
  }
  // The script finds the projection's group as the one top-level key not in TOP, so it needs no
  // table of group names. Hemispheres are written as text and compared as 1 or 0, and a key the
  // writer left out is expected as 0. Mismatches are collected and printed together before it
  // exits with 1, so one run shows all of them.
  ASSERT_EQ(oracle.run(R"(
import json
lines = open("pairs.txt", encoding="utf-8").read().splitlines()
assert len(lines) == 66, len(lines)
TOP = {"targetEllipse", "coordinateAxis", "projectionType", "isSevenParamsEnable", "sevenParamsMode",
       "molodenskySevenParams", "isFourParamsEnable", "fourParamsMode", "fourParams", "isFitParamsEnable",
       "heightFitParams", "isPlaneGridEnable", "planeGridParams", "isHeightGridEnable", "heightGridParams",
       "isGeoidEnable", "geoidParams"}
PROJ = ["centralMeridian", "centralLatitude", "falseEasting", "falseNorthing", "eastAdditiveConstant",
        "northAdditiveConstant", "scaleFactor", "projectionScale", "projectionHeight", "meanLatitude",
        "firstLatitude", "secondLatitude", "hemisphere", "alphaAngle", "gammaAngle"]
FOUR = ["fourParamsMode", "northTranslation", "eastTranslation", "rotationAngle", "scale", "northOrigin", "eastOrigin"]
FIT = ["A", "B", "C", "D", "E", "F", "x0", "y0", "northSlope", "eastSlope", "heightConst"]
bad = []
def same(what, read, expected):
    if read != expected:
        bad.append("%s: read %r, written %r" % (what, read, expected))
for i in range(0, len(lines), 2):
    w, d = json.loads(lines[i]), json.loads(lines[i + 1])
    t = w["projectionType"]
    e = w["targetEllipse"]
    for k in ("name", "equatorRadius", "reciprocalFlattening"):
        same(t + " ellipsoid." + k, d["ellipsoid." + k], e[k])
    same(t + " axis", d["ellipsoid.coordinateAxis"], w["coordinateAxis"])
    same(t + " type", d["projection.projectionType"], t)
    if not d["projection.displayName"]:
        bad.append(t + ": no display name")
    groups = [k for k in w if k not in TOP]
    assert len(groups) == 1, groups
    values = w[groups[0]]
    for k in PROJ:
        expected = values.get(k, 0)
        if k == "hemisphere" and k in values:
            expected = 1 if values[k] == "Northern" else 0
        same(t + " " + k, d["projection." + k], expected)
    for k, v in w["molodenskySevenParams"].items():
        same(t + " seven." + k, d["seven." + k], v)
    for k in FOUR:
        same(t + " four." + k, d["four." + k], w["fourParams"].get(k, 0))
    fit = w["heightFitParams"]
    same(t + " fitType", d["fit.fitType"], fit["fitType"])
    for k in FIT:
        same(t + " fit." + k, d["fit." + k], fit.get(k, 0))
    plane = w["planeGridParams"]
    parts = plane["gridFileName"].split(";")
    if len(parts) == 1:
        same(t + " plane type", d["plane.gridType"], 0)
        same(t + " plane file", d["plane.gridFile"], parts[0])
    else:
        same(t + " plane type", d["plane.gridType"], 1)
        same(t + " plane E file", d["plane.eGridFile"], parts[0])
        same(t + " plane N file", d["plane.nGridFile"], parts[-1])
    for part, obj in (("plane", plane), ("height", w["heightGridParams"]), ("geoid", w["geoidParams"])):
        same(t + " " + part + " continent", d[part + ".continent"], obj["_Continent"])
        same(t + " " + part + " region", d[part + ".region"], obj["_Region"])
        if part != "plane":
            same(t + " " + part + " file", d[part + ".gridFile"], obj["gridFileName"])
print("\n".join(bad))
raise SystemExit(1 if bad else 0)
)"),
            0)
      << oracle.log();
  // The 33 entries exceed the history's 20: the oldest went.
  EXPECT_EQ(JsonHistoryManager::instance().names().size(), JsonHistoryManager::kMaxEntries);
}

}  // namespace
