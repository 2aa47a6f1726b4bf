/*
 * Passes the new record's camera to zero_init_match_record after the default member initialisers.
 */
#include "MatchRecord.h"

#include "ZeroInitMatchRecord.h"

namespace cloudtint {

PtsIntensityandImageMatchParam::PtsIntensityandImageMatchParam() { zero_init_match_record(camera); }

}  // namespace cloudtint
