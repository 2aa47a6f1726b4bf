// Small helpers of the SLAM readers: bounded printf-style formatting that does
// not depend on the process locale, the operation that does nothing (the
// body of the reader hooks) and an index check.
#pragma once

#include <cstddef>

#include "wembo_refine_export.h"

// printf-style formatting into buf (capacity bytes, terminating zero included)
// under the "C" locale whatever the process locale is. Returns the number of
// characters written, or -1 when buf is null, capacity is 0, the format fails
// or the text does not fit (buf then holds an empty text).
WEMBO_REFINE_EXPORT int sprintf_s_inline(char* buf, std::size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Does nothing.
WEMBO_REFINE_EXPORT void empty_noop();

// True when index is a position of a sequence of the given size.
inline bool in_range(int index, std::size_t size) { return index >= 0 && static_cast<std::size_t>(index) < size; }
