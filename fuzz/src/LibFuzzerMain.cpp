// libFuzzer's entry for one target; QL_FUZZ_ENTRY names its entry function.
#include "ql_fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return ql_fuzz::QL_FUZZ_ENTRY(data, size);
}
