/*
 * Defines one default-initialised constant of the type the header brings in.
 */
#include "qldata_codec/_HT_ZEPHRIN_FILE.h"

const _HT_ZEPHRIN_FILE ht_zephrin_file;
