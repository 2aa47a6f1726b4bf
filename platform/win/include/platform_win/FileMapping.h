#pragma once
// Read-only mapping of a regular file, shaped like the Windows sequence
// CreateFileW (existing file, read access) + CreateFileMapping (read-only) +
// MapViewOfFile (the whole file), built on open and mmap. The Windows open
// without sharing has no counterpart here: readers that need a finished file
// must wait for it by their own rule.
#include <cstddef>
#include <filesystem>

#include "platform_win_export.h"

namespace ql::platform::win {

// An open file; fd -1 when the open failed (CreateFileW's INVALID_HANDLE_VALUE).
struct ReadOnlyFile {
  int fd = -1;
  explicit operator bool() const { return fd >= 0; }
};

// A mapped view of the whole file; data null when the view could not be made.
// An empty file gives no view: mmap, like MapViewOfFile, maps no zero-length
// file.
struct ReadOnlyFileView {
  const char* data = nullptr;
  std::size_t size = 0;
  explicit operator bool() const { return data != nullptr; }
};

// Opens an existing regular file for reading (a folder or a missing file fails).
PLATFORM_WIN_EXPORT ReadOnlyFile openReadOnlyFile(const std::filesystem::path& path);
// Maps the whole file read-only; an empty view on failure.
PLATFORM_WIN_EXPORT ReadOnlyFileView mapReadOnlyView(const ReadOnlyFile& file);
// UnmapViewOfFile; the view becomes empty.
PLATFORM_WIN_EXPORT void unmapReadOnlyView(ReadOnlyFileView& view);
// CloseHandle; the file becomes closed.
PLATFORM_WIN_EXPORT void closeReadOnlyFile(ReadOnlyFile& file);

}  // namespace ql::platform::win
