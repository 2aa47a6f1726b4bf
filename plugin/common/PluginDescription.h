#pragma once

#include <QJsonDocument>
#include <QString>

// What the default plug-in interface keeps of a plug-in: the identifier the
// host gave it and its metadata document (empty when the file could not be
// read or parsed).
struct PluginDescription {
  QString interfaceId;
  QJsonDocument metadata;
};
