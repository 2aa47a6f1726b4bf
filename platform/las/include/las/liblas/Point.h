#pragma once
// C++ front end over the LAS core: one point with the scale and offset of
// the header it was read under, so that its real coordinates can be read and
// its Z set, or built from scratch on a header's scale and offset. A copy
// carries every attribute of the record.
#include <cstdint>

#include "las/LasPoint.h"
#include "las/liblas/Header.h"
#include "platform_las_export.h"

namespace liblas {

// A colour of a point: the three 16-bit fields, stored as given.
class PLATFORM_LAS_EXPORT Color {
 public:
  Color() = default;
  Color(std::uint16_t red, std::uint16_t green, std::uint16_t blue) : rgb_{red, green, blue} {}
  std::uint16_t GetRed() const { return rgb_[0]; }
  std::uint16_t GetGreen() const { return rgb_[1]; }
  std::uint16_t GetBlue() const { return rgb_[2]; }

 private:
  std::uint16_t rgb_[3] = {0, 0, 0};
};

class PLATFORM_LAS_EXPORT Point {
 public:
  Point() = default;
  Point(const ql::las::LasPoint& point, const Header& header);
  // An empty point bound to header's scale and offset (taken at
  // construction; header may be destroyed afterwards).
  explicit Point(const Header* header);

  double GetX() const { return point_.X * scale_[0] + offset_[0]; }
  double GetY() const { return point_.Y * scale_[1] + offset_[1]; }
  double GetZ() const { return point_.Z * scale_[2] + offset_[2]; }
  // Stores value with the header's z scale and offset, rounded to the nearest
  // integer (saturating at the 32-bit range; NaN stores 0).
  void SetZ(double value);
  void SetX(double value);
  void SetY(double value);
  void SetCoordinates(double x, double y, double z) {
    SetX(x);
    SetY(y);
    SetZ(z);
  }
  double GetTime() const { return point_.gps_time; }
  void SetTime(double value) { point_.gps_time = value; }
  std::uint16_t GetIntensity() const { return point_.intensity; }
  void SetIntensity(std::uint16_t value) { point_.intensity = value; }
  Color GetColor() const { return Color(point_.rgb[0], point_.rgb[1], point_.rgb[2]); }
  void SetColor(const Color& color) {
    point_.rgb[0] = color.GetRed();
    point_.rgb[1] = color.GetGreen();
    point_.rgb[2] = color.GetBlue();
  }

  // The core's point record.
  const ql::las::LasPoint& las() const { return point_; }
  ql::las::LasPoint& las() { return point_; }

 private:
  ql::las::LasPoint point_;
  double scale_[3] = {1.0, 1.0, 1.0};
  double offset_[3] = {0.0, 0.0, 0.0};
};

}  // namespace liblas
