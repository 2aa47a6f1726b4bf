/*
 * Turns a coordinate-system record into the JSON parameter object and decides whether two records
 * count as equal. Both tasks walk the tables of CoordinateParamKeys.h and consult the record's
 * enable flags and presence marks to choose the values that matter. selectProjection fills the
 * projection's type, group key and marks from the catalogue, and the writer and the comparison
 * then rely on those marks.
 */
#include "deskpanels/CoordinateSystemParam.h"

#include <QtCore/QJsonValue>

#include <cmath>

#include "coordinates/CoordinateParamKeys.h"
#include "coordinates/ProjectionCatalogue.h"

namespace KT::Widgets {

namespace keys = coordinate_keys;

namespace {

QString key(const char* text) { return QString::fromLatin1(text); }

// Common shape of the plane, height and geoid grid objects, which differ in format number and file
// text but share interpMethod 0.
QJsonObject gridObject(const QString& fileName, int format, const QString& continent, const QString& region) {
  QJsonObject object;
  object.insert(key("gridFileName"), fileName);
  object.insert(key("gridFormat"), format);
  object.insert(key("interpMethod"), 0);
  object.insert(key("_Continent"), continent);
  object.insert(key("_Region"), region);
  return object;
}

QJsonObject projectionObject(const ProjectionStruct& p) {
  QJsonObject object;
  // Later entries overwrite earlier ones under a shared key, so the second
  // origin latitude wins over the first when both are present.
  for (const keys::ProjectionValueKey& v : keys::kProjectionValues) {
    if (!p.present[v.value]) continue;
    // A null field stands for the hemisphere and must not be applied to the record; any nonzero
    // hemisphere is written as Northern.
    if (v.field == nullptr)
      object.insert(key(v.jsonKey), p.hemisphere != 0 ? QStringLiteral("Northern") : QStringLiteral("Southern"));
    else
      object.insert(key(v.jsonKey), p.*(v.field));
  }
  return object;
}

// The tolerance is absolute, whatever the unit: 298.257223563 and 298.25722 match, 298.257 and
// 298.2575 do not. NaN matches nothing, not even itself.
bool closeEnough(double a, double b) { return std::fabs(a - b) < 1e-4; }

bool sameEllipsoid(const EllipsoidStruct& a, const EllipsoidStruct& b) {
  return a.name == b.name && closeEnough(a.equatorRadius, b.equatorRadius) &&
         closeEnough(a.reciprocalFlattening, b.reciprocalFlattening) && a.coordinateAxis == b.coordinateAxis;
}

// Only the stored record's marks select the values to compare, so a value marked in the first
// record alone is ignored. Type and group key are not compared; the display name stands for them.
bool sameProjection(const ProjectionStruct& first, const ProjectionStruct& stored) {
  if (first.displayName != stored.displayName) return false;
  for (const keys::ProjectionValueKey& v : keys::kProjectionValues) {
    if (!stored.present[v.value]) continue;
    if (v.field == nullptr) {
      if (first.hemisphere != stored.hemisphere) return false;
    } else if (!closeEnough(first.*(v.field), stored.*(v.field))) {
      return false;
    }
  }
  return true;
}

// Enabled sets must match exactly, without the tolerance used for ellipsoid and projection; two
// disabled sets are equal whatever values they hold.
bool sameSevenParams(const SevenParamsStruct& a, const SevenParamsStruct& b) {
  if (a.enabled != b.enabled) return false;
  if (!a.enabled) return true;
  for (const keys::SevenParamKey& k : keys::kSevenParams)
    if (a.*(k.field) != b.*(k.field)) return false;
  return true;
}

bool sameFourParams(const FourParamsStruct& first, const FourParamsStruct& stored) {
  if (first.enabled != stored.enabled) return false;
  if (!first.enabled) return true;
  if (first.fourParamsMode != stored.fourParamsMode || first.northTranslation != stored.northTranslation ||
      first.eastTranslation != stored.eastTranslation || first.rotationAngle != stored.rotationAngle ||
      first.scale != stored.scale)
    return false;
  // An origin counts only when the first record marks it; the stored record's own marks are not
  // read.
  if (first.northOriginPresent && first.northOrigin != stored.northOrigin) return false;
  if (first.eastOriginPresent && first.eastOrigin != stored.eastOrigin) return false;
  return true;
}

bool sameHeightFit(const HeightFitStruct& first, const HeightFitStruct& stored) {
  if (first.enabled != stored.enabled) return false;
  if (!first.enabled) return true;
  if (first.fitType != stored.fitType) return false;
  for (const keys::CoefficientKey& c : keys::kFitCoefficients)
    if (first.present[c.coefficient] && first.*(c.field) != stored.*(c.field)) return false;
  return true;
}

// File names are compared even when both grids are disabled. Continent and region play no part.
bool samePlaneGrid(const PlaneGridStruct& a, const PlaneGridStruct& b) {
  if (a.enabled != b.enabled || a.gridType != b.gridType) return false;
  // Both types are equal by now; nonzero means two files, so the single gridFile is then ignored.
  if (a.gridType != 0) return a.nGridFile == b.nGridFile && a.eGridFile == b.eGridFile;
  return a.gridFile == b.gridFile;
}

// Two disabled height grids are equal whatever files they name, unlike plane grids and geoids.
bool sameHeightGrid(const HeightGridStruct& a, const HeightGridStruct& b) {
  return a.enabled == b.enabled && (!a.enabled || a.gridFile == b.gridFile);
}

bool sameGeoid(const GeoidStruct& a, const GeoidStruct& b) { return a.enabled == b.enabled && a.gridFile == b.gridFile; }

}  // namespace

bool ProjectionStruct::selectProjection(const QString& catalogueDisplayName) {
  const auto parameters = projectionParametersForDisplayName(catalogueDisplayName);
  const auto type = projectionTypeForDisplayName(catalogueDisplayName);
  // Both lookups come before the first assignment, so a failed one leaves the record unchanged.
  if (!parameters || !type) return false;
  displayName = catalogueDisplayName;
  projectionType = *type;
  // Without a catalogue group the key becomes empty, and toJson then writes no group object.
  parameterKey = projectionGroupForType(*type).value_or(QString());
  // Every mark in the table is rewritten, so none survives from an earlier projection; the values
  // themselves stay as they were.
  for (const keys::ProjectionValueKey& v : keys::kProjectionValues)
    present[v.value] = parameters->contains(key(v.parameter));
  return true;
}

// Each optional correction has an enable flag that is written in either state and an object that
// is written only when the flag is set.
QJsonObject CoordinateSystemParam::toJson() const {
  QJsonObject root;
  QJsonObject ellipse;
  ellipse.insert(key("equatorRadius"), ellipsoid.equatorRadius);
  ellipse.insert(key("name"), ellipsoid.name);
  ellipse.insert(key("reciprocalFlattening"), ellipsoid.reciprocalFlattening);
  root.insert(key("targetEllipse"), ellipse);
  root.insert(key("coordinateAxis"), ellipsoid.coordinateAxis);

  root.insert(key("projectionType"), projection.projectionType);
  // The catalogue decides the group key of a known type ("BONNE" writes
  // under "uiBonne"); a record without a projection writes no group object.
  const QString groupKey = projectionGroupForType(projection.projectionType).value_or(projection.parameterKey);
  if (!groupKey.isEmpty()) root.insert(groupKey, projectionObject(projection));

  root.insert(key("isSevenParamsEnable"), sevenParams.enabled);
  root.insert(key("sevenParamsMode"), key(keys::kSevenParamsMode));
  if (sevenParams.enabled) {
    QJsonObject seven;
    for (const keys::SevenParamKey& k : keys::kSevenParams) seven.insert(key(k.jsonKey), sevenParams.*(k.field));
    root.insert(key("molodenskySevenParams"), seven);
  }

  root.insert(key("isFourParamsEnable"), fourParams.enabled);
  // The mode goes into the root even when disabled, and again inside fourParams when enabled.
  root.insert(key("fourParamsMode"), fourParams.fourParamsMode);
  if (fourParams.enabled) {
    QJsonObject four;
    four.insert(key("eastTranslation"), fourParams.eastTranslation);
    four.insert(key("fourParamsMode"), fourParams.fourParamsMode);
    four.insert(key("northTranslation"), fourParams.northTranslation);
    four.insert(key("rotationAngle"), fourParams.rotationAngle);
    four.insert(key("scale"), fourParams.scale);
    // An origin is written only when marked, so a missing key stays distinct from an origin of 0.
    if (fourParams.eastOriginPresent) four.insert(key("eastOrigin"), fourParams.eastOrigin);
    if (fourParams.northOriginPresent) four.insert(key("northOrigin"), fourParams.northOrigin);
    root.insert(key("fourParams"), four);
  }

  root.insert(key("isFitParamsEnable"), heightFit.enabled);
  if (heightFit.enabled) {
    QJsonObject fit;
    fit.insert(key("fitType"), heightFit.fitType);
    for (const keys::CoefficientKey& c : keys::kFitCoefficients)
      if (heightFit.present[c.coefficient]) fit.insert(key(c.jsonKey), heightFit.*(c.field));
    root.insert(key("heightFitParams"), fit);
  }

  root.insert(key("isPlaneGridEnable"), planeGrid.enabled);
  if (planeGrid.enabled) {
    // Two files share one text, eGridFile first: files "e" and "n" give "e;n" with format 103,
    // while a single file goes alone with format 104.
    const bool twoFiles = planeGrid.gridType != 0;
    root.insert(key("planeGridParams"),
                gridObject(twoFiles ? planeGrid.eGridFile + QLatin1Char(';') + planeGrid.nGridFile : planeGrid.gridFile,
                           twoFiles ? keys::kPlaneGridTwoFiles : keys::kPlaneGridOneFile, planeGrid.continent,
                           planeGrid.region));
  }

  root.insert(key("isHeightGridEnable"), heightGrid.enabled);
  if (heightGrid.enabled)
    root.insert(key("heightGridParams"),
                gridObject(heightGrid.gridFile, keys::kHeightGridFormat, heightGrid.continent, heightGrid.region));

  root.insert(key("isGeoidEnable"), geoid.enabled);
  if (geoid.enabled)
    root.insert(key("geoidParams"), gridObject(geoid.gridFile, keys::kGeoidFormat, geoid.continent, geoid.region));
  return root;
}

// The argument order matters: sameProjection reads the marks of stored, while the four-parameter
// and height-fit checks read those of first, so swapped records can give another result.
bool CoordinateSystemParam::isSame(const CoordinateSystemParam& first, const CoordinateSystemParam& stored) {
  return sameEllipsoid(first.ellipsoid, stored.ellipsoid) && sameProjection(first.projection, stored.projection) &&
         sameSevenParams(first.sevenParams, stored.sevenParams) && sameFourParams(first.fourParams, stored.fourParams) &&
         sameHeightFit(first.heightFit, stored.heightFit) && samePlaneGrid(first.planeGrid, stored.planeGrid) &&
         sameHeightGrid(first.heightGrid, stored.heightGrid) && sameGeoid(first.geoid, stored.geoid);
}

}  // namespace KT::Widgets
