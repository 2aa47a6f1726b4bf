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

  // The core's header fields.
  const ql::las::LasHeader& las() const { return header_; }

 private:
  ql::las::LasHeader header_;
};

}  // namespace liblas
