#pragma once
// The sub-pack class of each part type: how to create one and how to copy one.
#include "qldata_codec/Base_qldata_sub_pack.h"

namespace ql::qldata_codec {

// A copy of `source` made by its class's copy assignment, or null when
// `source` is null, its type has no class, or the object is not of the class
// of its type. The caller owns it.
Base_qldata_sub_pack* copySubPackByType(const Base_qldata_sub_pack* source);

}  // namespace ql::qldata_codec
