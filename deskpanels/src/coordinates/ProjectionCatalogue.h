#pragma once
// The catalogue of the 33 map projections a custom coordinate system can
// name. Each projection has a display name (the editor's list entry and the
// catalogue's key), a type name (stored under "projectionType"), the key of
// the JSON member that holds its parameter values, and the parameters that
// apply to it (the editor fields it enables).
//
// The tables are built once, when the library is loaded, and never change,
// so any thread may read them. Keys compare exactly and case-sensitively.
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>

#include <optional>

namespace KT::Widgets {

// display name -> projection type name
extern const QMap<QString, QString> ProjectionTypeByDisplayName;
// The display names in catalogue order (the order the editor offers them).
extern const QVariantList ProjectionDisplayNames;
// projection type name -> parameter-group key
extern const QMap<QString, QString> ProjectionGroupByType;
// display name -> names of the parameters that apply
extern const QMap<QString, QStringList> ProjectionParametersByDisplayName;

// Lookups that report a missing key as nullopt and never add an entry.
std::optional<QString> projectionTypeForDisplayName(const QString& displayName);
std::optional<QString> projectionGroupForType(const QString& typeName);
std::optional<QStringList> projectionParametersForDisplayName(const QString& displayName);
// The display name whose type name is typeName (type names are unique).
std::optional<QString> projectionDisplayNameForType(const QString& typeName);
// Whether the parameter applies to the projection (the list used as a set).
bool projectionUsesParameter(const QString& displayName, const QString& parameter);

}  // namespace KT::Widgets
