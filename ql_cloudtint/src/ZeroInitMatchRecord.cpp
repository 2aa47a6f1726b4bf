/*
 * Overwrites the record with a value-initialized one and returns the same reference.
 */
#include "ZeroInitMatchRecord.h"

namespace cloudtint {

cameraIntrinsics& zero_init_match_record(cameraIntrinsics& record) {
  record = cameraIntrinsics{};
  return record;
}

}  // namespace cloudtint
