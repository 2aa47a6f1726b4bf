// Host clouds read as PCL clouds, and PCL clouds with packed colours and the
// PCL spellings of the host's field names converted to host clouds.
#include "pcl2vk.h"
#include "vk2smReader.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <pcl/PCLPointCloud2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

TEST(HostToPclReader, KeepsOrderCountAndNonFinitePoints) {
  auto cloud = vkhost_testkit::CloudBuilder()
                   .point(1, 2, 3)
                   .point(NAN, 0, 0)
                   .point(-4, 5.5f, 1e6f)
                   .field("Intensity", {10, 20, 30})
                   .build();
  // The reader gets a bare pointer; the cloud stays owned by the test and has to live as long as
  // the reader is used.
  vk2smReader reader(cloud.get());
  const auto xyz = reader.getRawXYZ(true);
  const auto xyzi = reader.getRawXYZI(false);
  const auto indexed = reader.getRawXYZIndex(true);
  ASSERT_TRUE(xyz && xyzi && indexed);
  // The three results have different point types, so their common header values are gathered here
  // and checked by one loop.
  struct Shape {
    const char* what;
    std::size_t size;
    std::uint32_t width, height;
    bool dense;
  };
  // The point with the NaN is kept, so the size stays 3, but it makes is_dense false. The clouds
  // are unorganised: the width is the count and the height is 1.
  const Shape shapes[] = {{"xyz", xyz->size(), xyz->width, xyz->height, xyz->is_dense},
                          {"xyzi", xyzi->size(), xyzi->width, xyzi->height, xyzi->is_dense},
                          {"index", indexed->size(), indexed->width, indexed->height, indexed->is_dense}};
  for (const Shape& s : shapes) {
    EXPECT_EQ(3u, s.size) << s.what;
    EXPECT_EQ(3u, s.width) << s.what;
    EXPECT_EQ(1u, s.height) << s.what;
    EXPECT_FALSE(s.dense) << s.what;
  }
  for (unsigned i = 0; i < 3; ++i) {
    const CCVector3& p = *cloud->getPoint(i);
    // All three results are reduced to plain coordinates, so the same checks serve each of them.
    for (const pcl::PointXYZ q : {(*xyz)[i], pcl::PointXYZ((*xyzi)[i].x, (*xyzi)[i].y, (*xyzi)[i].z),
                                  pcl::PointXYZ((*indexed)[i].x, (*indexed)[i].y, (*indexed)[i].z)}) {
      // NaN is not equal to itself, so EXPECT_EQ would fail here even for a correct result.
      if (i == 1) {
        EXPECT_TRUE(std::isnan(q.x));
        continue;
      }
      EXPECT_EQ(p.x, q.x) << i;
      EXPECT_EQ(p.y, q.y) << i;
      EXPECT_EQ(p.z, q.z) << i;
    }
    // The values come from the "Intensity" field: 10, 20 and 30 for points 0 to 2.
    EXPECT_EQ(10.0f * (i + 1), (*xyzi)[i].intensity) << i;
    // In the indexed cloud the intensity holds the point's position in the host cloud, so a point
    // can be traced back after later filtering.
    EXPECT_EQ(static_cast<float>(i), (*indexed)[i].intensity) << i;
  }

  // The opposite case: all points are finite, so the result is dense, and without a field to read
  // the intensity falls back to 0.
  auto plain = vkhost_testkit::CloudBuilder().point(1, 1, 1).point(2, 2, 2).build();
  const auto dense = vk2smReader(plain.get()).getRawXYZI(false);
  ASSERT_TRUE(dense);
  EXPECT_TRUE(dense->is_dense);
  EXPECT_EQ(0.0f, (*dense)[1].intensity) << "no Intensity field";
  // A null host cloud gives a null result, while an existing cloud without points gives a valid,
  // empty one. Callers can tell the two apart.
  EXPECT_EQ(nullptr, vk2smReader(nullptr).getRawXYZ(true));
  EXPECT_EQ(nullptr, vk2smReader(nullptr).getRawXYZI(false));
  EXPECT_EQ(nullptr, vk2smReader(nullptr).getRawXYZIndex(true));
  vkPointCloud empty;
  const auto none = vk2smReader(&empty).getRawXYZ(true);
  ASSERT_TRUE(none);
  EXPECT_EQ(0u, none->size());
}

// x, y, z, a packed colour, intensity and a double GPS time, laid out by hand
// as a PCL point type with these fields would be.
pcl::PCLPointCloud2 pclReaderHandBuilt(const char* colorName, std::uint8_t colorType) {
  pcl::PCLPointCloud2 blob;
  auto field = [&blob](const char* name, std::uint32_t offset, std::uint8_t type) {
    pcl::PCLPointField f;
    f.name = name;
    f.offset = offset;
    f.datatype = type;
    f.count = 1;
    blob.fields.push_back(f);
  };
  field("x", 0, pcl::PCLPointField::FLOAT32);
  field("y", 4, pcl::PCLPointField::FLOAT32);
  field("z", 8, pcl::PCLPointField::FLOAT32);
  field(colorName, 12, colorType);
  field("intensity", 16, pcl::PCLPointField::FLOAT32);
  // The time starts at 24, not at 20 where the intensity ends, because a double is aligned to 8
  // bytes. Its 8 bytes end at 32, which is the point step.
  field("gpsTime", 24, pcl::PCLPointField::FLOAT64);
  blob.point_step = 32;
  blob.width = 3;
  blob.height = 1;
  blob.row_step = blob.point_step * blob.width;
  // Point 1 has a NaN as its z below, so the cloud may not claim to be dense.
  blob.is_dense = false;
  // Zero fill gives the unused bytes 20 to 23 of each point a defined value.
  blob.data.assign(blob.row_step, 0);
  for (std::uint32_t i = 0; i < blob.width; ++i) {
    std::uint8_t* p = blob.data.data() + i * blob.point_step;
    const float xyz[3] = {1.5f * i, -2.0f * i, i == 1 ? NAN : 100.25f};
    std::memcpy(p, xyz, sizeof xyz);
    // The colour lies in memory as blue, green, red, alpha. Point 2 holds 12, 22, 32, 42, which
    // reads as red 32, green 22, blue 12 and alpha 42.
    const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(20 + i),
                                  static_cast<std::uint8_t>(30 + i), static_cast<std::uint8_t>(40 + i)};
    std::memcpy(p + 12, bgra, 4);
    const float intensity = 7.0f * i + 0.5f;
    std::memcpy(p + 16, &intensity, 4);
    // The fraction .125 is exact in binary, so the time survives the conversion from double to
    // float without loss.
    const double time = 1000.125 + i;
    std::memcpy(p + 24, &time, 8);
  }
  return blob;
}

TEST(PclToHostColours, PackedColourIntensityAndGpsTimeConvertAndReadBack) {
  // Declared as a float, as PCL does for "rgb", although the four bytes are colour channels and
  // not a number.
  const pcl::PCLPointCloud2 blob = pclReaderHandBuilt("rgb", pcl::PCLPointField::FLOAT32);
  std::unique_ptr<vkPointCloud> cloud(pcl2vk::Convert(blob));
  ASSERT_TRUE(cloud);
  ASSERT_EQ(3u, cloud->size());
  ASSERT_TRUE(cloud->hasColors());
  EXPECT_EQ(2u, cloud->getNumberOfScalarFields()) << "the packed colour is no field";
  // The host uses its own spelling: "intensity" arrives as "Intensity" and "gpsTime" as "GpsTime".
  // The PCL spelling is no longer found afterwards.
  const int intensity = cloud->getScalarFieldIndexByName("Intensity");
  const int time = cloud->getScalarFieldIndexByName("GpsTime");
  ASSERT_GE(intensity, 0);
  ASSERT_GE(time, 0);
  EXPECT_LT(cloud->getScalarFieldIndexByName("intensity"), 0);
  for (unsigned i = 0; i < 3; ++i) {
    // Under the name "rgb" the fourth byte is ignored: it holds 40 + i, yet the colour comes out
    // opaque.
    EXPECT_EQ(vkColor::Rgba(30 + i, 20 + i, 10 + i, 255), cloud->getPointColor(i)) << i;
    EXPECT_EQ(static_cast<float>(1000.125 + i), cloud->getScalarField(time)->getValue(i)) << i;
  }

  const auto back = vk2smReader(cloud.get()).getRawXYZI(false);
  ASSERT_TRUE(back);
  ASSERT_EQ(3u, back->size());
  // The values read back are compared with the bytes of the source blob, not with the host cloud,
  // so the whole round trip is covered.
  for (std::uint32_t i = 0; i < 3; ++i) {
    float xyz[3], in;
    std::memcpy(xyz, blob.data.data() + i * blob.point_step, sizeof xyz);
    std::memcpy(&in, blob.data.data() + i * blob.point_step + 16, 4);
    EXPECT_EQ(xyz[0], (*back)[i].x) << i;
    EXPECT_EQ(xyz[1], (*back)[i].y) << i;
    if (i == 1)
      EXPECT_TRUE(std::isnan((*back)[i].z));
    else
      EXPECT_EQ(xyz[2], (*back)[i].z) << i;
    EXPECT_EQ(in, (*back)[i].intensity) << i;
  }

  // "rgba" keeps its alpha; a cloud without points is an empty cloud.
  std::unique_ptr<vkPointCloud> withAlpha(pcl2vk::Convert(pclReaderHandBuilt("rgba", pcl::PCLPointField::UINT32)));
  ASSERT_TRUE(withAlpha);
  EXPECT_EQ(vkColor::Rgba(32, 22, 12, 42), withAlpha->getPointColor(2));
  // A default blob has neither fields nor points. It converts to an empty cloud, unlike one that
  // has points but no z, which gives null.
  std::unique_ptr<vkPointCloud> empty(pcl2vk::Convert(pcl::PCLPointCloud2()));
  ASSERT_TRUE(empty);
  EXPECT_EQ(0u, empty->size());
}

}  // namespace
