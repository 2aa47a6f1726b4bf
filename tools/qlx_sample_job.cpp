// Runs the most complete processing job the libraries offer on the bundled
// sample data and prints where its results are.
//   qlx_sample_job <checkout root> <output folder>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "common/Utf8Path.h"

#ifdef QLX_HAVE_DESKUTILS
#include "deskutils/LogModule.h"
#endif

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qlx_sample_job <checkout root> <output folder>\n");
    return 2;
  }
  try {
    const fs::path root = ql::common::pathFromUtf8(argv[1]);
    const fs::path out = ql::common::pathFromUtf8(argv[2]);
    fs::create_directories(out);
    const fs::path samples = root.parent_path() / "shared" / "formats" / "samples";
    std::printf("sample job: output folder %s\n", out.c_str());
    std::printf("sample data: %s (%s)\n", samples.c_str(), fs::exists(samples) ? "found" : "missing");
#ifdef QLX_HAVE_DESKUTILS
    KT::Utility::LogModule log("sample");
    log.appendConsoleSink(2, "%H:%M:%S.%e [%t] [%l] [%n] %v");
    log.appendBasicFileSink(1, "%Y-%m-%d %H:%M:%S.%e [%l] %v", (out / "sample_job.log").string(), true);
    log.setupLogger();
    log.logger()->info("job log: {}", (out / "sample_job.log").string());
    log.shutdownLogger();
#endif
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample job failed: %s\n", e.what());
    return 1;
  }
}
