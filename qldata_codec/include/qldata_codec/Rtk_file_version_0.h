#pragma once
// Conversions between an RTK text file (rows of the RTK part file) and the
// compact RTK data file of version 0: a 64-byte `Rtk_encode_header` followed
// by one 88-byte `Rtk_point_data_version_0` per row. Both print their
// progress on standard output.
#include <string>

#include "qldata_codec/Rtk_encode_header.h"
#include "qldata_codec/Rtk_point_data_version_0.h"
#include "qldata_codec_export.h"

// Writes the binary file `out_bin` from the text file `in_txt` (UTF-8 paths).
// Each line with at least one token gives a record of its first eleven values
// (the longest leading number of each token, 0 when there is none or the
// line has fewer tokens). A missing text file gives a header of 0 rows. A
// failed write leaves no binary file.
QLDATA_CODEC_EXPORT void get_rtk_encode_file_version_0(const std::string& out_bin, const std::string& in_txt);

// Writes the text file `out_txt` from the binary file `in_bin` (UTF-8 paths),
// one CR LF line of eleven fields per record. Only the records that the file
// holds are written, whatever row count its header claims; a missing binary
// file gives an empty text file. A failed write leaves no text file.
QLDATA_CODEC_EXPORT void decode_rtk_file_version_0(const std::string& out_txt, const std::string& in_bin);
