// RtklocalTrans: WGS84 geodetic points to an EPSG system through PROJ.
#include <proj.h>

#include <QtCore/QString>
#include <QtCore/QtDebug>

#include <cmath>
#include <memory>

#include "conversion/RtkCoordinateConversionPrivate.h"

namespace KT::Widgets {
namespace {

// The source keeps its trailing blank: it is the definition the converted
// files of earlier versions were made with.
constexpr const char* kWgs84Geodetic = "+proj=longlat +datum=WGS84 +no_defs ";

struct ProjContextDeleter {
  void operator()(PJ_CONTEXT* context) const { proj_context_destroy(context); }
};
struct ProjDeleter {
  void operator()(PJ* operation) const { proj_destroy(operation); }
};

// Only a code of decimal digits names an EPSG system; any other text would
// make PROJ read more than a code from it.
bool isEpsgCodeText(const QString& code) {
  if (code.isEmpty()) return false;
  for (const QChar c : code)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

}  // namespace

bool RtkCoordinateConversionPrivate::RtklocalTrans(const char* epsgCode, const std::vector<BLHCoordinate>& points,
                                                   std::vector<ENUCoordinate>& out) const {
  const QString code = epsgCode != nullptr ? QString::fromLocal8Bit(epsgCode) : QString();
  // A context of the call's own: PROJ contexts must not be shared by threads.
  std::unique_ptr<PJ_CONTEXT, ProjContextDeleter> context(proj_context_create());
  if (!context || !isEpsgCodeText(code)) {
    qDebug() << "PJ dll error";
    return false;
  }
  proj_log_level(context.get(), PJ_LOG_NONE);
  const QByteArray target = QByteArrayLiteral("EPSG:") + code.toLatin1();
  std::unique_ptr<PJ, ProjDeleter> operation;
  {
    std::unique_ptr<PJ, ProjDeleter> raw(
        proj_create_crs_to_crs(context.get(), kWgs84Geodetic, target.constData(), nullptr));
    if (raw) operation.reset(proj_normalize_for_visualization(context.get(), raw.get()));
  }
  if (!operation) {
    qDebug() << "PJ dll error";
    return false;
  }

  std::vector<ENUCoordinate> converted;
  converted.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const BLHCoordinate& p = points[i];
    const PJ_COORD result =
        proj_trans(operation.get(), PJ_FWD, proj_coord(p.longitude, p.latitude, p.height, 0.0));
    const ENUCoordinate e{result.xyz.x, result.xyz.y, result.xyz.z};
    // PROJ marks a point it cannot transform with infinite coordinates; such
    // a point would register the cloud far away, so the call fails instead.
    if (!std::isfinite(e.east) || !std::isfinite(e.north) || !std::isfinite(e.up)) {
      qDebug().noquote() << QStringLiteral("RTK point %1 (%2, %3, %4) cannot be transformed to %5")
                                .arg(i)
                                .arg(p.longitude, 0, 'g', 12)
                                .arg(p.latitude, 0, 'g', 12)
                                .arg(p.height, 0, 'g', 12)
                                .arg(QString::fromLatin1(target));
      return false;
    }
    converted.push_back(e);
  }
  out.insert(out.end(), converted.begin(), converted.end());
  return true;
}

}  // namespace KT::Widgets
