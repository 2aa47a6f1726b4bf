// Fuzz entry of the device build's .qlslam recording splitter.
#include "FuzzScratch.h"
#include "ql_fileworker_wembo/Qlslam_data_tool.h"
#include "ql_fuzz/FuzzTargets.h"

namespace ql_fuzz {

int qlslam_recording(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  // A scratch folder or write failure skips the input with 0, as a finished run does.
  if (!s.ok() || !s.write("rec.qlslam", data, size)) return 0;
  const std::string folder = s.path().string() + "/";
  s.folder("corr");
  s.folder("out");
  ql::fileworker_wembo::Qlslam_data_tool tool;
  tool.data_correction("rec", folder, s.utf8("corr") + "/");
  // Given the input's folder rather than corr, so decoding does not depend on what the correction
  // wrote there.
  tool.decode("rec", folder, s.utf8("out") + "/");
  return 0;
}

}  // namespace ql_fuzz
