#pragma once
// The record of a stored coordinate system, built from its parameter object
// in the conversion history. Values the object lacks, or holds with the
// wrong JSON type, read as 0, false or empty; the corrections are read only
// when enabled.
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include "deskpanels/CoordinateSystemParam.h"

namespace KT::Widgets {

// The history's entry of that name (an absent name reads as an empty
// object, after the history's log line).
CoordinateSystemParam readParameterRecord(const QString& name);

// The same rules applied to a given parameter object.
CoordinateSystemParam parameterRecordFromJson(const QString& name, const QJsonObject& object);

}  // namespace KT::Widgets
