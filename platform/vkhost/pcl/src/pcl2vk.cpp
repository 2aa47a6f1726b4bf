/*
 * Converts the raw byte layout of a PCLPointCloud2 in two stages. The field descriptions are first
 * resolved into Columns, each a name, a type and a byte offset within a point, and sorted into
 * coordinates, a packed colour and scalar fields. The points are then walked row by row and their
 * values decoded by read(). Field extents and the data size are checked before any point byte is
 * touched, because the copy loops index without checks of their own.
 */
#include "pcl2vk.h"

#include <pcl/PCLPointField.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace pcl2vk {

namespace {

// Bytes of one element; 0 marks a datatype that read() has no case for, and Convert() leaves such
// a field out.
std::size_t sizeOf(std::uint8_t datatype) {
  switch (datatype) {
    case pcl::PCLPointField::INT8:
    case pcl::PCLPointField::UINT8: return 1;
    case pcl::PCLPointField::INT16:
    case pcl::PCLPointField::UINT16: return 2;
    case pcl::PCLPointField::INT32:
    case pcl::PCLPointField::UINT32:
    case pcl::PCLPointField::FLOAT32: return 4;
    case pcl::PCLPointField::FLOAT64: return 8;
    default: return 0;
  }
}

// Copies the bytes instead of casting the pointer, since a field may start at an offset that is
// not aligned for T.
template <typename T>
double readAs(const std::uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof(T));
  return static_cast<double>(v);
}

// The default case stands for FLOAT64: other datatypes have size 0 in sizeOf() and never become a
// Column. A double holds each of these types exactly, so rounding first happens when Convert()
// narrows to float.
double read(std::uint8_t datatype, const std::uint8_t* at) {
  switch (datatype) {
    case pcl::PCLPointField::INT8: return readAs<std::int8_t>(at);
    case pcl::PCLPointField::UINT8: return readAs<std::uint8_t>(at);
    case pcl::PCLPointField::INT16: return readAs<std::int16_t>(at);
    case pcl::PCLPointField::UINT16: return readAs<std::uint16_t>(at);
    case pcl::PCLPointField::INT32: return readAs<std::int32_t>(at);
    case pcl::PCLPointField::UINT32: return readAs<std::uint32_t>(at);
    case pcl::PCLPointField::FLOAT32: return readAs<float>(at);
    default: return readAs<double>(at);
  }
}

// One value of every point: a field element at a byte offset of the point.
struct Column {
  std::string name;
  std::uint8_t datatype;
  // Counted from the start of the point, with the element's own position already added.
  std::size_t offset;
};

// The host's names of the fields that PCL point types spell otherwise.
std::string hostName(const std::string& name) {
  if (name == "intensity")
    return "Intensity";
  if (name == "gpsTime")
    return "GpsTime";
  return name;
}

}  // namespace

vkPointCloud* Convert(const pcl::PCLPointCloud2& cloud) {
  // read() takes the bytes as they lie and swaps nothing.
  if (cloud.is_bigendian)
    return nullptr;
  const std::size_t count = static_cast<std::size_t>(cloud.width) * cloud.height;
  if (count == 0) {
    try {
      return new vkPointCloud;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  const Column* xyz[3] = {nullptr, nullptr, nullptr};
  const Column* packedColor = nullptr;
  bool withAlpha = false;
  std::vector<Column> columns;
  std::vector<Column> fields;
  for (const pcl::PCLPointField& f : cloud.fields) {
    const std::size_t size = sizeOf(f.datatype);
    if (size == 0)
      continue;
    // A count of 0 is read as a single element.
    const std::size_t elements = f.count == 0 ? 1 : f.count;
    // A field that reaches past its point rejects the whole cloud: with a point_step of 16, a
    // FLOAT32 at offset 12 ends at 16 and fits, at offset 14 it would end at 18.
    if (f.offset + elements * size > cloud.point_step)
      return nullptr;
    if (f.name == "rgb" || f.name == "rgba") {
      // Four bytes b, g, r, a in memory (PCL's packing); "rgb" is opaque.
      if (size != 4 || packedColor)
        continue;
      columns.push_back({f.name, f.datatype, f.offset});
      withAlpha = f.name == "rgba";
      continue;
    }
    for (std::size_t k = 0; k < elements; ++k) {
      // A FLOAT32 field "normal" of 3 elements at offset 16 gives "normal_0" at 16, "normal_1" at
      // 20 and "normal_2" at 24. The host's spellings apply to single-element fields only.
      const std::string name = elements == 1 ? hostName(f.name) : f.name + "_" + std::to_string(k);
      columns.push_back({name, f.datatype, f.offset + k * size});
    }
  }
  // Runs after `columns` is complete, because the pointers kept here would dangle if the vector
  // grew again.
  for (const Column& c : columns) {
    if (c.name == "x" || c.name == "y" || c.name == "z")
      xyz[c.name[0] - 'x'] = &c;
    else if (c.name == "rgb" || c.name == "rgba")
      packedColor = &c;
    else
      fields.push_back(c);
  }
  if (!xyz[0] || !xyz[1] || !xyz[2])
    return nullptr;
  // Rows may carry padding, so row_step can exceed the bytes of the points: 3 points of 16 bytes
  // need 48, and with a row_step of 64 two rows need 128 bytes of data.
  if (count != 0 && (cloud.row_step < static_cast<std::size_t>(cloud.width) * cloud.point_step ||
                     cloud.data.size() < static_cast<std::size_t>(cloud.row_step) * cloud.height))
    return nullptr;

  try {
    // Owned here until release(), so an early return or a failed allocation frees the partly
    // filled cloud.
    auto out = std::make_unique<vkPointCloud>();
    out->reserve(static_cast<unsigned>(count));
    std::vector<vkScalarField*> targets;
    for (const Column& c : fields) {
      const int index = out->addScalarField(c.name);
      if (index < 0)
        return nullptr;
      // targets[f] receives the values of fields[f]; the two lists must stay in step.
      targets.push_back(out->getScalarField(index));
    }

    for (std::size_t row = 0; row < cloud.height; ++row) {
      for (std::size_t col = 0; col < cloud.width; ++col) {
        // With a row_step of 64 and a point_step of 16, row 1, column 2 starts at byte 64 + 32 =
        // 96.
        const std::uint8_t* point = cloud.data.data() + row * cloud.row_step + col * cloud.point_step;
        out->addPoint(CCVector3(static_cast<float>(read(xyz[0]->datatype, point + xyz[0]->offset)),
                                static_cast<float>(read(xyz[1]->datatype, point + xyz[1]->offset)),
                                static_cast<float>(read(xyz[2]->datatype, point + xyz[2]->offset))));
        // Equals the number of points added before this one, so colour and scalars land on the
        // point just added.
        const std::size_t i = row * cloud.width + col;
        if (packedColor) {
          const std::uint8_t* bgra = point + packedColor->offset;
          out->setPointColor(static_cast<unsigned>(i),
                             vkColor::Rgba(bgra[2], bgra[1], bgra[0], withAlpha ? bgra[3] : vkColor::MAX));
        }
        for (std::size_t f = 0; f < fields.size(); ++f)
          targets[f]->setValue(i, static_cast<float>(read(fields[f].datatype, point + fields[f].offset)));
      }
    }
    return out.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace pcl2vk
