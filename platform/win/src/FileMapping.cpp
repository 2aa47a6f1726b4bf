/*
 * Opens regular files for reading and maps their whole content into memory. Failures come back as
 * default-constructed objects instead of exceptions, and the caller releases view and file through
 * the matching functions.
 */
#include "platform_win/FileMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ql::platform::win {

ReadOnlyFile openReadOnlyFile(const std::filesystem::path& path) {
  ReadOnlyFile file;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return file;
  struct stat st {};
  // Directories, devices and pipes are refused here, since st_size describes content to map only
  // for a regular file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return file;
  }
  file.fd = fd;
  return file;
}

ReadOnlyFileView mapReadOnlyView(const ReadOnlyFile& file) {
  ReadOnlyFileView view;
  if (!file) return view;
  struct stat st {};
  // mmap refuses a length of zero, so an empty file yields the same empty view as a failure.
  if (::fstat(file.fd, &st) != 0 || st.st_size <= 0) return view;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (p == MAP_FAILED) return view;
  view.data = static_cast<const char*>(p);
  view.size = size;
  return view;
}

void unmapReadOnlyView(ReadOnlyFileView& view) {
  if (view.data) ::munmap(const_cast<char*>(view.data), view.size);
  // The reset turns a repeated call into a no-op.
  view = ReadOnlyFileView();
}

void closeReadOnlyFile(ReadOnlyFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file = ReadOnlyFile();
}

}  // namespace ql::platform::win
