/*
 * Reads a K7 capture packet by packet and turns it into scans and IMU samples for the mapping
 * thread. Point packets gather in a frame that is preprocessed and queued when full; IMU packets
 * are queued one by one and also written to a text file. The queues and their last times are
 * shared under buffer_mutex. run_signal works both ways: it announces new scans, and it wakes the
 * reader when it waits for room or is told to stop. However the reading ends, an opened capture is
 * closed and deleted, and finished is set last.
 */
#include "wembo_refine/K7_data_wrapper.h"

#include <pcap/pcap.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <string>
#include <system_error>
#include <thread>

#include "common/ByteOrder.h"
#include "common/Utf8Path.h"
#include "platform_win/CodePage.h"
#include "source/LivoxPacketParser.h"
#include "source/omp_cloud_pass.h"
#include "util/inline_helpers.h"
#include "wembo_refine/LivoxPointXYZIRT.h"
#include "wembo_refine/Preprocess.h"
#include "wembo_refine/mapping_run_state.h"

namespace {

using RawFrame = pcl::PointCloud<LivoxPointXYZIRT>;

using ql::common::load_le;

// The reader's console texts in Chinese are stored in the GBK code page.
std::string gbk(const std::u16string& text) {
  namespace win = ql::platform::win;
  // The first call only measures the GBK length, the second fills a buffer of that size. The text
  // length is passed explicitly, so no NUL byte is counted or written.
  const int need = win::WideCharToMultiByte(win::CP_GBK, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                            0, nullptr, nullptr);
  if (need <= 0)
    return std::string();
  std::string out(static_cast<std::size_t>(need), '\0');
  win::WideCharToMultiByte(win::CP_GBK, 0, text.c_str(), static_cast<int>(text.size()), out.data(), need, nullptr,
                           nullptr);
  return out;
}

const std::string& version_message() {
  static const std::string text = gbk(u"包协议版本：当前不为0\n");  // packet protocol version is not 0
  return text;
}

const std::string& timestamp_prefix() {
  static const std::string text = gbk(u"时间戳: ");  // timestamp
  return text;
}

std::string format_g(double v) {
  char buf[64];
  return sprintf_s_inline(buf, sizeof(buf), "%g", v) < 0 ? std::string("nan") : std::string(buf);
}

}  // namespace

// Reads at fixed offsets without a length check, so the caller must already know that the whole
// header was captured.
void LivoxPacketParser::take_header(const unsigned char* h) {
  point_count = load_le<std::uint16_t>(h + 5);
  data_type = h[10];
  line_count = 4;
  timestamp_ns = load_le<std::uint64_t>(h + 28);
  const std::uint64_t interval = load_le<std::uint16_t>(h + 3);  // units of 0.1 us
  // Nanoseconds between neighbouring points, rounded down: an interval of 960 units over 96 points
  // gives 960 * 100 / 96 = 1000. A packet without points gets 0 instead of a division by zero.
  time_step_ns = point_count ? (interval * 100) / point_count : 0;
}

// The flag is looked at after each packet read and inside the wait for queue room. The notify
// matters for the second case, where the reader may be asleep.
void K7_data_wrapper::stop() {
  stop_requested.store(true, std::memory_order_release);
  run_signal.notify();
}

void K7_data_wrapper::read_pcap_lidar_data(std::deque<ScanCloudPtr>& lidar_buffer,
                                           std::deque<double>& scan_time_buffer,
                                           std::deque<std::shared_ptr<ImuSample>>& imu_buffer,
                                           std::mutex& buffer_mutex, std::atomic<std::int32_t>& progress_percent,
                                           double& last_lidar_time, double& last_imu_time) {
  pcap_t* capture = nullptr;
  bool capture_opened = false;
  try {
    std::ofstream imu_text(ql::common::pathFromUtf8(imu_data_path), std::ios::binary | std::ios::trunc);
    // Keeps the decimal point and leaves out digit grouping in the numbers streamed below,
    // whatever global locale the host has set.
    imu_text.imbue(std::locale::classic());
    if (!imu_text.is_open())
      spdlog::info("can't create the IMU text file {}", imu_data_path);
    // Estimates the packet count from the file size as if it held point packets only. The
    // comparison keeps the unsigned subtraction from wrapping for a file shorter than its header.
    const std::uint64_t total = lidar_byte_count >= kCaptureFileHeaderBytes
                                    ? (lidar_byte_count - kCaptureFileHeaderBytes) / kStoredPointPacketBytes
                                    : 0;
    auto frame = std::make_shared<RawFrame>();
    std::uint32_t m = 0;  // points the frame stands for (96 per point packet)
    std::uint64_t c = 0;  // counted packets
    std::uint64_t q = 0;  // point packets
    double c0 = 0.0;      // capture time of the first counted packet, s
    double t0 = 0.0;      // its Livox timestamp, s
    LivoxPacketParser parser;
    std::uint64_t delivered = 0;
    // Moves a Livox time onto the capture clock: with t0 = 4 s and c0 = 1000 s, 5e9 ns becomes
    // 1001 s. Both offsets are captured by reference, so the result is meaningful only after the
    // first counted packet has set them.
    auto to_run_time = [&](double t_ns) { return t_ns * 1e-9 - t0 + c0; };

    char errbuf[PCAP_ERRBUF_SIZE] = {};
    std::FILE* file = std::fopen(ql::common::pathFromUtf8(lidar_pcap_path).c_str(), "rb");
    if (file)
      capture = pcap_fopen_offline(file, errbuf);
    if (!capture) {
      // On success the capture owns the file and pcap_close closes it; after a failed open it is
      // still ours to close.
      if (file)
        std::fclose(file);
      spdlog::info("can't read the LiDAR capture {}: {}", lidar_pcap_path,
                   file ? errbuf : "file cannot be opened");
    } else {
      capture_opened = true;
    }

    while (capture) {
      pcap_pkthdr* hdr = nullptr;
      const u_char* data = nullptr;
      const int rc = pcap_next_ex(capture, &hdr, &data);
      // Negative covers both the end of the file and a read error, so a damaged tail ends the
      // reading normally and keeps the scans before it.
      if (rc < 0)
        break;
      if (rc == 0)
        continue;
      if (stop_requested.load(std::memory_order_acquire))
        break;
      // Packets too short for the layout they announce are skipped
      // uncounted: nothing is read beyond the captured bytes.
      const std::size_t caplen = hdr->caplen;
      // Byte 14 is read next, so at least 15 bytes must be there.
      if (caplen < 15)
        continue;
      // 14 bytes of Ethernet and 8 of UDP header surround an IPv4 header whose length in 32-bit
      // words is the low half of byte 14. The usual 5 gives 22 + 20 = 42.
      const std::size_t livox = 22 + 4 * static_cast<std::size_t>(data[14] & 0x0F);
      if (caplen < livox + LivoxPacketParser::kHeaderBytes)
        continue;
      const unsigned char* lh = data + livox;
      if (lh[0] != 0) {
        std::fputs(version_message().c_str(), stdout);
        std::fputs("\n", stdout);
        continue;
      }
      if (load_le<std::uint16_t>(lh + 5) == 0)
        continue;
      const unsigned char type = lh[10];
      // Other data types need no body bytes here. They pass the length check and are counted, and
      // may even set the time base, but add no data.
      const std::size_t need = type == 1 ? LivoxPacketParser::kPointDataBytes
                                         : (type == 0 ? LivoxPacketParser::kImuDataBytes : 0);
      if (caplen < livox + LivoxPacketParser::kHeaderBytes + need)
        continue;
      const unsigned char* body = lh + LivoxPacketParser::kHeaderBytes;
      parser.take_header(lh);

      // Both clocks are taken from the same packet, so its run time equals its capture time and
      // later packets follow the sensor's clock.
      if (c == 0) {
        std::printf("%s%ld.%ld\n", timestamp_prefix().c_str(), static_cast<long>(hdr->ts.tv_sec),
                    static_cast<long>(hdr->ts.tv_usec));
        c0 = static_cast<double>(hdr->ts.tv_sec) + static_cast<double>(hdr->ts.tv_usec) * 1e-6;
        t0 = static_cast<double>(parser.timestamp_ns) * 1e-9;
        lidar_base_time.store(std::trunc(c0));
      }

      if (parser.data_type == 1) {
        for (std::size_t i = 0; i < LivoxPacketParser::kPointsPerPacket; ++i) {
          const unsigned char* rec = body + i * LivoxPacketParser::kPointRecordBytes;
          // The dropped record still counts towards m, and i still advances, so the line and time
          // of the points after it stay right.
          if (rec[13] & 0x20)
            continue;
          LivoxPointXYZIRT pt{};
          pt.x = static_cast<float>(load_le<std::int32_t>(rec)) / 1000.0f;
          pt.y = static_cast<float>(load_le<std::int32_t>(rec + 4)) / 1000.0f;
          pt.z = static_cast<float>(load_le<std::int32_t>(rec + 8)) / 1000.0f;
          pt.intensity = static_cast<float>(rec[12]);
          pt.line = static_cast<std::uint16_t>(i % parser.line_count);
          pt.timestamp = static_cast<double>(parser.timestamp_ns + i * parser.time_step_ns);
          frame->points.push_back(pt);
        }
        m += LivoxPacketParser::kPointsPerPacket;
        // Without a divisor (a capture smaller than one point packet)
        // the progress stays where it is.
        if (total > 0) {
          // Progress runs from 2 upwards: with total = 200 and q = 100 it is 49 + 2 = 51. q is
          // raised afterwards, so the first packet gives 2.
          const std::int64_t pct = static_cast<std::int64_t>(q * 98 / total) + 2;
          progress_percent.store(static_cast<std::int32_t>(pct > 100 ? 100 : pct));
        }
        ++q;
      } else if (parser.data_type == 0) {
        auto sample = std::make_shared<ImuSample>();
        sample->time = to_run_time(static_cast<double>(parser.timestamp_ns));
        for (int k = 0; k < 3; ++k) {
          float g, a;
          // Copied bytewise because the floats may lie at unaligned addresses in the packet.
          std::memcpy(&g, body + 4 * k, 4);
          std::memcpy(&a, body + 12 + 4 * k, 4);
          sample->gyro[k] = g;
          sample->acc[k] = a;
        }
        char time_text[64];
        sprintf_s_inline(time_text, sizeof(time_text), "%f", sample->time);
        imu_text << time_text << ' ' << sample->gyro[0] << ' ' << sample->gyro[1] << ' ' << sample->gyro[2]
                 << ' ' << sample->acc[0] << ' ' << sample->acc[1] << ' ' << sample->acc[2] << '\n';
        // Must end with this branch: the frame step below locks the same non-recursive mutex
        // again.
        std::lock_guard<std::mutex> lock(buffer_mutex);
        imu_buffer.push_back(sample);
        last_imu_time = sample->time;
      }

      bool jumped = false;
      // m counts records before the tag test, so a frame covers a fixed number of packets however
      // many points were dropped. Points still gathered when the capture ends are not delivered.
      if (m >= kFramePoints) {
        // A frame whose every record was dropped by the tag test has no
        // first point to date it; it is discarded.
        if (!frame->points.empty()) {
          // Fills the places of dropped points with zeroed ones at the end, so the size matches
          // width times height and the first point stays a real one that can date the scan.
          frame->points.resize(m, LivoxPointXYZIRT{});
          frame->width = m;
          frame->height = 1;
          double start = 0.0;
          double last = 0.0;
          std::size_t queued = 0;
          {
            // Scan and start time are queued under one lock, so a thread holding the mutex never
            // sees a scan without its time.
            std::lock_guard<std::mutex> lock(buffer_mutex);
            auto scan = std::make_shared<pcl::PointCloud<pcl::PointXYZINormal>>();
            omp_cloud_pass(frame);
            if (!preprocess)
              preprocess = std::make_shared<Preprocess>();
            preprocess->livox_handler(frame, scan);
            lidar_buffer.push_back(scan);
            ++delivered;
            start = to_run_time(frame->points.front().timestamp);
            scan_time_buffer.push_back(start);
            last = last_lidar_time;
          }
          // A last time of 0 means there is no earlier scan to compare with. Jumps backwards count
          // too. The scan that shows the jump is already queued here, but last_lidar_time keeps
          // the earlier value and reading ends after the frame is reset.
          if (last > 0.0 && std::abs(last - start) > kMaxScanJumpS) {
            std::printf("[WEMBO][INFO] data error, time_last2cur = %s\n",
                        format_g(std::abs(last - start)).c_str());
            jumped = true;
          } else {
            std::lock_guard<std::mutex> lock(buffer_mutex);
            last_lidar_time = start;
            // The size is noted under the lock but acted on after its release, since the wait
            // below locks the mutex itself and the mapping thread needs it to take a scan.
            queued = lidar_buffer.size();
          }
          run_signal.notify();  // the mapping thread waits for scans
          // Back-pressure: while more than 20 scans wait, the reader waits
          // for the mapping thread to take one (it notifies each) or a stop.
          if (!jumped && queued > kMaxQueuedScans) {
            run_signal.wait_until([&] {
              if (stop_requested.load(std::memory_order_acquire)) return true;
              std::lock_guard<std::mutex> lock(buffer_mutex);
              return lidar_buffer.size() <= kMaxQueuedScans;
            });
          }
          if (const std::int32_t pause_us = reader_pause_after_scan_us.load(); pause_us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
        }
        frame->points.clear();
        frame->width = 0;
        frame->height = 0;
        m = 0;
      }
      if (jumped)
        break;
      ++c;
    }
    spdlog::info("scans delivered: {}", delivered);
    // Closing flushes what is still buffered, so the check after it also catches an error in the
    // last write.
    imu_text.close();
    if (imu_text.fail())
      spdlog::info("writing the IMU text file {} failed", imu_data_path);
  } catch (const std::exception& e) {
    spdlog::info("K7 capture reading stopped: {}", e.what());
  } catch (...) {
    spdlog::info("K7 capture reading stopped");
  }
  // Placed after the handlers so that an exception also releases the capture, and before the
  // removal so that the file is no longer open.
  if (capture)
    pcap_close(capture);
  if (capture_opened) {
    std::error_code ec;
    // A file that is already gone returns false without an error code, so both results are tested.
    if (!std::filesystem::remove(ql::common::pathFromUtf8(lidar_pcap_path), ec) || ec)
      spdlog::info("Failed to remove the pcap");
  }
  // Comes last, with release order: a thread that reads true with acquire order also sees what the
  // reader wrote before it.
  finished.store(true, std::memory_order_release);
}
