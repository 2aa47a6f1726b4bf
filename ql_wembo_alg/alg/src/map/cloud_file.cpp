// Reader and writer of the run's binary cloud file (layout in cloud_file.h).
#include "wembo_refine/cloud_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <type_traits>

#include <pcl/point_types.h>

#include "common/Utf8Path.h"
#include "wembo_refine/point_types.h"

namespace {

constexpr std::uint64_t kBlockBytes = 1048576;  // points move in 1 MiB blocks

// Writes the value's bytes in the machine's own byte order. Fields go out one by one, so no struct
// padding gets between them.
template <typename T>
void put(std::ostream& out, T value) {
  static_assert(std::is_trivially_copyable<T>::value, "raw field");
  out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Reads the header and points of one file, checking every length against the
// bytes the file still holds.
class CloudFileReader {
 public:
  // left_ starts at the whole file size and shrinks with each block read.
  CloudFileReader(std::istream& in, std::uint64_t file_size) : in_(in), left_(file_size) {}

  template <typename T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "raw field");
    return bytes(reinterpret_cast<char*>(&value), sizeof(T));
  }

  bool bytes(char* data, std::uint64_t count) {
    // Tested before any read, so a length beyond the end of the file fails without touching data.
    if (count > left_)
      return false;
    while (count > 0) {
      // A request of 2.5 MiB is read as 1, 1 and 0.5 MiB.
      const std::uint64_t part = std::min(count, kBlockBytes);
      if (!in_.read(data, static_cast<std::streamsize>(part)))
        return false;
      data += part;
      count -= part;
      left_ -= part;
    }
    return true;
  }

  std::uint64_t left() const { return left_; }

 private:
  std::istream& in_;
  std::uint64_t left_;
};

}  // namespace

// Writes to a temporary file and renames it over the target only once everything is written, so a
// failed write leaves an earlier file as it was. The order and width of the fields must match
// read_cloud_file exactly.
template <typename PointT>
bool write_cloud_file(const std::string& path, const pcl::PointCloud<PointT>& cloud, std::uint64_t tag) {
  std::error_code ec;
  const std::filesystem::path target = ql::common::pathFromUtf8(path);
  std::filesystem::path temp = target;
  // Appended to the full name, giving "7.pcd.tmp" beside "7.pcd", so the rename stays within one
  // directory.
  temp += ".tmp";
  bool ok = false;
  {
    // The enclosing block ends the stream's life before the rename, as some platforms refuse to
    // rename an open file.
    std::ofstream out(temp, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open())
      return false;
    const std::string& frame = cloud.header.frame_id;
    put<std::uint64_t>(out, tag);
    put<std::uint64_t>(out, frame.size());
    out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    put<std::uint32_t>(out, cloud.header.seq);
    put<std::uint64_t>(out, cloud.header.stamp);
    put<std::uint32_t>(out, cloud.height);
    put<std::uint32_t>(out, cloud.width);
    put<std::uint32_t>(out, cloud.is_dense ? 1u : 0u);
    const Eigen::Quaternionf& q = cloud.sensor_orientation_;
    for (float v : {q.x(), q.y(), q.z(), q.w()})
      put<float>(out, v);
    for (int i = 0; i < 4; ++i)
      put<float>(out, cloud.sensor_origin_[i]);
    const std::uint64_t count = cloud.points.size();
    put<std::uint64_t>(out, count);
    // An empty cloud stores point size 0; the reader looks at the size only when the count is
    // above 0.
    put<std::uint64_t>(out, count > 0 ? sizeof(PointT) : 0);
    // Points are written as raw memory, padding included, so the file depends on the exact layout
    // of PointT.
    const char* data = reinterpret_cast<const char*>(cloud.points.data());
    std::uint64_t left = count * sizeof(PointT);
    while (left > 0 && out.good()) {
      const std::uint64_t part = std::min(left, kBlockBytes);
      out.write(data, static_cast<std::streamsize>(part));
      // Flushing each block lets a write error show in the loop condition before the next block is
      // sent.
      out.flush();
      data += part;
      left -= part;
    }
    out.flush();
    ok = out.good();
    out.close();
    // Closing can fail as well, and that must count before the target is replaced.
    ok = ok && !out.fail();
  }
  if (ok) {
    // An existing target is replaced. With the error code overload a failure is reported through
    // ec, not thrown, and leads to removal of the temporary file.
    std::filesystem::rename(temp, target, ec);
    ok = !ec;
  }
  if (!ok)
    std::filesystem::remove(temp, ec);
  return ok;
}

// Fills a local cloud and moves it into the caller's at the very end, so on false the caller's
// cloud is unchanged. Field order mirrors write_cloud_file.
template <typename PointT>
bool read_cloud_file(const std::string& path, pcl::PointCloud<PointT>& cloud) {
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::in | std::ios::binary);
  if (!in.is_open())
    return false;
  in.seekg(0, std::ios::end);
  // The end position is the file size that bounds every later length; tellg gives -1 on failure.
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  if (end < 0 || !in)
    return false;
  CloudFileReader reader(in, static_cast<std::uint64_t>(end));

  pcl::PointCloud<PointT> read;
  std::uint64_t tag = 0, frame_length = 0, stamp = 0, count = 0, point_size = 0;
  std::uint32_t seq = 0, height = 0, width = 0, dense = 0;
  float orientation[4] = {}, origin[4] = {};
  // The name's length is compared with the bytes left before the resize, so a damaged length
  // cannot cause a huge allocation.
  if (!reader.get(tag) || !reader.get(frame_length) || frame_length > reader.left())
    return false;
  read.header.frame_id.resize(frame_length);
  if (frame_length > 0 && !reader.bytes(&read.header.frame_id[0], frame_length))
    return false;
  if (!reader.get(seq) || !reader.get(stamp) || !reader.get(height) || !reader.get(width) ||
      !reader.get(dense) || !reader.bytes(reinterpret_cast<char*>(orientation), sizeof orientation) ||
      !reader.bytes(reinterpret_cast<char*>(origin), sizeof origin) || !reader.get(count) ||
      !reader.get(point_size))
    return false;
  if (count > 0) {
    // The stored count must fit in what the file still holds before anything is allocated.
    if (point_size != sizeof(PointT) || count > reader.left() / sizeof(PointT))
      return false;
    read.points.resize(count);
    if (!reader.bytes(reinterpret_cast<char*>(read.points.data()), count * sizeof(PointT)))
      return false;
  }

  read.header.seq = seq;
  read.header.stamp = stamp;
  read.height = height;
  read.width = width;
  // A shape that disagrees with the count becomes a single row: 10 x 10 with 120 points turns into
  // width 120, height 1. The cast makes the product 64-bit so it cannot wrap.
  if (static_cast<std::uint64_t>(width) * height != count) {
    read.width = static_cast<std::uint32_t>(count);
    read.height = 1;
  }
  read.is_dense = dense != 0;
  // Eigen's constructor takes w first, while the file holds x, y, z, w.
  read.sensor_orientation_ = Eigen::Quaternionf(orientation[3], orientation[0], orientation[1], orientation[2]);
  read.sensor_origin_ = Eigen::Vector4f(origin[0], origin[1], origin[2], origin[3]);
  cloud = std::move(read);
  return true;
}

// The templates are defined in this source file, so other files can link only against the point
// types instantiated here; a new type needs its own line below.
#define WEMBO_CLOUD_FILE_INSTANCE(PointT)                                                                    \
  template WEMBO_REFINE_EXPORT bool write_cloud_file<PointT>(const std::string&,                             \
                                                             const pcl::PointCloud<PointT>&, std::uint64_t); \
  template WEMBO_REFINE_EXPORT bool read_cloud_file<PointT>(const std::string&, pcl::PointCloud<PointT>&);

WEMBO_CLOUD_FILE_INSTANCE(pcl::PointXYZINormal)
WEMBO_CLOUD_FILE_INSTANCE(PointXYZIK)
WEMBO_CLOUD_FILE_INSTANCE(PointXYZRGBTime)

static_assert(sizeof(pcl::PointXYZINormal) == 48, "cloud files hold 48-byte points");
// These sizes are part of the file format: a point type that changed size would no longer match
// the point size stored in existing files, and reading them would fail.
static_assert(sizeof(PointXYZIK) == 32 && sizeof(PointXYZRGBTime) == 32, "cloud files hold 32-byte points");
