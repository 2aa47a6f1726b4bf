#include "las/laszip_api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "FailingStream.h"
#include "LasTestFiles.h"
#include "ql_test/RunCommand.h"

namespace {

std::string errorOf(laszip_POINTER h) {
  laszip_CHAR* text = nullptr;
  laszip_get_error(h, &text);
  return text ? text : "";
}

// Writes n points of format 3 through the handle API into out; the first
// point's coordinates are set as reals, the others as integers.
void writeTrajectory(std::ostream& out, int n) {
  laszip_POINTER w = nullptr;
  ASSERT_EQ(laszip_create(&w), 0);
  laszip_header* h = nullptr;
  laszip_point* p = nullptr;
  ASSERT_EQ(laszip_get_header_pointer(w, &h), 0);
  ASSERT_EQ(laszip_get_point_pointer(w, &p), 0);
  h->version_major = 1;
  h->version_minor = 2;
  h->point_data_format = 3;
  h->point_data_record_length = 34;
  h->number_of_point_records = static_cast<laszip_U32>(n);
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.0001;
  h->x_offset = 500000;
  h->y_offset = 4000000;
  h->z_offset = 0;
  ASSERT_EQ(laszip_open_writer_stream(w, out, 0, 0), 0) << errorOf(w);
  for (int k = 0; k < n; ++k) {
    if (k == 0) {
      const laszip_F64 xyz[3] = {500001.5, 4000002.25, 3.0};
      ASSERT_EQ(laszip_set_coordinates(w, xyz), 0);
    } else {
      p->X = k * 10;
      p->Y = -k * 20;
      p->Z = k;
    }
    p->gps_time = 100.0 + 0.1 * k;
    p->intensity = static_cast<laszip_U16>(k);
    p->rgb[0] = static_cast<laszip_U16>(k + 1);
    p->rgb[1] = static_cast<laszip_U16>(k + 2);
    p->rgb[2] = static_cast<laszip_U16>(k + 3);
    ASSERT_EQ(laszip_write_point(w), 0) << errorOf(w);
    ASSERT_EQ(laszip_update_inventory(w), 0);
  }
  ASSERT_EQ(laszip_close_writer(w), 0) << errorOf(w);
  ASSERT_EQ(laszip_destroy(w), 0);
}

}  // namespace

TEST(LaszipApi, WrittenPointsReadBackWithCoordinates) {
  std::stringstream file;
  writeTrajectory(file, 4);

  laszip_POINTER r = nullptr;
  ASSERT_EQ(laszip_create(&r), 0);
  laszip_BOOL compressed = 1;
  ASSERT_EQ(laszip_open_reader_stream(r, file, &compressed), 0) << errorOf(r);
  EXPECT_EQ(compressed, 0);
  laszip_header* h = nullptr;
  laszip_point* p = nullptr;
  ASSERT_EQ(laszip_get_header_pointer(r, &h), 0);
  ASSERT_EQ(laszip_get_point_pointer(r, &p), 0);
  EXPECT_EQ(h->number_of_point_records, 4u);
  EXPECT_EQ(h->x_offset, 500000.0);
  EXPECT_EQ(h->y_scale_factor, 0.0001);
  EXPECT_DOUBLE_EQ(h->min_y, 4000000 - 0.006);
  EXPECT_DOUBLE_EQ(h->max_y, 4000002.25);
  EXPECT_EQ(std::string(h->generating_software), "QLX LAS writer");

  laszip_F64 xyz[3];
  ASSERT_EQ(laszip_read_point(r), 0);
  ASSERT_EQ(laszip_get_coordinates(r, xyz), 0);
  EXPECT_DOUBLE_EQ(xyz[0], 500001.5);
  EXPECT_DOUBLE_EQ(xyz[1], 4000002.25);
  EXPECT_DOUBLE_EQ(xyz[2], 3.0);
  EXPECT_EQ(p->X, 15000);
  for (int k = 1; k < 4; ++k) {
    ASSERT_EQ(laszip_read_point(r), 0);
    EXPECT_EQ(p->X, k * 10);
    EXPECT_EQ(p->gps_time, 100.0 + 0.1 * k);
    EXPECT_EQ(p->rgb[2], k + 3);
  }
  EXPECT_EQ(laszip_read_point(r), 1);
  EXPECT_NE(errorOf(r).find("no point left"), std::string::npos);
  EXPECT_EQ(laszip_close_reader(r), 0);
  EXPECT_EQ(laszip_close_reader(r), 1);
  EXPECT_EQ(laszip_destroy(r), 0);
}

TEST(LaszipApi, CompressedFileFailsToOpenWithReason) {
  lastest::FileSpec spec;
  spec.format = 3 | 0x80;
  std::istringstream in(lastest::makeLas(spec));
  laszip_POINTER r = nullptr;
  ASSERT_EQ(laszip_create(&r), 0);
  laszip_BOOL compressed = 0;
  EXPECT_EQ(laszip_open_reader_stream(r, in, &compressed), 1);
  EXPECT_EQ(compressed, 1);
  EXPECT_EQ(errorOf(r), "compressed LAS is not supported");
  EXPECT_EQ(laszip_read_point(r), 1);

  std::ostringstream out;
  EXPECT_EQ(laszip_open_writer_stream(r, out, 1, 0), 1);
  EXPECT_EQ(errorOf(r), "compressed LAS is not supported");
  EXPECT_EQ(laszip_destroy(r), 0);
}

TEST(LaszipApi, NullHandlesAndMisuseFail) {
  EXPECT_EQ(laszip_create(nullptr), 1);
  EXPECT_EQ(laszip_read_point(nullptr), 1);
  EXPECT_EQ(laszip_write_point(nullptr), 1);
  EXPECT_EQ(laszip_destroy(nullptr), 1);
  laszip_POINTER h = nullptr;
  ASSERT_EQ(laszip_create(&h), 0);
  EXPECT_EQ(laszip_write_point(h), 1);
  EXPECT_EQ(laszip_close_writer(h), 1);
  EXPECT_EQ(laszip_get_header_pointer(h, nullptr), 1);
  EXPECT_EQ(laszip_destroy(h), 0);
}

TEST(LaszipApi, FailedWriteIsReportedAtTheLatestOnClose) {
  lastest::FailingBuf buf(227 + 34 * 10);
  std::ostream out(&buf);
  laszip_POINTER w = nullptr;
  ASSERT_EQ(laszip_create(&w), 0);
  laszip_header* h = nullptr;
  laszip_get_header_pointer(w, &h);
  h->point_data_format = 3;
  h->point_data_record_length = 34;
  ASSERT_EQ(laszip_open_writer_stream(w, out, 0, 0), 0);
  int failures = 0;
  for (int k = 0; k < 50; ++k) failures += laszip_write_point(w);
  failures += laszip_close_writer(w);
  EXPECT_GT(failures, 0);
  EXPECT_FALSE(errorOf(w).empty());
  laszip_destroy(w);
}

// numpy reads the file as a structured array: a reading of the format that
// shares nothing with the library.
TEST(LaszipApi, NumpyReadsTheWrittenFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("platform_las_numpy_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "traj.las";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    writeTrajectory(out, 1000);
  }
  const auto script = dir / "check.py";
  {
    std::ofstream py(script);
    py << "import struct, sys, numpy as np\n"
          "b = open(sys.argv[1], 'rb').read()\n"
          "hs, off = struct.unpack_from('<HI', b, 94)\n"
          "fmt, rl, n = struct.unpack_from('<BHI', b, 104)\n"
          "sc = struct.unpack_from('<3d', b, 131); of = struct.unpack_from('<3d', b, 155)\n"
          "mx = struct.unpack_from('<6d', b, 179)\n"
          "dt = np.dtype([('X','<i4'),('Y','<i4'),('Z','<i4'),('i','<u2'),('r','u1'),('c','u1'),"
          "('a','i1'),('u','u1'),('s','<u2'),('t','<f8'),('R','<u2'),('G','<u2'),('B','<u2')])\n"
          "p = np.frombuffer(b, dt, count=n, offset=off)\n"
          "assert (b[:4], b[24], b[25], hs, off, fmt, rl, n) == (b'LASF', 1, 2, 227, 227, 3, 34, 1000)\n"
          "assert len(b) == off + n * rl\n"
          "x = p['X'] * sc[0] + of[0]; y = p['Y'] * sc[1] + of[1]; z = p['Z'] * sc[2] + of[2]\n"
          "assert np.isclose(x[0], 500001.5) and np.isclose(y[0], 4000002.25) and np.isclose(z[0], 3.0)\n"
          "assert np.allclose([mx[0], mx[1], mx[2], mx[3], mx[4], mx[5]],"
          " [x.max(), x.min(), y.max(), y.min(), z.max(), z.min()])\n"
          "assert np.allclose(p['t'], 100 + 0.1 * np.arange(1000))\n"
          "assert (p['B'] == np.arange(1000) + 3).all()\n"
          "print('ok')\n";
  }
  const ql_test::CommandResult r = ql_test::runPython(script, {path.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
  std::filesystem::remove_all(dir);
}

TEST(LaszipApi, BoundsSetAfterOpenReachTheFileWhenTheyMatchTheInventory) {
  std::stringstream file;
  laszip_POINTER w = nullptr;
  ASSERT_EQ(laszip_create(&w), 0);
  laszip_header* h = nullptr;
  laszip_point* p = nullptr;
  ASSERT_EQ(laszip_get_header_pointer(w, &h), 0);
  ASSERT_EQ(laszip_get_point_pointer(w, &p), 0);
  h->version_major = 1;
  h->version_minor = 2;
  h->point_data_format = 3;
  h->point_data_record_length = 34;
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.5;
  ASSERT_EQ(laszip_open_writer_stream(w, file, 0, 0), 0) << errorOf(w);
  for (int k = 1; k <= 2; ++k) {
    p->X = k;
    p->Y = 2 * k;
    p->Z = 3 * k;
    ASSERT_EQ(laszip_write_point(w), 0);
    ASSERT_EQ(laszip_update_inventory(w), 0);
  }
  // The header on disk still holds zero bounds; these equal the inventory's.
  h->min_x = 0.5;
  h->max_x = 1.0;
  h->min_y = 1.0;
  h->max_y = 2.0;
  h->min_z = 1.5;
  h->max_z = 3.0;
  ASSERT_EQ(laszip_close_writer(w), 0) << errorOf(w);
  ASSERT_EQ(laszip_destroy(w), 0);

  laszip_POINTER r = nullptr;
  ASSERT_EQ(laszip_create(&r), 0);
  ASSERT_EQ(laszip_open_reader_stream(r, file, nullptr), 0) << errorOf(r);
  ASSERT_EQ(laszip_get_header_pointer(r, &h), 0);
  EXPECT_EQ(h->min_x, 0.5);
  EXPECT_EQ(h->max_x, 1.0);
  EXPECT_EQ(h->min_y, 1.0);
  EXPECT_EQ(h->max_y, 2.0);
  EXPECT_EQ(h->min_z, 1.5);
  EXPECT_EQ(h->max_z, 3.0);
  EXPECT_EQ(laszip_destroy(r), 0);
}
