/*
 * Turns the stored JSON object of a coordinate system into a CoordinateSystemParam.
 * readParameterRecord fetches the object from the history by name and passes it to
 * parameterRecordFromJson, which fills the record section by section through small getters that
 * return a default instead of failing. The projection type text selects both the display name and
 * the nested object holding the values, which a table of member pointers then copies. Each
 * optional correction reads its enable flag first and its nested object only when that flag is
 * set.
 */
#include "coordinates/ParameterRecordReader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>

#include <cmath>
#include <limits>

#include "coordinates/CoordinateParamKeys.h"
#include "coordinates/ProjectionCatalogue.h"
#include "deskpanels/JsonHistoryManager.h"

namespace KT::Widgets {

namespace keys = coordinate_keys;

namespace {

// The registration dialog's translation context, in which the catalogue's
// names are shown.
constexpr const char* kDialogContext = "KT::Widgets::RtkCoordinateConversionPrivate";

QString k(const char* text) { return QString::fromLatin1(text); }

double number(const QJsonObject& o, const char* key) { return o.value(k(key)).toDouble(0.0); }
// Whole numbers only: 1.5 or a text read as 0.
int wholeNumber(const QJsonObject& o, const char* key) { return o.value(k(key)).toInt(0); }
// Truncated toward zero; a value outside int reads as 0.
int truncatedNumber(const QJsonObject& o, const char* key) {
  const double v = std::trunc(number(o, key));
  // Written as a negated range test so that NaN also ends here, since casting NaN or an
  // out-of-range double to int is undefined. 2.9 gives 2, -2.9 gives -2 and 3e9 gives 0.
  if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())) return 0;
  return static_cast<int>(v);
}
bool flag(const QJsonObject& o, const char* key) { return o.value(k(key)).toBool(false); }
QString text(const QJsonObject& o, const char* key) { return o.value(k(key)).toString(); }
QJsonObject object(const QJsonObject& o, const char* key) { return o.value(k(key)).toObject(); }
QJsonObject object(const QJsonObject& o, const QString& key) { return o.value(key).toObject(); }

// translate() returns the source text itself when no translation is installed, so the comparison
// in readProjection then works on the plain catalogue names.
QString translated(const QString& source) {
  return QCoreApplication::translate(kDialogContext, source.toUtf8().constData());
}

void readProjection(const QJsonObject& root, ProjectionStruct& p) {
  p.projectionType = text(root, "projectionType");
  // Stays empty when no catalogue type matches the stored text.
  p.displayName.clear();
  for (auto it = ProjectionTypeByDisplayName.constBegin(); it != ProjectionTypeByDisplayName.constEnd(); ++it) {
    if (translated(it.value()) == p.projectionType) {
      p.displayName = translated(it.key());
      break;
    }
  }
  // Stays empty for a type the catalogue does not know, and every value below then reads as 0.
  QJsonObject values;
  if (const auto groupKey = projectionGroupForType(p.projectionType)) {
    // Older history files hold the Bonne values under the empty key.
    values = root.contains(*groupKey) ? object(root, *groupKey) : object(root, QString());
  }
  for (const keys::ProjectionValueKey& v : keys::kProjectionValues) {
    if (v.value == ProjectionStruct::CentralLatitude2) continue;  // reading fills the first origin latitude
    // A null member pointer marks the hemisphere, which is an int and not one of the double
    // members. It may be stored as a word or a number: "Northern" gives 1, another word 0, and a
    // whole number is taken as it is.
    if (v.field == nullptr) {
      const QJsonValue hemisphere = values.value(k(v.jsonKey));
      p.hemisphere = hemisphere.isString() ? (hemisphere.toString() == QLatin1String("Northern") ? 1 : 0)
                                           : hemisphere.toInt(0);
    } else {
      p.*(v.field) = number(values, v.jsonKey);
    }
  }
}

void readGridFiles(const QJsonObject& grid, PlaneGridStruct& g) {
  const QString names = text(grid, "gridFileName");
  // split() with KeepEmptyParts returns at least one part, so first() and last() always have an
  // element. "e.grd;n.grd" gives the east file first and the north file last, while a name without
  // a semicolon, even an empty one, is a single grid.
  const QStringList parts = names.split(QLatin1Char(';'), Qt::KeepEmptyParts);
  if (parts.size() == 1) {
    g.gridType = 0;
    g.gridFile = names;
  } else {
    g.gridType = 1;
    g.eGridFile = parts.first();
    g.nGridFile = parts.last();
  }
  g.continent = text(grid, "_Continent");
  g.region = text(grid, "_Region");
}

}  // namespace

CoordinateSystemParam parameterRecordFromJson(const QString& name, const QJsonObject& root) {
  CoordinateSystemParam r;
  r.name = name;

  const QJsonObject ellipse = object(root, "targetEllipse");
  r.ellipsoid.equatorRadius = number(ellipse, "equatorRadius");
  r.ellipsoid.name = text(ellipse, "name");
  r.ellipsoid.reciprocalFlattening = number(ellipse, "reciprocalFlattening");
  // The axis order is a member of the root object, not of the ellipse object.
  r.ellipsoid.coordinateAxis = wholeNumber(root, "coordinateAxis");

  readProjection(root, r.projection);

  r.sevenParams.enabled = flag(root, "isSevenParamsEnable");
  // When the flag is off the values keep the defaults of the struct; the other corrections below
  // follow the same pattern.
  if (r.sevenParams.enabled) {
    const QJsonObject seven = object(root, "molodenskySevenParams");
    for (const keys::SevenParamKey& s : keys::kSevenParams) r.sevenParams.*(s.field) = number(seven, s.jsonKey);
  }

  r.fourParams.enabled = flag(root, "isFourParamsEnable");
  // The mode is read from the root even when the correction is off; when it is on, the value in
  // the nested object replaces it.
  r.fourParams.fourParamsMode = wholeNumber(root, "fourParamsMode");
  if (r.fourParams.enabled) {
    const QJsonObject four = object(root, "fourParams");
    r.fourParams.fourParamsMode = truncatedNumber(four, "fourParamsMode");
    r.fourParams.northTranslation = number(four, "northTranslation");
    r.fourParams.eastTranslation = number(four, "eastTranslation");
    r.fourParams.rotationAngle = number(four, "rotationAngle");
    r.fourParams.scale = number(four, "scale");
    r.fourParams.northOrigin = number(four, "northOrigin");
    r.fourParams.eastOrigin = number(four, "eastOrigin");
  }

  r.heightFit.enabled = flag(root, "isFitParamsEnable");
  if (r.heightFit.enabled) {
    const QJsonObject fit = object(root, "heightFitParams");
    r.heightFit.fitType = truncatedNumber(fit, "fitType");
    for (const keys::CoefficientKey& c : keys::kFitCoefficients) r.heightFit.*(c.field) = number(fit, c.jsonKey);
  }

  r.planeGrid.enabled = flag(root, "isPlaneGridEnable");
  if (r.planeGrid.enabled) readGridFiles(object(root, "planeGridParams"), r.planeGrid);

  r.heightGrid.enabled = flag(root, "isHeightGridEnable");
  if (r.heightGrid.enabled) {
    const QJsonObject grid = object(root, "heightGridParams");
    r.heightGrid.gridFile = text(grid, "gridFileName");
    r.heightGrid.continent = text(grid, "_Continent");
    r.heightGrid.region = text(grid, "_Region");
  }

  r.geoid.enabled = flag(root, "isGeoidEnable");
  if (r.geoid.enabled) {
    const QJsonObject grid = object(root, "geoidParams");
    r.geoid.gridFile = text(grid, "gridFileName");
    r.geoid.continent = text(grid, "_Continent");
    r.geoid.region = text(grid, "_Region");
  }
  return r;
}

CoordinateSystemParam readParameterRecord(const QString& name) {
  // An absent name yields a record that carries the name and otherwise only default values.
  return parameterRecordFromJson(name, JsonHistoryManager::instance().findParameterByName(name));
}

}  // namespace KT::Widgets
