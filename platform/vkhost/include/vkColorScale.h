#pragma once

#include "vkhost_export.h"

#include <QSharedPointer>
#include <QString>

// A colour scale of the host, by which a displayed scalar field is coloured.
// The stand-in keeps only what names a scale: its name and, for the host's
// default scales, their number.
class VKHOST_EXPORT vkColorScale {
 public:
  using Shared = QSharedPointer<vkColorScale>;

  explicit vkColorScale(const QString& name, int defaultNumber = -1) : m_name(name), m_defaultNumber(defaultNumber) {}

  const QString& getName() const { return m_name; }
  // The number of a default scale of the host; -1 for any other scale.
  int defaultNumber() const { return m_defaultNumber; }

 private:
  QString m_name;
  int m_defaultNumber;
};
