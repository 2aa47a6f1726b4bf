#pragma once
// LAS files for the colouring tests, written by Python's struct module from
// the field layout of the LAS format (an independent writer), and the same
// module as a reader of written files.
#include <string>

#include "ql_test/RunCommand.h"

namespace cloudtint_test {

// Python code shared by the writers: header of LAS 1.<minor> (1.2: 227 bytes,
// 1.4: 375 bytes) with `n` points of `fmt`/`length` and the given offsets and
// scales; compressed=1 sets bit 7 of the format byte as LAZ writers do.
inline const char* kLasHeaderPy = R"PY(
import struct, sys
def header(minor, fmt, length, n, scale, offset, compressed=0):
    size = 227 if minor == 2 else 375
    h = b"LASF" + struct.pack("<HHIHH8sBB32s32sHHHIIBHI5I", 0, 0, 0, 0, 0, b"", 1, minor, b"", b"", 0, 0,
                              size, size, 0, fmt | (0x80 if compressed else 0), length,
                              n if minor == 2 else 0, n if minor == 2 else 0, 0, 0, 0, 0)
    h += struct.pack("<3d3d6d", *scale, *offset, 0, 0, 0, 0, 0, 0)
    if minor == 4:
        h += struct.pack("<QQIQ15Q", 0, 0, 0, n, n, *([0] * 14))
    assert len(h) == size
    return h
)PY";

inline ql_test::CommandResult runLasPython(const std::string& body, const std::string& path) {
  return ql_test::runPythonCode(std::string(kLasHeaderPy) + body, {path});
}

}  // namespace cloudtint_test
