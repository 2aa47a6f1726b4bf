#include "platform_lidar_sdk/XtModel.h"

namespace ql::lidar {
namespace {

// Packet sizes and design angles from the XT user manuals. The XT32 block
// constant and the per-channel firing delays of XT16/XT32 are the manuals'
// timing appendix; the XT32_300 (XT32M2X) has none published, so its points
// take the firing time of their block.
const XtModel kModels[] = {
    {XtModelId::XT16, "PandarXT-16", 16, 8, 568, 0.0, 0.368, 3.024, 15.0, 2.0},
    {XtModelId::XT32, "PandarXT-32", 32, 8, 1080, 3.28, 0.368, 1.512, 15.0, 1.0},
    {XtModelId::XT32_300, "PandarXT32_300", 32, 6, 820, 0.0, 0.0, 0.0, 19.5, 1.3},
};

}  // namespace

const XtModel& XtModel::get(XtModelId id) {
  for (const auto& m : kModels) {
    if (m.id == id) return m;
  }
  return kModels[0];
}

const XtModel* XtModel::identify(const std::uint8_t* payload, std::size_t length) {
  if (payload == nullptr || length < 12) return nullptr;
  if (payload[0] != 0xEE || payload[1] != 0xFF || payload[2] != 0x06) return nullptr;
  for (const auto& m : kModels) {
    if (payload[6] == m.lasers && payload[7] == m.blocks && length == m.payload_bytes) return &m;
  }
  return nullptr;
}

const XtModel* XtModel::fromModelText(const std::string& text) {
  if (text.find("16") != std::string::npos) return &get(XtModelId::XT16);
  if (text.find("300") != std::string::npos || text.find("M2X") != std::string::npos ||
      text == "PandarXTM")
    return &get(XtModelId::XT32_300);
  if (text.find("32") != std::string::npos) return &get(XtModelId::XT32);
  return nullptr;
}

int XtModel::returnsPerFiring(std::uint8_t return_mode) {
  switch (return_mode) {
    case 0x33:  // first
    case 0x37:  // strongest
    case 0x38:  // last
      return 1;
    case 0x39:  // last + strongest
    case 0x3B:  // last + first
    case 0x3C:  // first + strongest
      return 2;
    default:
      return 0;
  }
}

void utcEpochToCalendar(std::int64_t epoch_s, int f[6]) {
  // Inverse of the conversion below (H. Hinnant's civil_from_days).
  std::int64_t days = epoch_s / 86400;
  std::int64_t rem = epoch_s % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  f[0] = y - 1900;
  f[1] = m;
  f[2] = d;
  f[3] = static_cast<int>(rem / 3600);
  f[4] = static_cast<int>(rem % 3600 / 60);
  f[5] = static_cast<int>(rem % 60);
}

std::int64_t utcCalendarToEpoch(int year, int month, int day, int hour, int minute, int second) {
  // Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
  // days_from_civil), so no local-time conversion is involved.
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace ql::lidar
