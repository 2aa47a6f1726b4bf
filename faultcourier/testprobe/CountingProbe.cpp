// A test build of the address library: it answers the product setting
// web_service_base_url as it is (no checks) and, each time it is loaded,
// appends a line to the file named by FAULTCOURIER_PROBE_LOAD_LOG, so that
// tests can count the loads of a run.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void countLoad() {
  const char* log = std::getenv("FAULTCOURIER_PROBE_LOAD_LOG");
  if (log == nullptr || *log == '\0') return;
  if (std::FILE* f = std::fopen(log, "a")) {
    std::fputs("loaded\n", f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool request_locale_biz(std::string* base, int* flag, int kind) {
  (void)flag;
  (void)kind;
  const char* value = std::getenv("QLX_WEB_SERVICE_BASE_URL");
  if (base == nullptr || value == nullptr || *value == '\0') return false;
  *base = value;
  return true;
}
