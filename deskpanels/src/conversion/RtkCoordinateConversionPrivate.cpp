#include "conversion/RtkCoordinateConversionPrivate.h"

namespace KT::Widgets {

RtkCoordinateConversionPrivate::RtkCoordinateConversionPrivate() : QObject(nullptr) {}

RtkCoordinateConversionPrivate::~RtkCoordinateConversionPrivate() = default;

void RtkCoordinateConversionPrivate::setCoordinateDatabase(const QString& fileName, bool open) {
  coordinateDatabaseFile_ = fileName;
  coordinateDatabaseOpen_ = open;
}

}  // namespace KT::Widgets
