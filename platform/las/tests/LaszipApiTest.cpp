/*
 * Exercises the laszip_ handle functions as a client would: create a handle, fetch its header and
 * point pointers, open a reader or writer, move points one at a time, close and destroy. Calls
 * return 0 on success and 1 on failure, with the reason available as text from the handle. Input
 * comes from writeTrajectory, which itself uses the API, or from the independent bytes of makeLas.
 * Results are checked through a second handle, byte by byte, or by a numpy script.
 */
#include "las/laszip_api.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "FailingStream.h"
#include "LasTestFiles.h"
#include "ql_test/RunCommand.h"

namespace {

// Copies the text, so the result does not depend on how long the handle keeps its own; a null text
// becomes an empty string.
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
  // Both pointers are fetched once and used for the whole run; what is stored through p is what
  // the next laszip_write_point writes.
  ASSERT_EQ(laszip_get_header_pointer(w, &h), 0);
  ASSERT_EQ(laszip_get_point_pointer(w, &p), 0);
  h->version_major = 1;
  h->version_minor = 2;
  h->point_data_format = 3;
  h->point_data_record_length = 34;
  h->number_of_point_records = static_cast<laszip_U32>(n);
  // Scales and offsets must be in place before the first laszip_set_coordinates, which uses them
  // to turn reals into stored integers.
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.0001;
  h->x_offset = 500000;
  h->y_offset = 4000000;
  h->z_offset = 0;
  ASSERT_EQ(laszip_open_writer_stream(w, out, 0, 0), 0) << errorOf(w);
  for (int k = 0; k < n; ++k) {
    if (k == 0) {
      // Stored as X = 1.5 / 0.0001 = 15000, Y = 22500 and Z = 30000.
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
    // Adds the point just written to the bounds that the readers of this file check.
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
  // Starts at the opposite of the expected answer, so the check below proves that the call set it.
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
  // The lowest Y belongs to k = 3: -60 * 0.0001 = -0.006. The highest belongs to the first point,
  // the one set as reals.
  EXPECT_DOUBLE_EQ(h->min_y, 4000000 - 0.006);
  EXPECT_DOUBLE_EQ(h->max_y, 4000002.25);
  EXPECT_EQ(std::string(h->generating_software), "QLX LAS writer");

  laszip_F64 xyz[3];
  ASSERT_EQ(laszip_read_point(r), 0);
  ASSERT_EQ(laszip_get_coordinates(r, xyz), 0);
  EXPECT_DOUBLE_EQ(xyz[0], 500001.5);
  EXPECT_DOUBLE_EQ(xyz[1], 4000002.25);
  EXPECT_DOUBLE_EQ(xyz[2], 3.0);
  // Shows the integer behind the real coordinate: (500001.5 - 500000) / 0.0001.
  EXPECT_EQ(p->X, 15000);
  for (int k = 1; k < 4; ++k) {
    ASSERT_EQ(laszip_read_point(r), 0);
    EXPECT_EQ(p->X, k * 10);
    EXPECT_EQ(p->gps_time, 100.0 + 0.1 * k);
    EXPECT_EQ(p->rgb[2], k + 3);
  }
  // Reading past the last of the four points is an error with a text, not a silent repeat of the
  // last point.
  EXPECT_EQ(laszip_read_point(r), 1);
  EXPECT_NE(errorOf(r).find("no point left"), std::string::npos);
  EXPECT_EQ(laszip_close_reader(r), 0);
  // The reader is already closed, so a second close fails, yet the handle can still be destroyed.
  EXPECT_EQ(laszip_close_reader(r), 1);
  EXPECT_EQ(laszip_destroy(r), 0);
}

TEST(LaszipApi, CompressedFileFailsToOpenWithReason) {
  lastest::FileSpec spec;
  // makeLas keeps the high bit in the header's format byte but masks it off for the record length,
  // so the file is otherwise a valid format 3 header with no points.
  spec.format = 3 | 0x80;
  std::istringstream in(lastest::makeLas(spec));
  laszip_POINTER r = nullptr;
  ASSERT_EQ(laszip_create(&r), 0);
  laszip_BOOL compressed = 0;
  EXPECT_EQ(laszip_open_reader_stream(r, in, &compressed), 1);
  // The flag is set although the open fails, so a caller can tell compression from other failures.
  EXPECT_EQ(compressed, 1);
  EXPECT_EQ(errorOf(r), "compressed LAS is not supported");
  EXPECT_EQ(laszip_read_point(r), 1);

  std::ostringstream out;
  // The handle is free again after the failed open. It is the compress argument of 1 that makes
  // this call fail, as the text shows.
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
  // The handle is valid here but has no writer open, so both writer calls must fail.
  EXPECT_EQ(laszip_write_point(h), 1);
  EXPECT_EQ(laszip_close_writer(h), 1);
  EXPECT_EQ(laszip_get_header_pointer(h, nullptr), 1);
  EXPECT_EQ(laszip_set_header(h, nullptr), 1);
  EXPECT_EQ(laszip_set_point(h, nullptr), 1);
  laszip_header* header = nullptr;
  ASSERT_EQ(laszip_get_header_pointer(h, &header), 0);
  std::ostringstream out;
  ASSERT_EQ(laszip_open_writer_stream(h, out, 0, 0), 0);
  // The header may not be replaced while a writer is open, since the file has been started with
  // the old one.
  const laszip_header other;
  EXPECT_EQ(laszip_set_header(h, &other), 1);
  EXPECT_NE(errorOf(h).find("open reader or writer"), std::string::npos);
  // Destroying succeeds with the writer still open.
  EXPECT_EQ(laszip_destroy(h), 0);
}

TEST(LaszipApi, FailedWriteIsReportedAtTheLatestOnClose) {
  // Room for the header and ten records, 567 bytes, while the loop below writes fifty.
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
  // Goes on after a failure and adds up the return values. Buffering may let all fifty writes
  // succeed, in which case close has to report the failure.
  for (int k = 0; k < 50; ++k) failures += laszip_write_point(w);
  failures += laszip_close_writer(w);
  EXPECT_GT(failures, 0);
  // The reason must still be readable after the close.
  EXPECT_FALSE(errorOf(w).empty());
  laszip_destroy(w);
}

// numpy reads the file as a structured array: a reading of the format that
// shares nothing with the library.
TEST(LaszipApi, NumpyReadsTheWrittenFile) {
  // The process id keeps test runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("platform_las_numpy_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "traj.las";
  {
    // The block ends the stream's life, which flushes and closes the file before Python opens it.
    // The script below is written in a block for the same reason.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    writeTrajectory(out, 1000);
  }
  const auto script = dir / "check.py";
  {
    std::ofstream py(script);
    // The dtype has no padding, so its fields add up to the 34 bytes of format 3: 12 for
    // coordinates, 8 up to the source id, 8 for time and 6 for colour. The six doubles at 179 are
    // maximum then minimum for X, Y and Z, hence the order in the comparison. A failed assert ends
    // the script with a nonzero exit code and a traceback, which the test prints.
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
  // Proves that the script got to its last line.
  EXPECT_EQ(r.out, "ok\n");
  // Reached after failed checks too, because the checks above are EXPECTs.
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
  // With a scale of 0.5 the coordinates are exact in binary, so the bounds can be compared with
  // EXPECT_EQ. X of 1 and 2 gives 0.5 and 1.0, Y of 2 and 4 gives 1.0 and 2.0, Z of 3 and 6 gives
  // 1.5 and 3.0.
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
  // A close that wrote bounds just when the header fields differ from the inventory would find
  // nothing to do here and leave the zeros in the file.
  ASSERT_EQ(laszip_close_writer(w), 0) << errorOf(w);
  ASSERT_EQ(laszip_destroy(w), 0);

  laszip_POINTER r = nullptr;
  ASSERT_EQ(laszip_create(&r), 0);
  // The compressed flag is optional: null is accepted.
  ASSERT_EQ(laszip_open_reader_stream(r, file, nullptr), 0) << errorOf(r);
  // From here h points to the reader's header, so the values below come from the file and not from
  // the assignments above.
  ASSERT_EQ(laszip_get_header_pointer(r, &h), 0);
  EXPECT_EQ(h->min_x, 0.5);
  EXPECT_EQ(h->max_x, 1.0);
  EXPECT_EQ(h->min_y, 1.0);
  EXPECT_EQ(h->max_y, 2.0);
  EXPECT_EQ(h->min_z, 1.5);
  EXPECT_EQ(h->max_z, 3.0);
  EXPECT_EQ(laszip_destroy(r), 0);
}

// A file copied through a reader and a writer handle with new coordinates:
// header fields, variable length records and every point byte but the
// coordinates are those of the input, compared byte by byte.
TEST(LaszipApi, SetHeaderAndSetPointCopyAFileWithNewCoordinates) {
  lastest::FileSpec spec;
  spec.format = 3;
  // Four bytes past format 3, filled below by extra, for example "ex0!" for the first point.
  spec.recordLength = 34 + 4;
  // Y keeps the default scale of 0.01, so the three axes all differ and a mix-up would show.
  spec.scale[0] = 0.001;
  spec.scale[2] = 0.0001;
  spec.offset[0] = 500000;
  spec.offset[1] = 4000000;
  // These take 54 + 48 and 54 + 7 bytes, which puts the points at 227 + 163 = 390.
  spec.vlrs = {{"LASF_Projection", 34735, std::string(48, 'g')}, {"vendor", 7, "payload"}};
  for (int k = 0; k < 3; ++k) {
    lastest::RawPoint p;
    p.X = 1000 * k;
    p.Y = -2000 * k;
    p.Z = 3 * k;
    p.intensity = static_cast<std::uint16_t>(500 + k);
    p.returnByte = static_cast<std::uint8_t>(1 | (2 << 3));
    p.classByte = 2;
    p.sourceId = 9;
    p.gpsTime = 1000.25 + k;
    p.rgbn[0] = static_cast<std::uint16_t>(10 + k);
    p.rgbn[2] = 65535;
    p.extra = std::string("ex") + static_cast<char>('0' + k) + "!";
    spec.points.push_back(p);
  }
  // makeLas leaves the fields patched below at zero; nonzero values make it visible whether the
  // copy carries them over.
  std::string input = lastest::makeLas(spec);
  std::memcpy(&input[26], "a scanner", 9);              // system identifier
  lastest::putAt<std::uint32_t>(input, 8, 0xDEADBEEF);  // project GUID
  lastest::putAt<std::uint32_t>(input, 111, 3);         // first returns
  lastest::putAt<std::uint16_t>(input, 90, 200);        // creation day

  std::istringstream in(input);
  laszip_POINTER r = nullptr, w = nullptr;
  ASSERT_EQ(laszip_create(&r), 0);
  ASSERT_EQ(laszip_create(&w), 0);
  ASSERT_EQ(laszip_open_reader_stream(r, in, nullptr), 0) << errorOf(r);
  laszip_header *rh = nullptr, *wh = nullptr;
  laszip_point* rp = nullptr;
  ASSERT_EQ(laszip_get_header_pointer(r, &rh), 0);
  ASSERT_EQ(laszip_get_point_pointer(r, &rp), 0);
  ASSERT_EQ(laszip_get_header_pointer(w, &wh), 0);
  // Has to come before the new offsets, which it would overwrite with those of the input. wh stays
  // valid across the call.
  ASSERT_EQ(laszip_set_header(w, rh), 0) << errorOf(w);
  wh->x_offset = -100.0;
  wh->y_offset = 200.0;
  wh->z_offset = 0.5;
  std::stringstream out;
  ASSERT_EQ(laszip_open_writer_stream(w, out, 0, 0), 0) << errorOf(w);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(laszip_read_point(r), 0);
    // The point is read but not written, so the count in the output must follow the writes: 2, not
    // the 3 of the input header.
    if (k == 1) continue;  // left out of the copy
    laszip_F64 xyz[3];
    ASSERT_EQ(laszip_get_coordinates(r, xyz), 0);
    // Brings over all fields, including integers that are relative to the reader's offsets.
    // laszip_set_coordinates must follow to work them out again for the writer's offsets; in the
    // reverse order the old integers would win.
    ASSERT_EQ(laszip_set_point(w, rp), 0);
    xyz[0] += 1.5;
    ASSERT_EQ(laszip_set_coordinates(w, xyz), 0);
    ASSERT_EQ(laszip_write_point(w), 0) << errorOf(w);
  }
  ASSERT_EQ(laszip_close_writer(w), 0) << errorOf(w);
  EXPECT_EQ(laszip_destroy(w), 0);
  EXPECT_EQ(laszip_destroy(r), 0);

  const std::string s = out.str();
  const std::uint32_t offset = lastest::getAt<std::uint32_t>(input, 96);
  ASSERT_EQ(lastest::getAt<std::uint32_t>(s, 96), offset);
  // 390 + 76 = 466 bytes.
  ASSERT_EQ(s.size(), offset + 2u * 38);
  // Header up to the point count, the count per return and the scales.
  EXPECT_EQ(s.substr(0, 107), input.substr(0, 107));
  // Covers the counts per return and the scales. The inventory is not updated in this test, so the
  // first return count stays at the input's 3 although two points were written.
  EXPECT_EQ(s.substr(111, 155 - 111), input.substr(111, 155 - 111));
  EXPECT_EQ(lastest::getAt<std::uint32_t>(s, 107), 2u);
  EXPECT_EQ(lastest::getAt<double>(s, 155), -100.0);
  EXPECT_EQ(lastest::getAt<double>(s, 163), 200.0);
  EXPECT_EQ(lastest::getAt<double>(s, 171), 0.5);
  EXPECT_EQ(s.substr(227, offset - 227), input.substr(227, offset - 227));
  // Output record n comes from input record copied[n], as the middle one was skipped.
  const int copied[] = {0, 2};
  for (int n = 0; n < 2; ++n) {
    const std::string got = s.substr(offset + 38 * n, 38);
    const std::string want = input.substr(offset + 38 * copied[n], 38);
    const lastest::RawPoint& p = spec.points[copied[n]];
    // Everything from the intensity at byte 12 to the end of the extra bytes.
    EXPECT_EQ(got.substr(12), want.substr(12)) << n;
    // The real coordinate, less the new offset, divided by the scale. For the last point X is
    // 2000: 2 + 500000 + 1.5 + 100 = 500103.5, stored as 500103500.
    EXPECT_EQ(lastest::getAt<std::int32_t>(got, 0), std::lround((p.X * 0.001 + 500000 + 1.5 + 100.0) / 0.001));
    EXPECT_EQ(lastest::getAt<std::int32_t>(got, 4), std::lround((p.Y * 0.01 + 4000000 - 200.0) / 0.01));
    EXPECT_EQ(lastest::getAt<std::int32_t>(got, 8), std::lround((p.Z * 0.0001 - 0.5) / 0.0001));
  }
}

// A writer on a file of its own: the points reach the file at close; a
// compressed file is refused before anything is written.
TEST(LaszipApi, WriterOnAFileOfItsOwn) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("las_own_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "t.las").string();
  laszip_POINTER w = nullptr;
  ASSERT_EQ(laszip_create(&w), 0);
  laszip_point* p = nullptr;
  ASSERT_EQ(laszip_get_point_pointer(w, &p), 0);
  // No header field has been set, so the defaults of a new handle must be enough to open a writer.
  ASSERT_EQ(laszip_open_writer(w, path.c_str(), 0), 0) << errorOf(w);
  for (int k = 0; k < 3; ++k) {
    p->X = k;
    ASSERT_EQ(laszip_write_point(w), 0);
  }
  ASSERT_EQ(laszip_close_writer(w), 0) << errorOf(w);
  ASSERT_EQ(laszip_destroy(w), 0);
  std::ifstream in(path, std::ios::binary);
  laszip_POINTER r = nullptr;
  ASSERT_EQ(laszip_create(&r), 0);
  ASSERT_EQ(laszip_open_reader_stream(r, in, nullptr), 0) << errorOf(r);
  laszip_header* h = nullptr;
  ASSERT_EQ(laszip_get_header_pointer(r, &h), 0);
  // The count comes from the writes alone: neither a header count nor an inventory update was
  // given.
  EXPECT_EQ(h->number_of_point_records, 3u);
  laszip_destroy(r);

  const std::string laz = (dir / "t.laz").string();
  ASSERT_EQ(laszip_create(&w), 0);
  EXPECT_EQ(laszip_open_writer(w, laz.c_str(), 1), 1);
  EXPECT_EQ(errorOf(w), "compressed LAS is not supported");
  // The parent directory does not exist, and the writer must fail rather than create it.
  EXPECT_EQ(laszip_open_writer(w, (dir / "absent" / "t.las").string().c_str(), 0), 1);
  laszip_destroy(w);
  // The refusal must come before the file is created, so not even an empty one may remain.
  EXPECT_FALSE(std::filesystem::exists(laz));
  std::filesystem::remove_all(dir);
}
