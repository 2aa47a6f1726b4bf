#pragma once
// Named shared memory shaped like the Windows pair CreateFileMapping on the
// paging file + MapViewOfFile, built on POSIX shared-memory objects: the
// section "Name" is the object "/Name" (/dev/shm/Name on Linux). Another
// process opens it by the same name. A section lives until it is unlinked,
// so it stays readable after the writer has unmapped it or exited.
#include <cstddef>
#include <string>

#include "platform_win_export.h"

namespace ql::platform::win {

// A mapped view of a section; empty (data null) when opening or mapping failed.
struct SharedMemoryView {
  void* data = nullptr;
  std::size_t size = 0;  // bytes mapped: the whole section
  bool writable = false;
  explicit operator bool() const { return data != nullptr; }
};

// Opens the section of that name read-write, creating it when absent, grows it
// to at least `size` bytes (an existing larger section keeps its size, a
// smaller one is enlarged so that a longer text still fits) and maps all of
// it. The name must be non-empty and hold no '/'. New bytes read as zero.
// Empty view on failure; the reason is left in errno.
PLATFORM_WIN_EXPORT SharedMemoryView openOrCreateSharedMemory(const std::string& name, std::size_t size);

// Opens an existing section read-only and maps all of it (the reader side).
// Empty view when no section of that name exists.
PLATFORM_WIN_EXPORT SharedMemoryView openSharedMemoryReadOnly(const std::string& name);

// A section held open, as a Windows mapping handle is: the POSIX descriptor,
// or kNoSharedMemoryHandle. Only the current user's sections are opened
// (mode 0600 and owner checked), which stands for the per-logon namespace.
inline constexpr int kNoSharedMemoryHandle = -1;

// CreateFileMapping on the paging file, read-write: opens the section of that
// name when it exists, whatever its size (an existing section is never
// resized), else creates it with `size` bytes rounded up to whole 4096-byte
// pages (at least one). kNoSharedMemoryHandle on failure, the reason in errno.
PLATFORM_WIN_EXPORT int createOrOpenSharedMemoryHandle(const std::string& name, std::size_t size);

// OpenFileMapping with read-write access: kNoSharedMemoryHandle when no
// section of that name exists (or it is not the current user's).
PLATFORM_WIN_EXPORT int openSharedMemoryHandle(const std::string& name);

// MapViewOfFile of the whole section, read-write (never executable). Empty
// view when it cannot be mapped.
PLATFORM_WIN_EXPORT SharedMemoryView mapSharedMemoryHandle(int handle);

// CloseHandle: the views stay valid until unmapped.
PLATFORM_WIN_EXPORT void closeSharedMemoryHandle(int handle);

// Unmaps a view (UnmapViewOfFile); the section itself stays. The view becomes empty.
PLATFORM_WIN_EXPORT void closeSharedMemoryView(SharedMemoryView& view);

// Removes the section's name; existing views stay valid. Writers of status
// sections never call it: it is for tests and tools. False when no section of
// that name existed.
PLATFORM_WIN_EXPORT bool unlinkSharedMemory(const std::string& name);

// The POSIX object name of a section ("/" + name); empty for an invalid name.
PLATFORM_WIN_EXPORT std::string sharedMemoryObjectName(const std::string& name);

}  // namespace ql::platform::win
