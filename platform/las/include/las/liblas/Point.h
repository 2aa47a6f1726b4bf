#pragma once
// C++ front end over the LAS core: one point with the scale and offset of
// the header it was read under, so that its real coordinates can be read and
// its Z set. A copy carries every attribute of the record.
#include "las/LasPoint.h"
#include "las/liblas/Header.h"
#include "platform_las_export.h"

namespace liblas {

class PLATFORM_LAS_EXPORT Point {
 public:
  Point() = default;
  Point(const ql::las::LasPoint& point, const Header& header);

  double GetX() const { return point_.X * scale_[0] + offset_[0]; }
  double GetY() const { return point_.Y * scale_[1] + offset_[1]; }
  double GetZ() const { return point_.Z * scale_[2] + offset_[2]; }
  // Stores value with the header's z scale and offset, rounded to the nearest
  // integer (saturating at the 32-bit range; NaN stores 0).
  void SetZ(double value);
  double GetTime() const { return point_.gps_time; }

  // The core's point record.
  const ql::las::LasPoint& las() const { return point_; }
  ql::las::LasPoint& las() { return point_; }

 private:
  ql::las::LasPoint point_;
  double scale_[3] = {1.0, 1.0, 1.0};
  double offset_[3] = {0.0, 0.0, 0.0};
};

}  // namespace liblas
