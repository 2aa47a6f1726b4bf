/*
 * Reads the x, y and z values of a PCD point cloud held in memory, in its ascii, binary and
 * binary_compressed forms. The header is parsed line by line up to DATA and checked as a whole,
 * which fixes the layout of a point and the number of points. The matching branch then decodes the
 * payload and passes each point through one filter that drops non-finite coordinates. Sizes
 * declared in the header are checked against the bytes present before memory is reserved for them.
 * Failures end in an empty optional and a message.
 */
#include "PcdPoints.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace ql::survey::detail {

namespace {

// A field of size 4 and count 3 takes 12 bytes, or three ascii words; as an axis only its first
// element is read.
struct Field {
  std::string name;
  int size = 0;    // bytes of one element
  char type = 0;   // 'F', 'I' or 'U'
  int count = 1;   // elements
  int offset = 0;  // bytes from the start of a point (ascii: elements)
};

// Lets a caller report and leave in one return statement; error may be null.
std::optional<std::vector<Eigen::Vector3d>> fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return std::nullopt;
}

// The words are views into line, so they are valid only as long as the text behind it. Carriage
// return counts as a blank, which makes files with CRLF line ends work.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The whole word must be digits: "12x" fails because parsing stops early, and "-1" or a value
// above 64 bits is refused by from_chars.
bool toUnsigned(std::string_view word, std::uint64_t& value) {
  const auto r = std::from_chars(word.data(), word.data() + word.size(), value);
  return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

bool toDouble(std::string_view word, double& value) {
  const char* b = word.data();
  const char* e = b + word.size();
  // from_chars accepts no leading plus sign, so "+1.5" is read from the digit on.
  if (b != e && *b == '+') ++b;
  const auto r = std::from_chars(b, e, value);
  return r.ec == std::errc() && r.ptr == e;
}

// One element of the given type and size, as a double.
double element(const unsigned char* p, char type, int size) {
  // The caller must have checked type and size and that size bytes are present. Values are copied
  // with memcpy because a packed point need not be aligned for its type.
  switch (type) {
    case 'F':
      if (size == 4) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
      } else {
        double d;
        std::memcpy(&d, p, 8);
        return d;
      }
    case 'I': {
      std::int64_t v = 0;
      if (size == 1) v = static_cast<std::int8_t>(p[0]);
      if (size == 2) {
        std::int16_t x;
        std::memcpy(&x, p, 2);
        v = x;
      }
      if (size == 4) {
        std::int32_t x;
        std::memcpy(&x, p, 4);
        v = x;
      }
      if (size == 8) std::memcpy(&v, p, 8);
      return static_cast<double>(v);
    }
    default: {
      // Starting from zero, the copied bytes fill the low end and the rest stays clear: the two
      // bytes 01 02 give 513.
      std::uint64_t v = 0;
      std::memcpy(&v, p, static_cast<std::size_t>(size));  // little-endian, as PCD data are
      return static_cast<double>(v);
    }
  }
}

// LZF as PCD's binary_compressed data use it. False when the stream is
// damaged or does not fill `out` exactly.
bool lzfDecompress(const unsigned char* in, std::size_t in_size, std::vector<unsigned char>& out) {
  // The caller sizes out to the expected length beforehand. op is the number of bytes produced so
  // far and never exceeds that size, so out.size() - op cannot wrap.
  const unsigned char* ip = in;
  const unsigned char* const in_end = in + in_size;
  std::size_t op = 0;
  while (ip < in_end) {
    std::size_t ctrl = *ip++;
    if (ctrl < 32) {  // a run of ctrl + 1 literal bytes
      ++ctrl;
      if (ctrl > out.size() - op || ctrl > static_cast<std::size_t>(in_end - ip)) return false;
      std::memcpy(out.data() + op, ip, ctrl);
      op += ctrl;
      ip += ctrl;
    } else {  // a copy of earlier output
      // The top three bits hold the length and the low five the high part of the distance. Bytes
      // 0x41 0x05 give length 2 + 2 = 4 and back = 256 + 5 = 261, so the copy starts 262 bytes
      // behind the output end.
      std::size_t len = ctrl >> 5;
      std::size_t back = (ctrl & 0x1f) << 8;
      if (ip >= in_end) return false;
      // Length 7 means another length byte follows, so the longest copy is 7 + 255 + 2 = 264
      // bytes. The distance byte comes after it and must still be present.
      if (len == 7) {
        len += *ip++;
        if (ip >= in_end) return false;
      }
      back += *ip++;
      len += 2;
      if (back + 1 > op || len > out.size() - op) return false;
      // Copies byte by byte because source and target may overlap: with back = 0 the last byte is
      // repeated len times, which a block copy would not do.
      for (std::size_t k = 0; k < len; ++k, ++op) out[op] = out[op - back - 1];
    }
  }
  return op == out.size();
}

// Longest output of one LZF byte: a back reference of three bytes yields
// up to 264.
constexpr std::uint64_t kLzfMaxRatio = 88;

}  // namespace

// Returns no value on any malformed input, with the reason in error. A valid cloud may yield fewer
// points than declared, even none, since non-finite ones are left out.
std::optional<std::vector<Eigen::Vector3d>> readPcdPoints(std::string_view bytes, std::string* error) {
  std::vector<Field> fields;
  std::vector<std::string_view> sizes, types, counts;
  std::optional<std::uint64_t> width, height, points;
  std::string data_kind;
  std::size_t pos = 0;
  // Stops right after the DATA line, because the bytes behind it may be binary and must not be
  // read as header lines.
  while (data_kind.empty()) {
    if (pos >= bytes.size()) return fail(error, "the header ends before its DATA line");
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 1;
    const auto w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    const std::string_view key = w[0];
    const std::vector<std::string_view> values(w.begin() + 1, w.end());
    if (key == "FIELDS" || key == "COLUMNS") {
      fields.clear();
      for (std::string_view name : values) fields.push_back(Field{std::string(name)});
    } else if (key == "SIZE") {
      sizes = values;
    } else if (key == "TYPE") {
      types = values;
    } else if (key == "COUNT") {
      counts = values;
    } else if (key == "WIDTH" || key == "HEIGHT" || key == "POINTS") {
      std::uint64_t v = 0;
      if (values.size() != 1 || !toUnsigned(values[0], v)) return fail(error, std::string(key) + " is not a count");
      (key == "WIDTH" ? width : key == "HEIGHT" ? height
                                                : points) = v;
    } else if (key == "DATA") {
      if (values.size() != 1) return fail(error, "DATA names no format");
      data_kind = std::string(values[0]);
      if (data_kind != "ascii" && data_kind != "binary" && data_kind != "binary_compressed")
        return fail(error, "DATA " + data_kind + " is no PCD data format");
    } else if (key != "VERSION" && key != "VIEWPOINT") {
      return fail(error, "unknown header line " + std::string(key));
    }
  }
  // A DATA line without a newline leaves pos one past the end, where substr would throw.
  if (pos > bytes.size()) pos = bytes.size();

  if (fields.empty()) return fail(error, "the header names no fields");
  // COUNT may be missing, and each field then has one element; SIZE and TYPE are required.
  if (sizes.size() != fields.size() || types.size() != fields.size() ||
      (!counts.empty() && counts.size() != fields.size()))
    return fail(error, "FIELDS, SIZE, TYPE and COUNT do not list the same number of fields");
  int point_bytes = 0, point_elements = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Field& f = fields[i];
    std::uint64_t size = 0, count = 1;
    if (!toUnsigned(sizes[i], size) || types[i].size() != 1 || (!counts.empty() && !toUnsigned(counts[i], count)))
      return fail(error, "field " + f.name + " has no readable size, type or count");
    f.type = types[i][0];
    const bool size_ok = f.type == 'F' ? (size == 4 || size == 8)
                                       : (f.type == 'I' || f.type == 'U') && (size == 1 || size == 2 || size == 4 || size == 8);
    if (!size_ok) return fail(error, "field " + f.name + " has an unknown type or size");
    // The limit also keeps size times count of a field small, at most 8 * 65536 = 524288.
    if (count < 1 || count > 65536) return fail(error, "field " + f.name + " has a count out of range");
    f.size = static_cast<int>(size);
    f.count = static_cast<int>(count);
    // For four float fields x y z w, z is at offset 8 in binary data but at offset 2, counted in
    // words, in ascii.
    f.offset = data_kind == "ascii" ? point_elements : point_bytes;
    point_bytes += f.size * f.count;
    point_elements += f.count;
  }
  // The first field of each name wins. The pointers refer into fields, which must not change size
  // from here on.
  const Field* axis[3] = {nullptr, nullptr, nullptr};
  for (const Field& f : fields)
    for (int a = 0; a < 3; ++a)
      if (f.name == std::string(1, static_cast<char>('x' + a)) && !axis[a]) axis[a] = &f;
  if (!axis[0] || !axis[1] || !axis[2]) return fail(error, "the cloud holds no x/y/z fields");

  if (!width) return fail(error, "the header gives no WIDTH");
  // Without HEIGHT the cloud counts as one row; the test below keeps the product from wrapping.
  const std::uint64_t rows = height.value_or(1);
  if (rows != 0 && *width > std::numeric_limits<std::uint64_t>::max() / rows)
    return fail(error, "WIDTH x HEIGHT is out of range");
  const std::uint64_t n = *width * rows;
  if (points && *points != n) return fail(error, "POINTS differs from WIDTH x HEIGHT");

  const std::string_view data = bytes.substr(pos);
  std::vector<Eigen::Vector3d> out;
  const auto keep = [&out](double x, double y, double z) {
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z)) out.emplace_back(x, y, z);
  };

  if (data_kind == "ascii") {
    std::size_t at = 0;
    std::uint64_t read = 0;
    std::vector<double> values(static_cast<std::size_t>(point_elements));
    // Blank lines are skipped without counting as points, and text after the n-th point is
    // ignored.
    while (read < n && at < data.size()) {
      std::size_t end = data.find('\n', at);
      if (end == std::string_view::npos) end = data.size();
      const auto w = words(data.substr(at, end - at));
      at = end + 1;
      if (w.empty()) continue;
      if (w.size() != values.size()) return fail(error, "point " + std::to_string(read + 1) + " has a wrong number of values");
      for (std::size_t k = 0; k < w.size(); ++k)
        if (!toDouble(w[k], values[k])) return fail(error, "point " + std::to_string(read + 1) + " holds a value that is no number");
      keep(values[axis[0]->offset], values[axis[1]->offset], values[axis[2]->offset]);
      ++read;
    }
    if (read < n) return fail(error, "the data hold " + std::to_string(read) + " of " + std::to_string(n) + " points");
    return out;
  }

  const auto* base = reinterpret_cast<const unsigned char*>(data.data());
  if (data_kind == "binary") {
    // Dividing the available bytes avoids an overflow that n * point_bytes could have. point_bytes
    // is at least 1, as there is a field and its size and count are not zero.
    if (n > data.size() / static_cast<std::uint64_t>(point_bytes))
      return fail(error, "the data hold fewer than the " + std::to_string(n) + " points the header declares");
    out.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
      const unsigned char* p = base + i * static_cast<std::uint64_t>(point_bytes);
      keep(element(p + axis[0]->offset, axis[0]->type, axis[0]->size),
           element(p + axis[1]->offset, axis[1]->type, axis[1]->size),
           element(p + axis[2]->offset, axis[2]->type, axis[2]->size));
    }
    return out;
  }

  // binary_compressed: compressed and uncompressed sizes, then LZF data of
  // the fields one after another (all points' x, then all y, ...).
  if (data.size() < 8) return fail(error, "the compressed data have no sizes");
  std::uint32_t compressed = 0, uncompressed = 0;
  std::memcpy(&compressed, base, 4);
  std::memcpy(&uncompressed, base + 4, 4);
  if (compressed > data.size() - 8) return fail(error, "the compressed data are cut short");
  // The division guards the product in the next condition from wrapping to a value that happens to
  // match.
  if (n > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(point_bytes) ||
      n * static_cast<std::uint64_t>(point_bytes) != uncompressed)
    return fail(error, "the uncompressed size differs from the points the header declares");
  // Checked before the buffer is allocated, so a few bytes cannot demand gigabytes: 10 compressed
  // bytes allow at most 880.
  if (uncompressed > static_cast<std::uint64_t>(compressed) * kLzfMaxRatio)
    return fail(error, "the compressed data cannot hold the points the header declares");
  std::vector<unsigned char> plain(uncompressed);
  if (uncompressed > 0 && !lzfDecompress(base + 8, compressed, plain)) return fail(error, "the compressed data are damaged");
  out.reserve(static_cast<std::size_t>(n));
  std::uint64_t soa[3] = {0, 0, 0};
  for (int a = 0; a < 3; ++a) {
    // Each field's block holds its values for all points, so an axis starts after the blocks of
    // the fields before it. With 100 points and float x y z, y starts at 400 and z at 800.
    std::uint64_t start = 0;
    for (const Field& f : fields) {
      if (&f == axis[a]) break;
      start += static_cast<std::uint64_t>(f.size) * f.count * n;
    }
    soa[a] = start;
  }
  // The step from one point to the next within a block covers all elements of the field, not just
  // the one read.
  const std::uint64_t stride[3] = {static_cast<std::uint64_t>(axis[0]->size) * axis[0]->count,
                                   static_cast<std::uint64_t>(axis[1]->size) * axis[1]->count,
                                   static_cast<std::uint64_t>(axis[2]->size) * axis[2]->count};
  for (std::uint64_t i = 0; i < n; ++i)
    keep(element(plain.data() + soa[0] + i * stride[0], axis[0]->type, axis[0]->size),
         element(plain.data() + soa[1] + i * stride[1], axis[1]->type, axis[1]->size),
         element(plain.data() + soa[2] + i * stride[2], axis[2]->type, axis[2]->size));
  return out;
}

}  // namespace ql::survey::detail
