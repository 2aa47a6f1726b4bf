#pragma once
// File and memory helpers of the SLAM library. Paths are UTF-8 text inside the
// library and are opened through their wide form, so names outside any single
// code page open on every platform.
#include <cstdint>
#include <string>
#include <vector>

#include "wembo_refine_export.h"

// UTF-8 to wide text. Throws std::range_error when the text is not valid UTF-8
// (the standard converter's behaviour); callers treat that as a file that
// does not open.
WEMBO_REFINE_EXPORT std::wstring utf8_to_wstring(const std::string& utf8);

// True when the file opens for reading. Invalid UTF-8 gives false.
WEMBO_REFINE_EXPORT bool utf8_file_readable(const std::string& path);

// True when the file parses as one YAML document. A file that does not open
// parses as an empty document, so callers test that it opens first; a folder
// and a path holding a NUL give false.
WEMBO_REFINE_EXPORT bool yaml_file_parses(const std::wstring& path);

// Reads the whole file into buffer, which holds capacity bytes, in 1 MiB
// chunks. Throws std::filesystem::filesystem_error ("file_size") when the size
// cannot be read (missing file). False when the file does not open, is larger
// than capacity, or cannot be read in full.
WEMBO_REFINE_EXPORT bool read_file_bytes(char* buffer, std::uint64_t capacity,
                                         const std::wstring& path);
// The same into a vector sized to the file.
WEMBO_REFINE_EXPORT bool read_file_bytes(std::vector<char>& buffer, const std::wstring& path);

// Writes length bytes in 1 MiB chunks, truncating the file. False when the
// file does not open, or when writing, flushing or closing fails.
WEMBO_REFINE_EXPORT bool write_file_bytes(const std::wstring& path, const char* bytes,
                                          std::uint64_t length);

// Available physical memory in bytes (0 when the system does not say).
WEMBO_REFINE_EXPORT std::uint64_t get_available_memory();

// Gives the pages of freed heap memory back to the system. The job keeps
// freed memory for its next buffers; map saving calls this between its
// steps, so the buffers of the steps before do not stay in the job's memory.
WEMBO_REFINE_EXPORT void release_free_heap();

// The map passes spill their clouds to files when less memory than this is
// available.
constexpr std::uint64_t kSpillMemoryBytes = 2ull << 30;
