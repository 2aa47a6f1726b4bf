// Reading K7 packet captures written with libpcap's dump functions: scans from
// point packets, IMU samples and their text file, progress and the stop rules.
#include "wembo_refine/K7_data_wrapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "InputTestSupport.h"
#include "K7CaptureWriter.h"
#include "ql_test/RunCommand.h"
#include "wembo_refine/Preprocess.h"
#include "wembo_refine/mapping_run_state.h"

namespace fs = std::filesystem;
using input_test::ScratchDir;
using k7_test::CaptureWriter;
using k7_test::far_records;

namespace {

// The run members the reader fills.
struct RunQueues {
  std::deque<K7_data_wrapper::ScanCloudPtr> scans;
  std::deque<double> scan_times;
  std::deque<std::shared_ptr<ImuSample>> imu;
  std::mutex mutex;
  std::atomic<std::int32_t> progress{2};
  // -1.0 stands for no scan seen yet; runs that queue nothing must leave it unchanged.
  double last_lidar_time = -1.0;
  double last_imu_time = -1.0;
};

// Joins a wrapper to the queues it fills, with all paths inside the scratch folder. A test writes
// its capture to wrapper.lidar_pcap_path first and then calls read().
struct Reader {
  explicit Reader(const ScratchDir& dir) {
    wrapper.post_data_dir = dir.file("") + "/";
    wrapper.lidar_pcap_path = wrapper.post_data_dir + "post_data.lidar.pcap";
    wrapper.imu_data_path = wrapper.post_data_dir + "post_data.imudata.txt";
    wrapper.preprocess = std::make_shared<Preprocess>();
  }
  // Reads with lidar_byte_count = the capture's size unless given.
  std::string read(std::int64_t byte_count = -1) {
    // With an error code a missing capture does not throw here; file_size then returns the largest
    // value of its type and the reader still gets its turn.
    std::error_code ec;
    wrapper.lidar_byte_count = byte_count >= 0 ? static_cast<std::uint64_t>(byte_count)
                                               : fs::file_size(fs::u8path(wrapper.lidar_pcap_path), ec);
    // This time origin is shared by the whole process, so it is cleared to keep the value of an
    // earlier read out of this one.
    lidar_base_time.store(0.0);
    testing::internal::CaptureStdout();
    wrapper.read_pcap_lidar_data(q.scans, q.scan_times, q.imu, q.mutex, q.progress, q.last_lidar_time,
                                 q.last_imu_time);
    return testing::internal::GetCapturedStdout();
  }
  K7_data_wrapper wrapper;
  RunQueues q;
};

std::string read_all(const std::string& path) {
  // Binary mode keeps line ends as they are, which the byte-for-byte comparison of the IMU text
  // needs.
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr long kSec = 1700000100;  // capture time of the first counted packet
constexpr long kUsec = 250000;
constexpr std::uint64_t kStamp0 = 5000000000ull;  // its Livox timestamp, ns

// Point packets 0.1 ms apart on both clocks.
void write_point_packets(CaptureWriter& w, int count, std::uint64_t stamp0 = kStamp0, int first_index = 0) {
  for (int j = 0; j < count; ++j) {
    // stamp0 must not lie below kStamp0, because the subtraction is unsigned. Microseconds past a
    // full second carry over: a gap of 10.5 s gives usec_total = 10750000, that is kSec + 10 and
    // 750000.
    const std::uint64_t dt_us = (stamp0 - kStamp0) / 1000 + static_cast<std::uint64_t>(first_index + j) * 100;
    const long usec_total = kUsec + static_cast<long>(dt_us);
    w.points(kSec + usec_total / 1000000, usec_total % 1000000,
             stamp0 + static_cast<std::uint64_t>(j) * 100000, far_records(first_index + j));
  }
}

}  // namespace

TEST(K7DataWrapper, PointPacketsMakeScansOfTheFramePointCount) {
  struct Case {
    int packets;
    std::size_t scans;
    std::int32_t progress;  // total = packets: (packets - 1) * 98 / packets + 2
  };
  // 208 packets hold 19968 points and do not fill a frame; one more gives 20064 and the first
  // scan. Progress ends at 99 in both cases, as 207 * 98 / 208 and 208 * 98 / 209 both round down
  // to 97.
  const Case cases[] = {{208, 0, 99}, {209, 1, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packets);
    ScratchDir dir;
    Reader r(dir);
    {
      // The inner block ends the writer's life, so the capture is closed before read() takes its
      // size.
      CaptureWriter w(r.wrapper.lidar_pcap_path);
      write_point_packets(w, c.packets);
    }
    r.read();
    EXPECT_TRUE(r.wrapper.finished.load());
    ASSERT_EQ(r.q.scans.size(), c.scans);
    ASSERT_EQ(r.q.scan_times.size(), c.scans);
    EXPECT_EQ(r.q.progress.load(), c.progress);
    // The base time is the whole second only; the 0.25 s fraction shows up in the scan time below.
    EXPECT_EQ(lidar_base_time.load(), double(kSec));
    EXPECT_FALSE(fs::exists(fs::u8path(r.wrapper.lidar_pcap_path))) << "capture deleted at the end";
    if (c.scans == 0)
      continue;
    const double c0 = kSec + kUsec * 1e-6;
    EXPECT_DOUBLE_EQ(r.q.scan_times[0], c0);
    EXPECT_DOUBLE_EQ(r.q.last_lidar_time, c0);
    const auto& scan = *r.q.scans[0];
    // 20064 frame points less point 0, which only gives the time origin.
    EXPECT_EQ(scan.size(), 209u * 96u - 1u);
    // Interval 1000 (0.1 ms) over 96 points: a step of 1041 ns.
    EXPECT_FLOAT_EQ(scan[0].curvature, 1041e-6f);
    // With record 0 absent, index 94 is record 95, at 95 * 1041 = 98895 ns. The next point starts
    // from its own packet's timestamp, 100000 ns, and not from 96 * 1041 = 99936 ns. Curvature is
    // in milliseconds.
    EXPECT_FLOAT_EQ(scan[94].curvature, 95 * 1041e-6f);
    EXPECT_FLOAT_EQ(scan[95].curvature, 100000e-6f);  // next packet, 0.1 ms later
    // Record 1 has x = 10000 + 7 mm, converted to metres.
    EXPECT_FLOAT_EQ(scan[0].x, 10.007f);
    EXPECT_EQ(scan[0].normal_x, 0.0f);
  }
}

TEST(K7DataWrapper, TaggedRecordsDroppedButKeepTheirIndex) {
  ScratchDir dir;
  Reader r(dir);
  {
    CaptureWriter w(r.wrapper.lidar_pcap_path);
    auto first = far_records(0);
    first[5].tag = 0x20;  // dropped
    first[6].tag = 0x10;  // kept
    w.points(kSec, kUsec, kStamp0, first);
    // The first packet above plus these 208 make up the 209 needed for one scan.
    write_point_packets(w, 208, kStamp0 + 100000, 1);
  }
  r.read();
  ASSERT_EQ(r.q.scans.size(), 1u);
  const auto& scan = *r.q.scans[0];
  EXPECT_EQ(scan.size(), 209u * 96u - 2u);  // point 0 and the dropped record; the padding point is not kept
  EXPECT_FLOAT_EQ(scan[3].curvature, 4 * 1041e-6f);
  // Index 3 is record 4, and with record 5 gone index 4 is record 6. Its time, its intensity
  // (reflectivity 6 + 1 = 7) and its x (10.042 m) must all come from that same record.
  EXPECT_FLOAT_EQ(scan[4].curvature, 6 * 1041e-6f);  // record 6 keeps its own time
  EXPECT_EQ(scan[4].intensity, 7.0f);
  EXPECT_FLOAT_EQ(scan[4].x, (10000 + 6 * 7) / 1000.0f);
}

// The same capture is decoded twice, by a short Python script and by the reader, and the two IMU
// texts must agree byte for byte. The packets ahead of the first IMU sample must not shift the
// time origin.
TEST(K7DataWrapper, ImuPacketsGetTheCaptureClockAndTheTextFileMatchesAnIndependentDecode) {
  ScratchDir dir;
  Reader r(dir);
  const std::string copy = dir.file("copy.pcap");
  int packets = 0;
  {
    CaptureWriter w(r.wrapper.lidar_pcap_path);
    // Protocol version 1: reported, skipped, never the time origin.
    w.points(kSec - 50, 0, kStamp0 - 7000000000ull, far_records(0), 1000, 1);
    w.points(kSec - 40, 0, kStamp0, far_records(0), 1000, 0, 0);  // no points: skipped silently
    // First packet that counts, so its capture time and timestamp become the origin for all later
    // sample times.
    w.imu(kSec, kUsec, kStamp0, {0.01f, -0.02f, 0.03f, 0.1f, 0.2f, -9.81f});
    // The values exercise the number format: six significant digits turn them into 1.5e-07, 123457
    // and 0.333333.
    w.imu(kSec, kUsec + 2000, kStamp0 + 2000000, {1.5e-7f, 123456.7f, -0.5f, 1.0f / 3, 2.0f, 3.0f});
    write_point_packets(w, 3, kStamp0 + 3000000, 30);
    // Here the capture clock has moved 0.75 s from the origin but the device timestamp 1 s. A
    // sample time taken from the capture clock would therefore differ from the script's result.
    for (int k = 0; k < 20; ++k)
      w.imu(kSec + 1, k * 5000, kStamp0 + 1000000000ull + k * 5000000ull,
            {0.001f * k, -0.5f * k, 3.25f, 9.80665f, -0.125f * k, 1e-9f * k});
    w.truncated(kSec + 2, 0, 60);  // cut inside the Livox header: skipped
    packets = w.packets();
  }
  // The reader deletes the capture when it is done, so tcpdump and the script work on a copy.
  fs::copy_file(fs::u8path(r.wrapper.lidar_pcap_path), fs::u8path(copy));

  const ql_test::CommandResult dump = ql_test::runCommand({"tcpdump", "-nn", "-r", copy});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  // tcpdump prints one line per packet, which confirms that the skipped and cut packets are really
  // in the file.
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), packets);

  // Independent decode: Livox header after the IPv4 header, time origin at
  // the first packet of version 0 with points.
  const std::string script = dir.write("decode.py", R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
off, out, origin = 24, [], None
while off + 16 <= len(data):
    sec, usec, incl, orig = struct.unpack_from('<IIII', data, off)
    pkt = data[off + 16: off + 16 + incl]
    off += 16 + incl
    if len(pkt) < 15: continue
    lv = 22 + 4 * (pkt[14] & 15)
    if len(pkt) < lv + 36: continue
    h = pkt[lv: lv + 36]
    if h[0] != 0: continue
    if struct.unpack_from('<H', h, 5)[0] == 0: continue
    dtype = h[10]
    ts = struct.unpack_from('<Q', h, 28)[0]
    if dtype == 1 and len(pkt) < lv + 36 + 1344: continue
    if dtype == 0 and len(pkt) < lv + 36 + 24: continue
    if origin is None: origin = (sec + usec * 1e-6, ts * 1e-9)
    if dtype == 0:
        v = struct.unpack_from('<6f', pkt, lv + 36)
        t = ts * 1e-9 - origin[1] + origin[0]
        out.append('%f ' % t + ' '.join('%g' % x for x in v))
sys.stdout.write(''.join(l + '\n' for l in out))
)");
  const ql_test::CommandResult decoded = ql_test::runPython(script, {copy});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  const std::string& expected = decoded.out;

  const std::string console = r.read();
  // "包协议版本：当前不为0" in GBK, then the extra line break.
  EXPECT_NE(console.find("\xb0\xfc\xd0\xad\xd2\xe9\xb0\xe6\xb1\xbe\xa3\xba\xb5\xb1\xc7\xb0\xb2\xbb\xce\xaa"
                         "0\n\n"),
            std::string::npos);
  // "时间戳: " in GBK with the first counted packet's capture time.
  EXPECT_NE(console.find("\xca\xb1\xbc\xe4\xb4\xc1: " + std::to_string(kSec) + "." + std::to_string(kUsec) + "\n"),
            std::string::npos);
  EXPECT_EQ(lidar_base_time.load(), double(kSec));
  // Two single samples plus the loop of 20; none of the skipped packets may add one.
  ASSERT_EQ(r.q.imu.size(), 22u);
  const double c0 = kSec + kUsec * 1e-6;
  EXPECT_DOUBLE_EQ(r.q.imu[0]->time, c0);
  // Near 1.7e9 s a double resolves about 2.4e-7 s, hence the tolerance of a microsecond.
  EXPECT_NEAR(r.q.imu[1]->time, c0 + 0.002, 1e-6);
  // The first three values of a packet are the gyro and the last three the acceleration; they
  // arrive as unchanged floats, so exact comparison is right.
  EXPECT_EQ(r.q.imu[1]->gyro[1], 123456.7f);
  EXPECT_EQ(r.q.imu[0]->acc[2], -9.81f);
  EXPECT_EQ(r.q.imu[0]->orientation[3], 0.0);
  EXPECT_DOUBLE_EQ(r.q.last_imu_time, r.q.imu.back()->time);
  const std::string text = read_all(r.wrapper.imu_data_path);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);
  EXPECT_EQ(text, expected);
}

TEST(K7DataWrapper, ProgressFollowsThePointPacketCount) {
  struct Case {
    int packets;
    std::int64_t byte_count;
    std::int32_t progress;
  };
  // The file header takes 24 bytes and a point packet 1438: 16 of record header, 42 of Ethernet,
  // IPv4 and UDP headers, 36 of Livox header and 1344 of data. The byte count thus claims 1000
  // packets, and 501 read give 500 * 98 / 1000 + 2 = 51.
  const Case cases[] = {
      {1, 24 + 1000 * 1438, 2},
      {501, 24 + 1000 * 1438, 51},
      {3, 0, 7},  // no room for one point packet: progress left as it was
      {3, 1000, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packets);
    ScratchDir dir;
    Reader r(dir);
    {
      CaptureWriter w(r.wrapper.lidar_pcap_path);
      write_point_packets(w, c.packets);
    }
    // A start value other than the usual 2 shows whether progress was written at all.
    r.q.progress = 7;
    r.read(c.byte_count);
    EXPECT_EQ(r.q.progress.load(), c.progress);
    EXPECT_TRUE(r.wrapper.finished.load());
  }
}

TEST(K7DataWrapper, JumpBetweenScanStartsStopsAfterQueuing) {
  struct Case {
    std::uint64_t gap_ns;
    bool stops;
  };
  // The two gaps lie on either side of the limit, 10.5 s stopping the read and 9.5 s letting it go
  // on.
  const Case cases[] = {{10500000000ull, true}, {9500000000ull, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap_ns);
    ScratchDir dir;
    Reader r(dir);
    {
      CaptureWriter w(r.wrapper.lidar_pcap_path);
      // Each run of 209 packets fills exactly one scan, so the gap falls between two scan starts.
      write_point_packets(w, 209);
      write_point_packets(w, 209, kStamp0 + c.gap_ns);
      // This sample comes after the second scan, so it reaches the IMU queue only if reading
      // continued.
      w.imu(kSec + 30, 0, kStamp0 + c.gap_ns + 100000000ull, {0, 0, 0, 0, 0, 1});
    }
    const std::string console = r.read();
    EXPECT_TRUE(r.wrapper.finished.load());
    ASSERT_EQ(r.q.scans.size(), 2u) << "the scan after the jump stays queued";
    const double c0 = kSec + kUsec * 1e-6;
    EXPECT_NEAR(r.q.scan_times[1] - r.q.scan_times[0], c.gap_ns * 1e-9, 1e-6);
    EXPECT_EQ(console.find("[WEMBO][INFO] data error, time_last2cur = ") != std::string::npos, c.stops);
    if (c.stops) {
      EXPECT_NE(console.find("time_last2cur = 10.5\n"), std::string::npos);
      // On a stop the last time stays at the first scan, although the second is already queued.
      EXPECT_DOUBLE_EQ(r.q.last_lidar_time, c0);
      EXPECT_TRUE(r.q.imu.empty());
    } else {
      EXPECT_DOUBLE_EQ(r.q.last_lidar_time, r.q.scan_times[1]);
      EXPECT_EQ(r.q.imu.size(), 1u);
    }
  }
}

// Whatever the input, the reader must set `finished` and create the IMU text file. A file that
// cannot be opened as a capture is kept, while one read to its end is deleted even if it gave no
// scan.
TEST(K7DataWrapper, FinishedOnEveryWayOut) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    bool capture_kept;
  };
  const Case cases[] = {
      {"missing capture", [](const std::string&) {}, false},
      {"not a capture", [](const std::string& p) { std::ofstream(fs::u8path(p)) << "not a packet capture\n"; },
       true},
      {"empty file", [](const std::string& p) { std::ofstream(fs::u8path(p)).flush(); }, true},
      {"only truncated packets",
       [](const std::string& p) {
         CaptureWriter w(p);
         // The cuts fall at different depths: 10 bytes end inside the Ethernet header, 50 are 8
         // bytes into the Livox header, and 200 leave that header whole with 122 of the 1344 data
         // bytes.
         w.truncated(kSec, 0, 10);
         w.truncated(kSec, 1, 50);
         w.truncated(kSec, 2, 200);
       },
       false},
      {"every record dropped by its tag",
       [](const std::string& p) {
         CaptureWriter w(p);
         auto recs = far_records(0);
         for (auto& rec : recs)
           rec.tag = 0x20;
         // 209 packets would be enough for a scan, so only the tags can explain the empty queue.
         for (int j = 0; j < 209; ++j)
           w.points(kSec, j, kStamp0 + j * 1000ull, recs);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    Reader r(dir);
    c.make(r.wrapper.lidar_pcap_path);
    r.read();
    EXPECT_TRUE(r.wrapper.finished.load());
    EXPECT_TRUE(r.q.scans.empty());
    EXPECT_TRUE(r.q.imu.empty());
    EXPECT_EQ(r.q.last_lidar_time, -1.0);
    EXPECT_TRUE(fs::exists(fs::u8path(r.wrapper.imu_data_path)));
    EXPECT_EQ(fs::exists(fs::u8path(r.wrapper.lidar_pcap_path)), c.capture_kept);
  }
  {
    SCOPED_TRACE("stop requested before the first packet");
    ScratchDir dir;
    Reader r(dir);
    {
      CaptureWriter w(r.wrapper.lidar_pcap_path);
      write_point_packets(w, 209);
    }
    // The request is made before reading starts, so read() must not clear it.
    r.wrapper.stop();
    r.read();
    EXPECT_TRUE(r.wrapper.finished.load());
    EXPECT_TRUE(r.q.scans.empty());
    // Read to the end, this capture would have given a scan and taken progress to 99.
    EXPECT_EQ(r.q.progress.load(), 2);
  }
}
