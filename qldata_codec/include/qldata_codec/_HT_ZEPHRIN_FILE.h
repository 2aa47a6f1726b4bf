#pragma once
// The container library's description of the device data files; the table
// and column names themselves are defined in common/HtZephrinTables.h.
#include "common/HtZephrinTables.h"
#include "qldata_codec_export.h"

// The library-wide description, built when the library is loaded and
// destroyed when it is unloaded. Nothing in the library reads it.
QLDATA_CODEC_EXPORT extern const _HT_ZEPHRIN_FILE ht_zephrin_file;
