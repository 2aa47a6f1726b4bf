// Writes and reads a large merge cloud file through mapmerge_opt::save_cloud
// and load_cloud, and compares the throughput with dd moving the same bytes
// in 1 MiB blocks on the same disk.
//   merge_cloud_bench [folder [points [rounds]]]
//   (defaults: the temp folder, 50000000 points, 8 rounds)
// Each round times four pairs, each call after a sync so that dirty pages of
// the previous one do not slow it down; neither side syncs its own write:
//   - save_cloud to a path that does not exist | dd to a new file;
//   - save_cloud over that file | dd over its own file of the same size;
//   - load_cloud into a new cloud | dd reading the cloud file to /dev/null,
//     both from a warm page cache;
//   - the same after a fill of memory of the file's size (with the huge-page
//     advice the reader gives its points), which the load then reuses.
// On some virtual machines the first touch of memory the kernel hands out is
// far slower than any copy, and whether a page is fresh depends on what was
// freed shortly before. So the order inside each pair alternates from round
// to round, and each side is reported over all rounds (total bytes over total
// time) with the spread of the per-round ratios, and over the rounds in which
// it ran first in its pair (the ratio of the mean times). load_cloud must put every
// byte into new memory while dd reads into one reused buffer; the fill shows
// what that memory costs alone. The files are removed at the end.
#include "mapmerge_opt/mapmerge_opt.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

template <class Fn>
double timed(Fn fn) {
  std::system("sync");
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times of both sides of a pair over all rounds, and over the rounds in
// which each side ran first (right after the same preparation).
struct Pair {
  double ours_s = 0, dd_s = 0;
  double ours_first_s = 0, dd_first_s = 0;
  double lowest = 1e300, highest = 0;  // per-round ratio dd time / our time
  double last_ours_s = 0, last_dd_s = 0;
  void add(double ours, double dd, bool oursFirst) {
    last_ours_s = ours;
    last_dd_s = dd;
    ours_s += ours;
    dd_s += dd;
    (oursFirst ? ours_first_s : dd_first_s) += oursFirst ? ours : dd;
    lowest = std::min(lowest, dd / ours);
    highest = std::max(highest, dd / ours);
  }
};

// Runs ours and dd in the order of the round (ours first in even rounds).
template <class Ours, class Dd>
void timePair(Pair& pair, int round, Ours ours, Dd dd) {
  double oursS = 0, ddS = 0;
  if (round % 2 == 0) {
    oursS = timed(ours);
    ddS = timed(dd);
  } else {
    ddS = timed(dd);
    oursS = timed(ours);
  }
  pair.add(oursS, ddS, round % 2 == 0);
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// Kilobytes of transparent huge pages in the mappings that overlap
// [begin, begin + bytes), from this process's smaps.
std::uint64_t hugePageKb(const void* begin, std::uint64_t bytes) {
  const auto lo = reinterpret_cast<std::uintptr_t>(begin);
  const auto hi = lo + bytes;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  std::uint64_t kb = 0;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start < hi && end > lo;
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      kb += std::strtoull(line.c_str() + 14, nullptr, 10);
    }
  }
  return kb;
}

void report(const char* what, const Pair& pair, int rounds, std::uint64_t bytes, const char* ddWhat) {
  const double mb = rounds * bytes / 1e6;
  // Per round on average, so that an odd number of rounds compares alike.
  const double oursFirst = pair.ours_first_s / ((rounds + 1) / 2);
  const double ddFirst = rounds > 1 ? pair.dd_first_s / (rounds / 2) : 0;
  std::printf("%-26s %8.1f MB/s | %-18s %8.1f MB/s | %5.1f %% (rounds %.1f-%.1f %%; each first %.1f %%)\n", what,
              mb / pair.ours_s, ddWhat, mb / pair.dd_s, 100.0 * pair.dd_s / pair.ours_s, 100.0 * pair.lowest,
              100.0 * pair.highest, rounds > 1 ? 100.0 * ddFirst / oursFirst : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const std::uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50000000ull;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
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
  std::error_code ec;
  bool ok = true;
  std::uint64_t bytes = 0;
  std::uint64_t hugeKb = 0;
  Pair saveNew, saveOver, load, loadAfterFill;
  double fillS = 0;
  const auto save = [&] { ok = merge.save_cloud(cloudFile.wstring(), cloud, 999) == 1 && ok; };
  // dd writes exactly the cloud file's size, from one reused 1 MiB buffer.
  const auto ddWrite = [&] {
    run("dd if=/dev/zero of='" + ddFile.string() + "' bs=1M count=" + std::to_string(bytes) +
        " iflag=count_bytes status=none");
  };
  for (int round = 0; round < rounds; ++round) {
    fs::remove(cloudFile, ec);
    fs::remove(ddFile, ec);
    if (round == 0) {
      // The size is needed for dd's byte count; this untimed first save
      // also checks that the folder is writable.
      save();
      bytes = fs::file_size(cloudFile, ec);
      fs::remove(cloudFile, ec);
      if (!ok || ec) {
        std::fprintf(stderr, "save_cloud to %s failed\n", cloudFile.string().c_str());
        return 1;
      }
    }
    timePair(saveNew, round, save, ddWrite);
    timePair(saveOver, round, save, ddWrite);

    // Both reads start from a warm page cache. The loaded cloud is checked
    // and freed outside the timed call.
    run("cat '" + cloudFile.string() + "' > /dev/null");
    const auto timeLoad = [&](Pair& pair) {
      MergeCloud back;
      timePair(
          pair, round, [&] { ok = merge.load_cloud(cloudFile.wstring(), back) == 1 && ok; },
          [&] { run("dd if='" + cloudFile.string() + "' of=/dev/null bs=1M status=none"); });
      const std::uint64_t loaded = back.points.size() * sizeof(pcl::PointXYZL);
      ok = ok && back.points.size() == n && std::memcmp(back.points.data(), cloud.points.data(), loaded) == 0;
      if (round == 0 && &pair == &load) hugeKb = hugePageKb(back.points.data(), loaded);
    };
    timeLoad(load);
    // Memory of the file's size, filled once with the advice load_cloud gives
    // its points: what any reader into new memory pays. It reuses what the
    // load just freed, and hands it back for the second load.
    fillS += timed([&] {
      void* fresh = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (fresh == MAP_FAILED) return;
      ::madvise(fresh, bytes, MADV_HUGEPAGE);
      std::memset(fresh, 1, bytes);
      ::munmap(fresh, bytes);
    });
    timeLoad(loadAfterFill);
    std::printf(
        "round %d (%s first), seconds ours / dd: save new %.3f / %.3f, save over %.3f / %.3f, load %.3f / %.3f, "
        "load after fill %.3f / %.3f\n",
        round + 1, round % 2 == 0 ? "ours" : "dd", saveNew.last_ours_s, saveNew.last_dd_s, saveOver.last_ours_s,
        saveOver.last_dd_s, load.last_ours_s, load.last_dd_s, loadAfterFill.last_ours_s,
        loadAfterFill.last_dd_s);
  }

  std::printf("points %llu, file %.1f MB in %s, %d rounds, round trip %s\n", static_cast<unsigned long long>(n),
              bytes / 1e6, folder.string().c_str(), rounds, ok ? "ok" : "FAILED");
  report("save_cloud, new file", saveNew, rounds, bytes, "dd, new file");
  report("save_cloud, over the file", saveOver, rounds, bytes, "dd, over its file");
  report("load_cloud", load, rounds, bytes, "dd read");
  report("load_cloud after the fill", loadAfterFill, rounds, bytes, "dd read");
  std::printf("memory fill %8.1f MB/s; huge pages under the loaded points %.0f of %.0f MB\n",
              rounds * bytes / 1e6 / fillS, hugeKb / 1024.0, bytes / 1048576.0);
  fs::remove(cloudFile, ec);
  fs::remove(ddFile, ec);
  return ok ? 0 : 1;
}
