#include "util/PcdFrameReader.h"

#include <pcl/common/io.h>
#include <pcl/io/pcd_io.h>

#include <QtCore/QString>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <locale>
#include <system_error>
#include <vector>
#include <fstream>
#include <sstream>

#include "common/Utf8Path.h"
#include "platform_win/FileMapping.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

// The rest of a header line as unsigned numbers; false at a token that is
// not one whole number below 2^64.
bool unsignedTokens(std::istringstream& line, std::vector<std::uint64_t>& values) {
  for (std::string token; line >> token;) {
    std::uint64_t v = 0;
    const auto r = std::from_chars(token.data(), token.data() + token.size(), v);
    if (r.ec != std::errc() || r.ptr != token.data() + token.size()) return false;
    values.push_back(v);
  }
  return true;
}

// Checks the point count of the header against the bytes that follow it,
// before PCL's header parser sizes the cloud from it: a header claiming more
// points than the file can hold would otherwise allocate without bound.
// head: the file's first bytes from the header on; file_left: the bytes of
// the file from the header on.
// The scan follows PCL's parser line by line: it skips empty lines and
// comments, goes on past a DATA line (a SIZE or POINTS line after it still
// counts, and the body starts after the last DATA line), and ends at the
// first line whose key it does not know. A header that does not end inside
// the scanned head is refused, as is a DATA line without its kind (PCL's
// parser throws on it).
bool pcdHeaderFitsFile(const std::string& head, std::uint64_t file_left) {
  std::uint64_t fields = 0, width = 0, height = 1, points = 0;
  std::vector<std::uint64_t> sizes, counts;
  std::string kind;
  std::size_t pos = 0, body = 0;
  const bool head_cut = head.size() < file_left;
  bool ended = !head_cut;
  // Bounds far above any frame keep the products below in 128 bits (at
  // most 32768 fields fit the scanned head).
  const std::uint64_t value_limit = UINT64_C(1) << 20, count_limit = UINT64_C(1) << 40;
  using Wide = unsigned __int128;
  // The bytes and values of one point as the lines so far define it.
  const auto pointSize = [&](Wide& bytes, Wide& values) {
    bytes = values = 0;
    const std::size_t field_count =
        std::max<std::size_t>({static_cast<std::size_t>(fields), sizes.size(), counts.size()});
    for (std::size_t i = 0; i < field_count; ++i) {
      // PCL gives a named field 4 bytes until a SIZE line says otherwise.
      const std::uint64_t size = i < sizes.size() ? sizes[i] : 4;
      const std::uint64_t c = i < counts.size() ? counts[i] : 1;
      if (size > value_limit || c > value_limit) return false;
      bytes += Wide(size) * c;
      values += c;
    }
    return true;
  };
  while (pos < head.size()) {
    std::size_t eol = head.find('\n', pos);
    const bool partial = eol == std::string::npos && head_cut;
    if (eol == std::string::npos) eol = head.size();
    const std::string text = head.substr(pos, eol - pos);
    pos = eol + 1;
    if (text.empty()) continue;
    std::istringstream line(text);
    line.imbue(std::locale::classic());
    std::string key;
    if (!(line >> key)) {
      ended = !partial;
      break;
    }
    // A line cut by the end of the head may hold more than was scanned.
    const bool key_whole = !partial || static_cast<std::size_t>(line.tellg()) < text.size();
    // PCL takes a key by its prefix ("POINTSx" is POINTS).
    const auto is = [&key](const char* name) { return key.compare(0, std::strlen(name), name) == 0; };
    const bool known = key[0] == '#' || is("VERSION") || is("FIELDS") || is("COLUMNS") || is("SIZE") ||
                       is("TYPE") || is("COUNT") || is("WIDTH") || is("HEIGHT") || is("VIEWPOINT") ||
                       is("POINTS") || is("DATA");
    if (!known) {
      ended = key_whole;
      break;
    }
    if (partial) break;
    if (key[0] == '#') continue;
    if (is("FIELDS") || is("COLUMNS")) {
      fields = 0;
      for (std::string name; line >> name;) ++fields;
    } else if (is("SIZE")) {
      // A value that does not read as a whole (one beyond 64 bits among
      // them) leaves PCL with a size of its own choosing.
      sizes.clear();
      if (!unsignedTokens(line, sizes)) return false;
    } else if (is("COUNT")) {
      counts.clear();
      if (!unsignedTokens(line, counts)) return false;
    } else if (is("WIDTH")) {
      line >> width;
    } else if (is("HEIGHT")) {
      line >> height;
    } else if (is("POINTS")) {
      // PCL sizes the blob at every POINTS line from the point as defined
      // by then, so each one must fit, not only the last.
      std::uint64_t p = 0;
      line >> p;
      Wide bytes = 0, values = 0;
      if (p > count_limit || !pointSize(bytes, values) || Wide(p) * bytes > Wide(file_left) * 256 + 4096) return false;
      points = std::max(points, p);
    } else if (is("DATA")) {
      kind.clear();
      if (!(line >> kind)) return false;
      body = pos;
    }
  }
  if (!ended) return false;
  pos = body;
  Wide point_bytes = 0, point_values = 0;
  if (!pointSize(point_bytes, point_values)) return false;
  if (width > count_limit || height > count_limit || points > count_limit) return false;
  const Wide count = std::max(Wide(width) * height, Wide(points));
  if (count > count_limit) return false;
  const std::uint64_t left = file_left > pos ? file_left - pos : 0;
  // Without a DATA line there is no body to read (an empty or cut header).
  if (kind.empty()) return false;
  // Whatever the kind, the blob PCL sizes from the header stays within a
  // bound of the file: at most 8 bytes per value against at least one
  // character (or a 256th of a compressed byte) per value.
  if (count * point_bytes > Wide(left) * 256 + 4096) return false;
  // PCL takes the kind by its prefix, and anything else as text.
  if (kind.compare(0, 17, "binary_compressed") == 0) return count * point_bytes <= Wide(left) * 256 + 4096;
  if (kind.compare(0, 6, "binary") == 0) return count * point_bytes <= left;
  return count * point_values <= Wide(left) + 1;
}

// After PCL's header parser: every field lies inside the point and the blob
// holds exactly the header's points, so that the body parsers and their
// checks of the values stay inside it.
bool headerConsistent(const pcl::PCLPointCloud2& cloud) {
  if (cloud.fields.empty() || cloud.point_step == 0) return false;
  for (const pcl::PCLPointField& f : cloud.fields) {
    const std::uint64_t size = pcl::getFieldSize(f.datatype);
    if (size == 0 || f.count == 0) return false;
    if (static_cast<std::uint64_t>(f.offset) + size * f.count > cloud.point_step) return false;
  }
  return static_cast<std::uint64_t>(cloud.width) * cloud.height * cloud.point_step == cloud.data.size() &&
         cloud.row_step == static_cast<std::uint64_t>(cloud.width) * cloud.point_step;
}

// The body of a binary file must lie inside the mapping before PCL copies it:
// its reader takes the sizes as given.
bool binaryBodyFits(const pcl::PCLPointCloud2& cloud, const char* data, std::size_t size, std::size_t body,
                    bool compressed) {
  const std::uint64_t expected = static_cast<std::uint64_t>(cloud.width) * cloud.height * cloud.point_step;
  if (!compressed) return body <= size && expected <= size - body;
  if (body > size || size - body < 8) return false;
  std::uint32_t compressed_size = 0, uncompressed_size = 0;
  std::memcpy(&compressed_size, data + body, 4);
  std::memcpy(&uncompressed_size, data + body + 4, 4);
  return compressed_size <= size - body - 8 && uncompressed_size == expected;
}

// After a parse: the blob holds every row its header promises, so that the
// typed conversion reads inside it.
bool blobFilled(const pcl::PCLPointCloud2& cloud) {
  const std::uint64_t row = static_cast<std::uint64_t>(cloud.width) * cloud.point_step;
  return cloud.row_step >= row && static_cast<std::uint64_t>(cloud.row_step) * cloud.height <= cloud.data.size();
}

int readChecked(const std::string& file_name, pcl::PCLPointCloud2& cloud, Eigen::Vector4f& origin,
                Eigen::Quaternionf& orientation, int& pcd_version, const int offset) {
  const QString name = QString::fromStdString(file_name);
  if (file_name.empty() || !utf8_file_readable(file_name)) {
    QLSLAM_LOG << "[read] Could not find file " << name;
    return -1;
  }
  const std::filesystem::path path = ql::common::pathFromUtf8(file_name);
  int data_type = 0;
  unsigned int data_idx = 0;
  {
    std::ifstream header(path, std::ios::in | std::ios::binary);
    if (!header.is_open()) {
      QLSLAM_LOG << "[readHeader] Could not find file " << name;
      return -1;
    }
    std::error_code ec;
    const std::uint64_t file_size = std::filesystem::file_size(path, ec);
    bool fits = !ec && offset >= 0 && static_cast<std::uint64_t>(offset) <= file_size;
    if (fits) {
      std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(file_size - offset, 65536)), '\0');
      header.seekg(offset, std::ios::beg);
      header.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<std::size_t>(header.gcount()));
      fits = pcdHeaderFitsFile(head, file_size - static_cast<std::uint64_t>(offset));
    }
    if (!fits) {
      QLSLAM_LOG << "[readHeader] header does not fit the file " << name;
      return -1;
    }
    header.clear();
    header.seekg(offset, std::ios::beg);
    pcl::PCDReader reader;
    const int result = reader.readHeader(header, cloud, origin, orientation, pcd_version, data_type, data_idx);
    if (result < 0) return result;
    if (!headerConsistent(cloud)) {
      QLSLAM_LOG << "[readHeader] fields or point count do not agree " << name;
      return -1;
    }
  }
  pcl::PCDReader reader;
  // PCL's header parser reports the stream position after the header, and
  // the stream was opened on the whole file and moved to the offset: the
  // position already counts the offset, so it is not added again.
  const std::size_t body = data_idx;
  if (data_type == 1 || data_type == 2) {
    namespace pw = ql::platform::win;
    pw::ReadOnlyFile file = pw::openReadOnlyFile(path);
    if (!file) {
      QLSLAM_LOG << "[read binary] Error during CreateFile!";
      return -1;
    }
    pw::ReadOnlyFileView view = pw::mapReadOnlyView(file);
    if (!view) {
      pw::closeReadOnlyFile(file);
      std::printf("[pcl::PCDReader::read] Error mapping view of file, %s\n", file_name.c_str());
      return -1;
    }
    int result = -1;
    if (binaryBodyFits(cloud, view.data, view.size, body, data_type == 2))
      result = reader.readBodyBinary(reinterpret_cast<const unsigned char*>(view.data), cloud, pcd_version,
                                     data_type == 2, static_cast<unsigned int>(body));
    else
      QLSLAM_LOG << "[read binary] body does not fit the file " << name;
    pw::unmapReadOnlyView(view);
    pw::closeReadOnlyFile(file);
    if (result == 0 && !blobFilled(cloud)) {
      QLSLAM_LOG << "[read binary] body does not fill the header's points " << name;
      return -1;
    }
    return result;
  }
  std::ifstream text(path, std::ios::in);
  if (!text.is_open()) {
    QLSLAM_LOG << "[read ascii] Could not find file " << name;
    return -1;
  }
  text.seekg(static_cast<std::streamoff>(body), std::ios::beg);
  const int result = reader.readBodyASCII(text, cloud, pcd_version);
  if (result == 0 && !blobFilled(cloud)) {
    QLSLAM_LOG << "[read ascii] body does not fill the header's points " << name;
    return -1;
  }
  return result;
}

}  // namespace

int read(const std::string& file_name, pcl::PCLPointCloud2& cloud, Eigen::Vector4f& origin,
         Eigen::Quaternionf& orientation, int& pcd_version, const int offset) {
  try {
    return readChecked(file_name, cloud, origin, orientation, pcd_version, offset);
  } catch (const std::exception& e) {
    QLSLAM_LOG << "[read] failed:" << e.what() << QString::fromStdString(file_name);
    return -1;
  }
}

}  // namespace ql::qlslam_mapper
