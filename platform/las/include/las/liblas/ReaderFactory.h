#pragma once
// C++ front end over the LAS core: creates readers on LAS streams.
#include <istream>

#include "las/liblas/Reader.h"
#include "platform_las_export.h"

namespace liblas {

class PLATFORM_LAS_EXPORT ReaderFactory {
 public:
  // A reader positioned at the first point. Throws std::runtime_error with
  // the reason when the stream holds no readable uncompressed LAS 1.0-1.4
  // data ("compressed LAS is not supported" for LAZ).
  Reader CreateWithStream(std::istream& stream);
};

}  // namespace liblas
