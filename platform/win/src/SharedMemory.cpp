#include "platform_win/SharedMemory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ql::platform::win {
namespace {

// Closes a descriptor without disturbing the errno of an earlier failure.
void closeKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

SharedMemoryView mapWhole(int fd, bool writable) {
  SharedMemoryView view;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0)
    return view;
  const int prot = writable ? (PROT_READ | PROT_WRITE) : PROT_READ;
  void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), prot, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED)
    return view;
  view.data = data;
  view.size = static_cast<std::size_t>(st.st_size);
  view.writable = writable;
  return view;
}

}  // namespace

std::string sharedMemoryObjectName(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    return {};
  return "/" + name;
}

SharedMemoryView openOrCreateSharedMemory(const std::string& name, std::size_t size) {
  const std::string objectName = sharedMemoryObjectName(name);
  if (objectName.empty() || size == 0) {
    errno = EINVAL;
    return {};
  }
  const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0)
    return {};
  // Two processes creating the section at once must not shrink it below the
  // size the other one asked for: the size check and growth run under an
  // exclusive lock on the object.
  if (::flock(fd, LOCK_EX) != 0) {
    closeKeepingErrno(fd);
    return {};
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && static_cast<std::size_t>(st.st_size) < size)
    ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  SharedMemoryView view;
  if (ok)
    view = mapWhole(fd, true);
  const int saved = errno;
  ::flock(fd, LOCK_UN);
  ::close(fd);  // the mapping keeps the object; the descriptor is not needed
  errno = saved;
  return view;
}

SharedMemoryView openSharedMemoryReadOnly(const std::string& name) {
  const std::string objectName = sharedMemoryObjectName(name);
  if (objectName.empty()) {
    errno = EINVAL;
    return {};
  }
  const int fd = ::shm_open(objectName.c_str(), O_RDONLY, 0);
  if (fd < 0)
    return {};
  SharedMemoryView view = mapWhole(fd, false);
  closeKeepingErrno(fd);
  return view;
}

namespace {

// A descriptor of a section the current user owns, or -1 (EACCES otherwise).
int ownSectionOnly(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    closeKeepingErrno(fd);
    return kNoSharedMemoryHandle;
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EACCES;
    return kNoSharedMemoryHandle;
  }
  return fd;
}

constexpr std::size_t kSectionPage = 4096;

}  // namespace

int createOrOpenSharedMemoryHandle(const std::string& name, std::size_t size) {
  const std::string objectName = sharedMemoryObjectName(name);
  if (objectName.empty()) {
    errno = EINVAL;
    return kNoSharedMemoryHandle;
  }
  const int fd = ownSectionOnly(::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd < 0) return kNoSharedMemoryHandle;
  // A section just created has no size yet; the lock keeps a second creator
  // from sizing it at the same time. One that has a size keeps it.
  if (::flock(fd, LOCK_EX) != 0) {
    closeKeepingErrno(fd);
    return kNoSharedMemoryHandle;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && st.st_size == 0) {
    const std::size_t pages = size == 0 ? 1 : (size + kSectionPage - 1) / kSectionPage;
    ok = ::ftruncate(fd, static_cast<off_t>(pages * kSectionPage)) == 0;
  }
  const int saved = errno;
  ::flock(fd, LOCK_UN);
  if (!ok) {
    ::close(fd);
    errno = saved;
    return kNoSharedMemoryHandle;
  }
  return fd;
}

int openSharedMemoryHandle(const std::string& name) {
  const std::string objectName = sharedMemoryObjectName(name);
  if (objectName.empty()) {
    errno = EINVAL;
    return kNoSharedMemoryHandle;
  }
  const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
  return fd < 0 ? kNoSharedMemoryHandle : ownSectionOnly(fd);
}

SharedMemoryView mapSharedMemoryHandle(int handle) {
  if (handle < 0) {
    errno = EBADF;
    return {};
  }
  return mapWhole(handle, true);
}

void closeSharedMemoryHandle(int handle) {
  if (handle >= 0) ::close(handle);
}

void closeSharedMemoryView(SharedMemoryView& view) {
  if (view.data)
    ::munmap(view.data, view.size);
  view = {};
}

bool unlinkSharedMemory(const std::string& name) {
  const std::string objectName = sharedMemoryObjectName(name);
  return !objectName.empty() && ::shm_unlink(objectName.c_str()) == 0;
}

}  // namespace ql::platform::win
