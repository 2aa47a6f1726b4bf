// A measured position of a pose variable. Error: t(x) - measured.
#pragma once

#include "gtsam/NonlinearFactor.h"
#include "gtsam/Types.h"
#include "platform_gtsam_export.h"

namespace gtsam {

class PLATFORM_GTSAM_EXPORT GPSFactor : public NonlinearFactor {
 public:
  GPSFactor(Key key, const Point3& measured, const SharedNoiseModel& model);

 private:
  friend struct detail::Access;
  Point3 measured_;
};

}  // namespace gtsam
