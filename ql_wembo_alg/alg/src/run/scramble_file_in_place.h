// In-place scramble of the run's text outputs: every byte XOR the product's
// two-byte scramble key (byte i with key byte i mod 2), the same whole-file
// scramble as the container library's, so either side reads the other's
// files back. Applying it twice restores the plain bytes.
#pragma once

#include <string>

#include "wembo_refine_export.h"

// Reads source (UTF-8 path) whole, scrambles it and writes the result to
// destination; the job passes one path for both. The result is written under
// a temporary name beside destination and then renamed over it, so a failed
// write leaves destination as it was. False when source does not exist or
// does not open, or when the result cannot be written; true after the
// rewrite. File-system errors other than "not found" while checking that
// source exists or reading its size are thrown as
// std::filesystem::filesystem_error naming "exists" or "file_size".
WEMBO_REFINE_EXPORT bool scramble_file_in_place(const std::string& destination, const std::string& source);
