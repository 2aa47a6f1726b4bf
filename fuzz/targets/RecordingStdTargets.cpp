// Fuzz entry of the standard build's .qlslam recording splitter. The two
// decoder builds never share a binary, so this target has its own replay
// executable.
#include "FuzzScratch.h"
#include "ql_fileworker/Qlslam_data_tool.h"
#include "ql_fuzz/FuzzTargets.h"

namespace ql_fuzz {

int qlslam_recording_std(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("rec.qlslam", data, size)) return 0;
  s.folder("out");
  ql::fileworker::Qlslam_data_tool tool;
  tool.decode("rec", s.path().string() + "/", s.utf8("out") + "/");
  return 0;
}

}  // namespace ql_fuzz
