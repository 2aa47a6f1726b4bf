// Split speed of the device recording decoder against a plain `dd bs=1M` copy
// of the same file: a 2 GB recording is generated in a temp folder, split and
// copied three times each (best run counts), and removed. Usage: qlslam_split_bench [folder]
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ql_fileworker_wembo/Qlslam_data_tool.h"

namespace fs = std::filesystem;

namespace {

double seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writes pseudo-random words that depend only on the seed. After a failed write the stream stays
// in its failed state, so the single check at the end covers every block.
bool writeSection(std::ofstream& out, std::uint64_t bytes, std::uint32_t seed) {
  std::vector<std::uint32_t> block(1 << 18);  // 1 MiB
  std::uint64_t left = bytes;
  while (left > 0) {
    // The seed carries over from block to block, so the blocks continue one sequence; the unsigned
    // arithmetic wraps at 32 bits by definition.
    for (auto& w : block) w = seed = seed * 1664525u + 1013904223u;
    // The last block may be partial: a section of 512 MiB - 4096 bytes takes 511 full blocks and
    // then 1044480 bytes.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 4));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path dir = base / ("qlslam_split_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir / "out");
  const std::string rec = (dir / "bench.qlslam").string();

  ql::qldata_record::Qlslam_header_info h;
  h.source_data_num = 4;
  h.lidar_data_len_in_byte = 1536ull << 20;  // 1.5 GiB capture
  // The 4096 bytes taken off here return as the two 2048-byte sections, so the four together make
  // exactly 2 GiB after the header.
  h.imu_data_len_in_byte = (512ull << 20) - 4096;
  h.gnss_data_len_in_byte = 2048;
  h.correction_file_data_len_in_byte = 2048;
  {
    // The enclosing block closes the stream before the file is measured and read.
    std::ofstream out(rec, std::ios::binary | std::ios::trunc);
    const auto bytes = h.to_bytes();
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    bool ok = writeSection(out, h.lidar_data_len_in_byte, 1) && writeSection(out, h.imu_data_len_in_byte, 2) &&
              writeSection(out, h.gnss_data_len_in_byte, 3) &&
              writeSection(out, h.correction_file_data_len_in_byte, 4);
    // Pushes out buffered bytes so that a late write error, such as a full disk, shows in the test
    // below.
    out.flush();
    if (!ok || !out) {
      std::fprintf(stderr, "cannot write %s\n", rec.c_str());
      fs::remove_all(dir);
      return 1;
    }
  }
  const double mb = static_cast<double>(fs::file_size(rec)) / 1e6;
  std::printf("recording: %s, %.1f MB\n", rec.c_str(), mb);
  const std::string dd = "dd if='" + rec + "' of='" + (dir / "dd.out").string() + "' bs=1M status=none";

  double best_split = 1e30, best_dd = 1e30;
  bool split_ok = true;
  for (int run = 0; run < 3; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(dd.c_str()) != 0) {
      std::fprintf(stderr, "dd failed\n");
      break;
    }
    best_dd = std::min(best_dd, seconds(t0));
    // Each copy is removed before the split, so the disk holds the recording and one result at a
    // time.
    fs::remove(dir / "dd.out");

    ql::fileworker_wembo::Qlslam_data_tool tool;
    std::fflush(stdout);
    // The decoder prints its progress; keep the report readable.
    const int saved = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    t0 = std::chrono::steady_clock::now();
    // decode stands left of the && so that it runs even after an earlier failure, while one
    // failure still marks the whole result.
    split_ok = tool.decode("bench", dir.string(), (dir / "out").string()) && split_ok;
    const double s = seconds(t0);
    // The decoder's buffered lines must go to /dev/null before descriptor 1 is restored.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(null_fd);
    ::close(saved);
    best_split = std::min(best_split, s);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
  }
  fs::remove_all(dir);
  // The ratio compares speeds, hence the inverted times: dd at 2 s and split at 4 s give 0.50.
  std::printf("split %s: best %.2f s = %.0f MB/s; dd bs=1M: best %.2f s = %.0f MB/s; split/dd = %.2f\n",
              split_ok ? "ok" : "FAILED", best_split, mb / best_split, best_dd, mb / best_dd,
              best_dd / best_split);
  return split_ok ? 0 : 1;
}
