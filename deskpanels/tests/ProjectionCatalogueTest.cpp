// The projection catalogue: its four tables agree with each other, keep the
// exact spellings the conversion service expects, and lookups never add.
#include <gtest/gtest.h>

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "coordinates/ProjectionCatalogue.h"

namespace {

using namespace KT::Widgets;

// Checks that the projection tables describe the same set of projections, that their names follow
// fixed patterns and that lookups match exactly. displayNameList turns the variant list into
// strings and keeps its order, which matters: some checks name entries by position, and the
// pattern test sorts projections into bands by row number. Moving or inserting an entry therefore
// changes what these tests expect. The table sizes are checked at the start and again after many
// failed lookups, because indexing a Qt map with a missing key would insert it.
QStringList displayNameList() {
  QStringList names;
  for (const QVariant& v : ProjectionDisplayNames) names.append(v.toString());
  return names;
}

TEST(ProjectionCatalogue, TablesHoldTheSame33Projections) {
  EXPECT_EQ(ProjectionTypeByDisplayName.size(), 33);
  EXPECT_EQ(ProjectionDisplayNames.size(), 33);
  EXPECT_EQ(ProjectionGroupByType.size(), 33);
  EXPECT_EQ(ProjectionParametersByDisplayName.size(), 33);

  const QStringList names = displayNameList();
  // The map's keys come out sorted, so a sorted copy is compared and the catalogue order stays in
  // names. Equality also rules out a repeated display name.
  QStringList sorted = names;
  sorted.sort();
  EXPECT_EQ(sorted, ProjectionTypeByDisplayName.keys());
  EXPECT_EQ(sorted, ProjectionParametersByDisplayName.keys());
  for (const char* name : {"EckertIV", "EckertVI", "Miller Cylindrical"})
    EXPECT_EQ(names.count(QString::fromLatin1(name)), 1) << name;
  // Catalogue order, as the editor offers it.
  EXPECT_EQ(names.first(), QStringLiteral("Gauss-Kruger"));
  // Positions count from 0, so this is row 19 in the numbering of the pattern test.
  EXPECT_EQ(names.at(18), QStringLiteral("Bonne"));
  EXPECT_EQ(names.last(), QStringLiteral("Whitney oblique axis Mercator projection"));

  // Type names are unique and each has a group key, so the reverse lookup
  // finds exactly one display name.
  QSet<QString> types;
  // Looping over a Qt map this way gives its values, here the type names, not its keys.
  for (const QString& type : ProjectionTypeByDisplayName) {
    types.insert(type);
    EXPECT_TRUE(ProjectionGroupByType.contains(type)) << type.toStdString();
  }
  // A set drops repeats, so 33 members mean that no two projections share a type.
  EXPECT_EQ(types.size(), 33);
  for (auto it = ProjectionTypeByDisplayName.constBegin(); it != ProjectionTypeByDisplayName.constEnd(); ++it)
    EXPECT_EQ(projectionDisplayNameForType(it.value()), it.key());
}

TEST(ProjectionCatalogue, NamesFollowTheStatedPatterns) {
  QStringList sameAsType;
  for (auto it = ProjectionTypeByDisplayName.constBegin(); it != ProjectionTypeByDisplayName.constEnd(); ++it)
    if (it.key() == it.value()) sameAsType.append(it.key());
  EXPECT_EQ(sameAsType, (QStringList{QStringLiteral("UPS"), QStringLiteral("UTM")}));

  const QStringList names = displayNameList();
  for (int i = 0; i < names.size(); ++i) {
    // Rows count from 1, and the bands below are given in these numbers.
    const int row = i + 1;
    // Both results are dereferenced without a check, so each display name must have a type and
    // each type a group. The table test above covers this.
    const QString type = *projectionTypeForDisplayName(names.at(i));
    const QString group = *projectionGroupForType(type);
    SCOPED_TRACE(group.toStdString());
    const bool ui = group.startsWith(QLatin1String("ui"));
    const bool projection = group.endsWith(QLatin1String("Projection"));
    if (row <= 4) {
      // "gaussProjectionMeanLatitude" holds the word inside, not at the end.
      EXPECT_TRUE(!ui && group.contains(QLatin1String("Projection")));
    } else if (row <= 12 || row == 33) {
      // Rows 5 to 12 and the last row have both the prefix and the ending.
      EXPECT_TRUE(ui && projection);
    } else {
      // Rows 13 to 32 have the prefix alone, such as "uiBonne" in row 19.
      EXPECT_TRUE(ui && !projection);
    }
    // The bands for type names differ from those for groups: row 33 has no "PROJECTION_" prefix,
    // and row 13 has one without "TYPE_".
    if (row >= 5 && row <= 12)
      EXPECT_TRUE(type.startsWith(QLatin1String("PROJECTION_TYPE_")));
    else if (row == 13)
      EXPECT_EQ(type, QStringLiteral("PROJECTION_ROMANIAN_1970"));
    else
      EXPECT_FALSE(type.startsWith(QLatin1String("PROJECTION_")));
  }
}

TEST(ProjectionCatalogue, ParameterListsAreSetsWithoutEmptyEntries) {
  // A projection without parameters has an empty list, which is not the same as an unknown name:
  // that gives no list at all, and the dereference here would be invalid.
  EXPECT_TRUE(projectionParametersForDisplayName(QStringLiteral("Romanian Stereographic 1970"))->isEmpty());
  for (const QStringList& list : ProjectionParametersByDisplayName) {
    EXPECT_FALSE(list.contains(QString()));
    // Equal sizes mean that the set dropped nothing, so no parameter is listed twice.
    EXPECT_EQ(list.size(), QSet<QString>(list.begin(), list.end()).size());
  }
  struct UseCase {
    const char* displayName;
    const char* parameter;
    bool uses;
  };
  // Several rows pair near-identical names, such as "ProjectionScale" and "ProjectionScaleFactor"
  // or "Azimuth" and "azimuth", so a prefix or case-blind match fails. An unknown projection
  // answers false.
  const UseCase cases[] = {
      {"Gauss-Kruger", "GaussFalseEasting", true},
      {"Gauss-Kruger", "FalseEasting", false},
      {"Gauss-Kruger", "ProjectionScale", true},
      {"Transverse Mercator", "ProjectionScale", false},
      {"Transverse Mercator", "ProjectionScaleFactor", true},
      {"Lambert Conic 2SP", "SecondLatitude", true},
      {"UPS", "Hemisphere", true},
      {"Whitney oblique axis Mercator projection", "RectGridAng", true},
      {"Krovak", "Azimuth", true},
      {"Krovak", "azimuth", false},
      {"Web Mercator", "", false},
      {"Oblique Stereographic", "ProjectionHeight", false},
      {"Unknown", "CentralMeridian", false},
  };
  for (const UseCase& c : cases)
    EXPECT_EQ(projectionUsesParameter(QString::fromLatin1(c.displayName), QString::fromLatin1(c.parameter)), c.uses)
        << c.displayName << " / " << c.parameter;
}

TEST(ProjectionCatalogue, LookupsAreExactAndNeverAdd) {
  for (const QString& name : displayNameList()) {
    const QString lower = name.toLower();
    // A name without capitals would be unchanged and rightly found, so it cannot serve as a miss.
    if (lower == name) continue;
    EXPECT_FALSE(projectionTypeForDisplayName(lower)) << lower.toStdString();
    EXPECT_FALSE(projectionParametersForDisplayName(lower)) << lower.toStdString();
    EXPECT_FALSE(projectionGroupForType(lower)) << lower.toStdString();
    // value() is used because it leaves the map as it is, whereas the index operator could add an
    // entry and spoil the size checks below.
    EXPECT_FALSE(projectionGroupForType(ProjectionTypeByDisplayName.value(name).toLower()));
  }
  // An empty optional never equals a string, so a failed lookup fails the check without being
  // dereferenced.
  EXPECT_EQ(projectionGroupForType(QStringLiteral("BONNE")), QStringLiteral("uiBonne"));
  EXPECT_EQ(projectionTypeForDisplayName(QStringLiteral("Gauss-Kruger")), QStringLiteral("GAUSS"));
  EXPECT_FALSE(projectionGroupForType(QString()));
  EXPECT_FALSE(projectionTypeForDisplayName(QString()));
  EXPECT_FALSE(projectionParametersForDisplayName(QString()));
  EXPECT_FALSE(projectionDisplayNameForType(QString()));
  // After all the misses above the sizes must still be 33; a lookup that inserted its key would
  // have made a table grow.
  EXPECT_EQ(ProjectionGroupByType.size(), 33);
  EXPECT_EQ(ProjectionTypeByDisplayName.size(), 33);
  EXPECT_EQ(ProjectionParametersByDisplayName.size(), 33);
}

}  // namespace
