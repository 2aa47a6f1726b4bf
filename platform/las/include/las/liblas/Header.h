#pragma once
// C++ front end over the LAS core, in the shape of the reader-factory LAS
// library the product calls: the header of a LAS file, copied by value.
#include <cstdint>

#include "las/LasHeader.h"
#include "platform_las_export.h"

namespace liblas {

class PLATFORM_LAS_EXPORT Header {
 public:
  Header() = default;
  explicit Header(const ql::las::LasHeader& header) : header_(header) {}

  double GetOffsetX() const { return header_.x_offset; }
  double GetOffsetY() const { return header_.y_offset; }
  double GetOffsetZ() const { return header_.z_offset; }
  double GetScaleX() const { return header_.x_scale_factor; }
  double GetScaleY() const { return header_.y_scale_factor; }
  double GetScaleZ() const { return header_.z_scale_factor; }
  // The legacy count, or the LAS 1.4 extended count when that is 0.
  std::uint64_t GetPointRecordsCount() const { return header_.pointCount(); }
  std::uint8_t GetDataFormatId() const { return header_.point_data_format; }
  std::uint8_t GetVersionMajor() const { return header_.version_major; }
  std::uint8_t GetVersionMinor() const { return header_.version_minor; }
  double GetMinX() const { return header_.min_x; }
  double GetMinY() const { return header_.min_y; }
  double GetMinZ() const { return header_.min_z; }
  double GetMaxX() const { return header_.max_x; }
  double GetMaxY() const { return header_.max_y; }
  double GetMaxZ() const { return header_.max_z; }

  // Setters for a header written from scratch. The writer writes LAS 1.2
  // whatever the version set; a new point format also sets the record
  // length to that format's own.
  void SetVersionMajor(std::uint8_t value) { header_.version_major = value; }
  void SetVersionMinor(std::uint8_t value) { header_.version_minor = value; }
  void SetDataFormatId(std::uint8_t format);
  void SetScale(double x, double y, double z);
  void SetOffset(double x, double y, double z);
  void SetPointRecordsCount(std::uint32_t count) { header_.number_of_point_records = count; }
  void SetMin(double x, double y, double z);
  void SetMax(double x, double y, double z);

  // The core's header fields.
  const ql::las::LasHeader& las() const { return header_; }

 private:
  ql::las::LasHeader header_;
};

}  // namespace liblas
