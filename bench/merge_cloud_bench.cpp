// Writes and reads a large merge cloud file through mapmerge_opt::save_cloud
// and load_cloud, and compares the throughput with dd moving the same number
// of bytes in 1 MiB blocks on the same disk.
//   merge_cloud_bench [folder [points]]   (defaults: the temp folder, 50000000)
// Each phase starts after a sync, so dirty pages of the previous one do not
// slow it down; both reads start from a warm page cache; the files are
// removed at the end.
// dd moves the bytes through one reused 1 MiB buffer, while load_cloud must
// put them into fresh memory the size of the file, and save_cloud's first
// write is the first time the kernel reads the cloud's pages. On machines
// where first touches of memory are expensive (some virtual machines) those
// costs, not the file code, bound both calls, so the bench also reports them:
// a second save_cloud of the same cloud, the fill of fresh memory of the
// file's size, and a second load_cloud after that fill.
#include "mapmerge_opt/mapmerge_opt.h"

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class Fn>
double timed(Fn fn) {
  std::system("sync");
  const auto start = Clock::now();
  fn();
  return secondsSince(start);
}

double mbPerSecond(std::uint64_t bytes, double seconds) { return bytes / seconds / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const std::uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50000000ull;
  const fs::path cloudFile = folder / "merge_cloud_bench.pcd";
  const fs::path ddFile = folder / "merge_cloud_bench.dd";

  MergeCloud cloud;
  cloud.points.resize(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    pcl::PointXYZL& p = cloud.points[i];
    p.x = static_cast<float>(i % 1000);
    p.y = static_cast<float>(i / 1000 % 1000);
    p.z = static_cast<float>(i % 7);
    p.data[3] = static_cast<float>(i) * 1e-6f;
    p.label = static_cast<std::uint32_t>(i);
  }
  cloud.width = static_cast<std::uint32_t>(n);
  cloud.height = 1;

  mapmerge_opt merge;
  int writeResult = 0, readResult = 0;
  const double writeS = timed([&] { writeResult = merge.save_cloud(cloudFile.wstring(), cloud, 999); });
  const std::uint64_t bytes = fs::file_size(cloudFile);
  const double rewriteS = timed([&] { writeResult = merge.save_cloud(cloudFile.wstring(), cloud, 999); });
  // Both reads start from a warm page cache: one untimed pass first, so
  // neither load_cloud nor dd pays for the disk.
  std::system(("cat '" + cloudFile.string() + "' > /dev/null").c_str());
  MergeCloud back;
  const double readS = timed([&] { readResult = merge.load_cloud(cloudFile.wstring(), back); });
  // Fresh memory of the file's size, filled once with the huge-page advice
  // load_cloud gives its buffer: what any reader into new memory pays before
  // the first byte is copied.
  const double freshFillS = timed([&] {
    void* fresh = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) return;
    ::madvise(fresh, bytes, MADV_HUGEPAGE);
    std::memset(fresh, 1, bytes);
    ::munmap(fresh, bytes);
  });
  // The same load once more, into memory the system has just handed out and
  // taken back.
  MergeCloud again;
  const double rereadS = timed([&] { merge.load_cloud(cloudFile.wstring(), again); });
  const bool sameAgain = again.points.size() == n;
  const bool same = writeResult == 1 && readResult == 1 && back.points.size() == n &&
                    back.points[n - 1].label == cloud.points[n - 1].label;

  const std::string blocks = std::to_string((bytes + 1048575) / 1048576);
  const double ddWriteS = timed([&] {
    std::system(("dd if=/dev/zero of='" + ddFile.string() + "' bs=1M count=" + blocks + " status=none").c_str());
  });
  // dd reads the cloud file itself: the same bytes, from the same warm cache.
  const double ddReadS =
      timed([&] { std::system(("dd if='" + cloudFile.string() + "' of=/dev/null bs=1M status=none").c_str()); });

  std::printf("points %llu, file %.1f MB, round trip %s\n", static_cast<unsigned long long>(n), bytes / 1e6,
              same && sameAgain ? "ok" : "FAILED");
  std::printf("save_cloud %8.3f s %8.1f MB/s | dd write %8.3f s %8.1f MB/s | %5.1f %%\n", writeS,
              mbPerSecond(bytes, writeS), ddWriteS, mbPerSecond(bytes, ddWriteS), 100.0 * ddWriteS / writeS);
  std::printf("save again %8.3f s %8.1f MB/s | dd write %8.3f s %8.1f MB/s | %5.1f %%\n", rewriteS,
              mbPerSecond(bytes, rewriteS), ddWriteS, mbPerSecond(bytes, ddWriteS), 100.0 * ddWriteS / rewriteS);
  std::printf("load_cloud %8.3f s %8.1f MB/s | dd read  %8.3f s %8.1f MB/s | %5.1f %%\n", readS,
              mbPerSecond(bytes, readS), ddReadS, mbPerSecond(bytes, ddReadS), 100.0 * ddReadS / readS);
  std::printf("fresh memory fill %8.3f s %8.1f MB/s (what any reader into new memory pays at least)\n", freshFillS,
              mbPerSecond(bytes, freshFillS));
  std::printf("load again %8.3f s %8.1f MB/s | dd read  %8.3f s %8.1f MB/s | %5.1f %%\n", rereadS,
              mbPerSecond(bytes, rereadS), ddReadS, mbPerSecond(bytes, ddReadS), 100.0 * ddReadS / rereadS);
  std::error_code ec;
  fs::remove(cloudFile, ec);
  fs::remove(ddFile, ec);
  return same && sameAgain ? 0 : 1;
}
