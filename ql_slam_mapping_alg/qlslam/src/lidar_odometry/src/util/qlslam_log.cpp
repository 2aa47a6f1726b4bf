#include "util/qlslam_log.h"

#include <clocale>
#include <ctime>
#include <locale.h>

namespace ql::qlslam_mapper {

namespace {

// The "C" locale as an object, so that the format does not follow a
// setlocale() of the host (QCoreApplication sets the user's locale on Linux).
locale_t c_time_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

RunLogTime::RunLogTime() {
  text[0] = '\0';
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  const locale_t locale = c_time_locale();
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr || locale == static_cast<locale_t>(0))
    return;
  if (strftime_l(text, sizeof text, "%Y-%m-%d-%X", &local, locale) == 0) text[0] = '\0';
}

}  // namespace ql::qlslam_mapper
