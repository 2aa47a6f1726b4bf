#include "map/MergeCloudFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace mapmerge {
namespace {

static_assert(sizeof(pcl::PointXYZL) == kCloudPointBytes, "point record is the in-memory image");

template <class T>
void put(std::ostream& out, T value) {
  static_assert(std::is_trivially_copyable<T>::value, "raw field");
  out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <class T>
bool get(std::istream& in, T& value) {
  in.read(reinterpret_cast<char*>(&value), sizeof(T));
  return static_cast<bool>(in);
}

// Transfers bytes in 1 MiB blocks, asking cancel before every full block.
// Returns false on cancel; stream errors are left in the stream state.
template <class Stream, class Op>
bool transferBlocks(Stream& stream, std::uint64_t bytes, const CancelQuery& cancel, Op op) {
  const std::uint64_t full = bytes / kCloudBlockBytes;
  std::uint64_t offset = 0;
  for (std::uint64_t b = 0; b < full && stream; ++b) {
    if (cancel && cancel()) return false;
    op(offset, kCloudBlockBytes);
    offset += kCloudBlockBytes;
  }
  if (stream && offset < bytes) op(offset, bytes - offset);
  return true;
}

// Large clouds are read into fresh memory, and its first touch costs one page
// fault per 4 KiB page; asking for transparent huge pages (where the system
// gives them only on request) cuts those faults by a factor of 512.
void adviseHugePages(void* data, std::uint64_t bytes) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The new file is written beside the old one, so without this the system
// holds both in its cache and takes fresh pages for every new byte. The old
// file stays whole on disk until the rename; only its cached copy goes, and
// the write reuses those pages the way an overwrite in place would. Pages
// not yet written back stay cached.
void dropCachedCopy(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never waits on a FIFO
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// A failure with its reason for the caller that asked for one.
CloudFileResult failed(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return CloudFileResult::Failed;
}

std::string systemReason(const char* fallback) { return errno != 0 ? std::strerror(errno) : fallback; }

}  // namespace

CloudFileResult writeCloudFile(const std::filesystem::path& path, const MergeCloud& cloud, std::uint64_t tag,
                               const CancelQuery& cancel, std::string* why) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  std::error_code ec;
  bool cancelled = false;
  bool written = false;
  std::string reason;
  dropCachedCopy(path);
  {
    errno = 0;
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return failed(why, systemReason("the temporary file cannot be opened"));
    const std::string& id = cloud.header.frame_id;
    put<std::uint64_t>(out, tag);
    put<std::uint64_t>(out, id.size());
    if (!id.empty()) out.write(id.data(), static_cast<std::streamsize>(id.size()));
    put<std::uint32_t>(out, cloud.header.seq);
    put<std::uint64_t>(out, cloud.header.stamp);
    put<std::uint32_t>(out, cloud.height);
    put<std::uint32_t>(out, cloud.width);
    put<std::uint32_t>(out, cloud.is_dense ? 1u : 0u);
    const Eigen::Quaternionf& q = cloud.sensor_orientation_;
    for (float v : {q.x(), q.y(), q.z(), q.w()}) put<float>(out, v);
    for (int i = 0; i < 4; ++i) put<float>(out, cloud.sensor_origin_[i]);
    const std::uint64_t n = cloud.points.size();
    put<std::uint64_t>(out, n);
    if (n == 0) {
      put<std::uint64_t>(out, 0);
    } else {
      put<std::uint64_t>(out, kCloudPointBytes);
      const char* base = reinterpret_cast<const char*>(cloud.points.data());
      cancelled = !transferBlocks(out, n * kCloudPointBytes, cancel, [&](std::uint64_t off, std::uint64_t len) {
        out.write(base + off, static_cast<std::streamsize>(len));
      });
    }
    if (!out.fail()) errno = 0;  // a failed write keeps its reason
    out.close();
    written = !cancelled && !out.fail();
    if (!written && !cancelled) reason = systemReason("the write failed");
  }
  if (!written) {
    std::filesystem::remove(temp, ec);
    return cancelled ? CloudFileResult::Cancelled : failed(why, reason);
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    reason = "the temporary file cannot take its name: " + ec.message();
    std::filesystem::remove(temp, ec);
    return failed(why, reason);
  }
  return CloudFileResult::Ok;
}

CloudFileResult readCloudFile(const std::filesystem::path& path, MergeCloud& cloud, const CancelQuery& cancel,
                              std::string* why) {
  std::error_code ec;
  const std::uint64_t fileBytes = std::filesystem::file_size(path, ec);
  if (ec) return failed(why, ec.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return failed(why, systemReason("it cannot be opened"));

  constexpr std::uint64_t kFixedHeader = 88;  // every header field but the frame id
  std::uint64_t tag = 0, idLength = 0;
  if (!get(in, tag) || !get(in, idLength) || fileBytes < kFixedHeader)
    return failed(why, "cut short: the file ends inside its header");
  if (idLength > fileBytes - kFixedHeader) return failed(why, "frame id length runs past the end of the file");

  MergeCloud next;
  next.header.frame_id.assign(idLength, '\0');
  if (idLength > 0 && !in.read(next.header.frame_id.data(), static_cast<std::streamsize>(idLength)))
    return failed(why, "cut short: the file ends inside its header");
  std::uint32_t seq = 0, height = 0, width = 0, dense = 0;
  std::uint64_t stamp = 0, count = 0, pointBytes = 0;
  float q[4], origin[4];
  bool ok = get(in, seq) && get(in, stamp) && get(in, height) && get(in, width) && get(in, dense);
  for (float& v : q) ok = ok && get(in, v);
  for (float& v : origin) ok = ok && get(in, v);
  ok = ok && get(in, count) && get(in, pointBytes);
  if (!ok) return failed(why, "cut short: the file ends inside its header");
  next.header.seq = seq;
  next.header.stamp = stamp;
  next.height = height;
  next.width = width;
  next.is_dense = dense != 0;
  next.sensor_orientation_ = Eigen::Quaternionf(q[3], q[0], q[1], q[2]);
  next.sensor_origin_ = Eigen::Vector4f(origin[0], origin[1], origin[2], origin[3]);

  if (count > 0) {
    if (pointBytes != kCloudPointBytes)
      return failed(why, "point size " + std::to_string(pointBytes) + " is not " + std::to_string(kCloudPointBytes));
    const std::uint64_t available = fileBytes - kFixedHeader - idLength;
    if (count > available / kCloudPointBytes)
      return failed(why, "cut short: " + std::to_string(count) + " points do not fit in the file");
    next.points.reserve(count);
    adviseHugePages(next.points.data(), count * kCloudPointBytes);
    // Each block lands in one reused buffer that stays in the cache and is
    // appended from there, so the cloud's fresh memory is written once,
    // not first by the points' constructors and then by the read.
    std::vector<pcl::PointXYZL, Eigen::aligned_allocator<pcl::PointXYZL>> block(kCloudBlockBytes / kCloudPointBytes);
    char* buffer = reinterpret_cast<char*>(block.data());
    const bool finished = transferBlocks(in, count * kCloudPointBytes, cancel, [&](std::uint64_t, std::uint64_t len) {
      if (!in.read(buffer, static_cast<std::streamsize>(len))) return;
      next.points.insert(next.points.end(), block.begin(), block.begin() + len / kCloudPointBytes);
    });
    if (!finished) return CloudFileResult::Cancelled;
    if (!in) return failed(why, "reading the points failed: " + systemReason("read failed"));
  }
  // Width and height stay as stored, not recomputed from the point count.
  cloud = std::move(next);
  return CloudFileResult::Ok;
}

}  // namespace mapmerge
