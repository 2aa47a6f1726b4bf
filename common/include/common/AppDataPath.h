#pragma once
// The product's default data folder in the user's writable application-data
// location: one rule for every library that keeps files there (the utility
// library's default path, the SLAM run's log folders). Header only, because
// the rule needs Qt Core and the common helpers link no Qt; the includer
// links Qt5::Core.
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include "common/ProductSettings.h"

namespace ql::common {

// The user's application-data root: Qt's writable application-data location
// without the organisation and application folders Qt appends (dropped by
// position, so every product of the maker shares one root). Native
// separators, ends with the native separator. Nothing is created.
inline QString applicationDataRoot() {
  const QString separator(QDir::separator());
  const QString location =
      QDir::cleanPath(QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
  QStringList parts = location.split(QLatin1Char('/'), Qt::KeepEmptyParts);
  if (!QCoreApplication::applicationName().isEmpty() && !parts.isEmpty()) parts.removeLast();
  if (!QCoreApplication::organizationName().isEmpty() && !parts.isEmpty()) parts.removeLast();
  QString root = QDir::cleanPath(parts.join(separator));
  if (!root.endsWith(separator)) root += separator;
  return root;
}

// The product's data folder: applicationDataRoot() followed by the product
// folder word (productFolderWord(): the setting "product_folder" when it is a
// plain folder name). Native separators, no trailing separator. Nothing is
// created.
inline QString productDataFolder() {
  return QDir::toNativeSeparators(applicationDataRoot() + QString::fromStdString(productFolderWord()));
}

}  // namespace ql::common
