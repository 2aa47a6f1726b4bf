/*
 * Holds the projection catalogue as one static table and derives the public lookup containers from
 * it when the library is loaded. Each build function walks the table once and picks the columns
 * its container needs, so a projection is added or changed in a single row. The lookup functions
 * search those containers without altering them: the display name leads to the type name and the
 * parameters, and the type name leads to the group key. Going back from a type name to a display
 * name takes a scan, since no map is kept for that direction.
 */
#include "coordinates/ProjectionCatalogue.h"

#include <initializer_list>

namespace KT::Widgets {

namespace {

// One projection. Display and type names must each be unique in the table, because they become map
// keys and QMap::insert replaces the value of a key it already holds.
struct CatalogueRow {
  const char* displayName;
  const char* typeName;
  const char* groupKey;
  // An initializer_list only refers to its array. The arrays live as long as the namespace-scope
  // table that is initialised with them, so rows should be used by reference and not built from
  // temporaries that outlive their expression.
  std::initializer_list<const char*> parameters;
};

// Gauss-Kruger uses GaussFalseEasting/GaussFalseNorthing (the additive
// constants) where the others use FalseEasting/FalseNorthing, and
// ProjectionScale where the others use ProjectionScaleFactor. The group keys
// and type names follow no single pattern; they are exchanged with the
// conversion service exactly as written here.
const CatalogueRow kCatalogue[] = {
    {"Gauss-Kruger", "GAUSS", "gaussProjection", {"CentralMeridian", "OriginLatitude", "GaussFalseEasting", "GaussFalseNorthing", "ProjectionScale", "ProjectionHeight"}},
    {"Gauss-Kruger (Latitude)", "GAUSS_MEAN_LATITUDE", "gaussProjectionMeanLatitude", {"CentralMeridian", "OriginLatitude", "GaussFalseEasting", "GaussFalseNorthing", "ProjectionScale", "ProjectionHeight"}},
    {"UTM", "UTM", "utmProjection", {"CentralMeridian", "ProjectionHeight"}},
    {"UTM (South)", "UTM_SOUTHERN", "utmSouthernProjection", {"CentralMeridian", "ProjectionHeight"}},
    {"Transverse Mercator", "PROJECTION_TYPE_TRANSVERSE_MERCATOR", "uiTransverseMercatorProjection", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionScaleFactor", "ProjectionHeight"}},
    {"Lambert Conic 1SP", "PROJECTION_TYPE_LAMBERT_TANGENT_CONIC", "uiLambertTangentConicProjection", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionScaleFactor", "ProjectionHeight"}},
    {"Lambert Conic 2SP", "PROJECTION_TYPE_LAMBERT_CUT_CONIC", "uiLambertCutConicProjection", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionScaleFactor", "ProjectionHeight", "FirstLatitude", "SecondLatitude"}},
    {"Stereographic", "PROJECTION_TYPE_STEREOGRAPHIC", "uiStereographicProjection", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionScaleFactor", "ProjectionHeight"}},
    {"Web Mercator", "PROJECTION_TYPE_WEB_MERCATOR", "uiWebMercatorProjection", {"CentralMeridian", "FalseEasting", "FalseNorthing"}},
    {"Oblique Stereographic", "PROJECTION_TYPE_OBLIQUE_STEREOGRAPHIC", "uiObliqueStereographicProjection", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionScaleFactor"}},
    {"Cassini", "PROJECTION_TYPE_CASSINI", "uiCassiniProjection", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionHeight"}},
    {"Oblique Mercator", "PROJECTION_TYPE_OBLIQUE_MERCATOR", "uiObliqueMercatorProjection", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionScaleFactor", "ProjectionHeight"}},
    {"Romanian Stereographic 1970", "PROJECTION_ROMANIAN_1970", "uiRomanian1970", {}},
    {"Mercator(scale)", "MERCATOR", "uiMercator", {"CentralMeridian", "FalseEasting", "FalseNorthing", "ProjectionScaleFactor", "ProjectionHeight", "AverageLatitude"}},
    {"Mercator(std para)", "MERCATOR_STD_LAT", "uiMercatorStdLat", {"CentralMeridian", "FalseEasting", "FalseNorthing", "ProjectionScaleFactor", "ProjectionHeight", "AverageLatitude", "FirstLatitude"}},
    {"UPS", "UPS", "uiUps", {"CentralMeridian", "Hemisphere", "ProjectionHeight", "AverageLatitude"}},
    {"Polar Stereographic(scale)", "POLAR_STEREOGRAPHIC", "uiPolarStereographic", {"CentralMeridian", "FalseEasting", "FalseNorthing", "ProjectionScale", "ProjectionHeight", "AverageLatitude"}},
    {"Polar Stereographic(std para)", "POLAR_STEREOGRAPHIC_STD_LAT", "uiPolarStereographicStdLat", {"CentralMeridian", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude", "FirstLatitude"}},
    {"Bonne", "BONNE", "uiBonne", {"CentralMeridian", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude", "FirstLatitude"}},
    {"Transverse Cylindrical Equal Area", "TRANSVERSE_EQUAL_AREA_CYLINDER", "uiTransverseEqualAreaCylinder", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionScaleFactor", "ProjectionHeight", "AverageLatitude"}},
    {"Equal Area Cylindrical", "EQUAL_AREA_CYLINDER", "uiEqualAreaCylinder", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude"}},
    {"Azimuthal Equidistant", "EQUAL_DIS_AZIMUTH", "uiEqualDisAzimuth", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude"}},
    {"Gnomonic", "GNOMONIC", "uiGnomonic", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude"}},
    {"Orthographic", "ORTHOGRAPHIC", "uiOrthographic", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude"}},
    {"Polyconic", "POLYCONIC", "uiPolyconic", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude"}},
    {"EckertIV", "ECKERTIV", "uiEckertiv", {"CentralMeridian", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude"}},
    {"EckertVI", "ECKERTVI", "uiEckertvi", {"CentralMeridian", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude"}},
    {"Miller Cylindrical", "MILLER_CYLINDER", "uiMillerCylinder", {"CentralMeridian", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude"}},
    {"Mollweide", "MOLLWEIDE", "uiMollweide", {"CentralMeridian", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude"}},
    {"Sinusoidal", "SINUSOIDAL", "uiSinusoidal", {"CentralMeridian", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude"}},
    {"Van Der Grinten", "VANDERGRINTEN", "uiVanDerGrinten", {"CentralMeridian", "FalseEasting", "FalseNorthing", "ProjectionHeight", "AverageLatitude"}},
    {"Krovak", "KROVAK_OBLIQUE_CONIC", "uiKrovakObliqueConic", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "Azimuth", "ProjectionScaleFactor", "FirstLatitude"}},
    {"Whitney oblique axis Mercator projection", "HOT_OBLIQUE_MERCATOR_VAR_A", "uiHotineObliqueMercatorAProjection", {"CentralMeridian", "OriginLatitude", "FalseEasting", "FalseNorthing", "Azimuth", "RectGridAng", "ProjectionScaleFactor"}},
};

// The result iterates in sorted key order, not in table order, which is why the display names get
// a list of their own.
QMap<QString, QString> buildTypes() {
  QMap<QString, QString> map;
  for (const CatalogueRow& row : kCatalogue) map.insert(QString::fromLatin1(row.displayName), QString::fromLatin1(row.typeName));
  return map;
}

// Follows the table from top to bottom, so moving a row moves its entry in this list. The names
// are stored untranslated.
QVariantList buildDisplayNames() {
  QVariantList list;
  for (const CatalogueRow& row : kCatalogue) list.append(QString::fromLatin1(row.displayName));
  return list;
}

// Keyed by type name and not by display name: "GAUSS" leads to "gaussProjection" and "UPS" to
// "uiUps".
QMap<QString, QString> buildGroups() {
  QMap<QString, QString> map;
  for (const CatalogueRow& row : kCatalogue) map.insert(QString::fromLatin1(row.typeName), QString::fromLatin1(row.groupKey));
  return map;
}

// Keeps the parameter order of the row. A projection without parameters still gets an entry, so
// looking up "Romanian Stereographic 1970" gives an empty list, whereas an unknown name gives
// nullopt.
QMap<QString, QStringList> buildParameters() {
  QMap<QString, QStringList> map;
  for (const CatalogueRow& row : kCatalogue) {
    QStringList parameters;
    for (const char* p : row.parameters) parameters.append(QString::fromLatin1(p));
    map.insert(QString::fromLatin1(row.displayName), parameters);
  }
  return map;
}

// Works for each of the maps here. constFind neither inserts a missing key nor detaches the shared
// data, which operator[] on a non-const map would do; the value found is returned as a copy.
template <typename Map>
std::optional<typename Map::mapped_type> find(const Map& map, const QString& key) {
  const auto it = map.constFind(key);
  if (it == map.constEnd()) return std::nullopt;
  return it.value();
}

}  // namespace

// These four are initialised in the order of their definitions, after the table above them, which
// they read. Keep them below the table. Initialisers of static objects in other source files must
// not rely on them, because the order between source files is not fixed.
const QMap<QString, QString> ProjectionTypeByDisplayName = buildTypes();
const QVariantList ProjectionDisplayNames = buildDisplayNames();
const QMap<QString, QString> ProjectionGroupByType = buildGroups();
const QMap<QString, QStringList> ProjectionParametersByDisplayName = buildParameters();

std::optional<QString> projectionTypeForDisplayName(const QString& displayName) {
  return find(ProjectionTypeByDisplayName, displayName);
}

// The readers chain this after a type lookup: "Bonne" gives "BONNE", and that gives "uiBonne".
std::optional<QString> projectionGroupForType(const QString& typeName) { return find(ProjectionGroupByType, typeName); }

std::optional<QStringList> projectionParametersForDisplayName(const QString& displayName) {
  return find(ProjectionParametersByDisplayName, displayName);
}

// Scans the map by value, which is enough for a table this small. "KROVAK_OBLIQUE_CONIC" gives
// "Krovak"; the comparison is exact, so "krovak_oblique_conic" gives nullopt.
std::optional<QString> projectionDisplayNameForType(const QString& typeName) {
  for (auto it = ProjectionTypeByDisplayName.constBegin(); it != ProjectionTypeByDisplayName.constEnd(); ++it)
    if (it.value() == typeName) return it.key();
  return std::nullopt;
}

// An unknown display name answers false, the same as a parameter that does not apply. For "UTM"
// the answer is true for "CentralMeridian" and false for "OriginLatitude", because its row lists
// just the meridian and the height.
bool projectionUsesParameter(const QString& displayName, const QString& parameter) {
  const auto it = ProjectionParametersByDisplayName.constFind(displayName);
  return it != ProjectionParametersByDisplayName.constEnd() && it->contains(parameter);
}

}  // namespace KT::Widgets
