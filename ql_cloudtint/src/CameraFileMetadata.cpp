// Lens calibration, frame intervals and narrow paths of camera files.
#include <charconv>
#include <climits>
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Utf8Path.h"
#include "ins_metadata/MetaDataParser.h"
#include "platform_win/CodePage.h"
#include "ql_cloudtint/Insv2Mp4.h"

namespace cloudtint {
namespace {

constexpr std::size_t kCalibrationFields = 40;

// Cut at every underscore; a trailing underscore ends the last piece rather
// than opening an empty one, and an empty text has no piece.
std::vector<std::string> splitOffsetText(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t cut = text.find('_', start);
    if (cut == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  return pieces;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string describe(std::size_t field, const std::string& piece) {
  return "camera calibration field " + std::to_string(field) + " (\"" + piece + "\")";
}

// Start of the number in `piece`: white space skipped and a '+' dropped (the
// number readers below take a '-' themselves but no '+'). Null when no digit,
// or decimal point and digit, follows the sign.
const char* numberStart(const std::string& piece, bool allowPoint) {
  const char* p = piece.data();
  const char* end = p + piece.size();
  while (p < end && isSpace(*p)) ++p;
  const char* number = p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (p < end && isDigit(*p)) return *number == '+' ? number + 1 : number;
  if (allowPoint && p + 1 < end && *p == '.' && isDigit(p[1])) return *number == '+' ? number + 1 : number;
  return nullptr;
}

// Locale-independent readers of the longest decimal number at the start of a
// piece (the process's C locale may use another decimal point).
std::int32_t readInt(const std::string& piece, std::size_t field) {
  const char* start = numberStart(piece, false);
  if (!start) throw std::invalid_argument(describe(field, piece) + " is not an integer");
  std::int32_t value = 0;
  const auto r = std::from_chars(start, piece.data() + piece.size(), value, 10);
  if (r.ec == std::errc::result_out_of_range)
    throw std::out_of_range(describe(field, piece) + " does not fit a 32-bit integer");
  if (r.ec != std::errc()) throw std::invalid_argument(describe(field, piece) + " is not an integer");
  return value;
}

double readReal(const std::string& piece, std::size_t field) {
  const char* start = numberStart(piece, true);
  if (!start) throw std::invalid_argument(describe(field, piece) + " is not a number");
  double value = 0.0;
  const auto r = std::from_chars(start, piece.data() + piece.size(), value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range)
    throw std::out_of_range(describe(field, piece) + " is outside the range of a double");
  if (r.ec != std::errc()) throw std::invalid_argument(describe(field, piece) + " is not a number");
  return value;
}

void readLensBlock(const std::vector<std::string>& fields, std::size_t first, cameraLensBlock& lens) {
  double* const targets[] = {&lens.xi, &lens.fx, &lens.fy, &lens.cx, &lens.cy,
                             &lens.aux[0], &lens.aux[1], &lens.aux[2], &lens.aux[3], &lens.aux[4], &lens.aux[5],
                             &lens.k1, &lens.k2, &lens.k3, &lens.p1, &lens.p2};
  for (std::size_t i = 0; i < std::size(targets); ++i) *targets[i] = readReal(fields[first + i], first + i);
}

// A parser of the camera file's metadata; false when it cannot be read.
bool parseCameraFile(const std::wstring& path, const std::shared_ptr<ins_metadata::MetaDataParser>& parser) {
  return parser->Parse(Insv2Mp4::wstringToString(path));
}

}  // namespace

std::vector<std::string> Insv2Mp4::parsingInsvFile(const std::wstring& path) {
  auto parser = std::make_shared<ins_metadata::MetaDataParser>();
  if (!parseCameraFile(path, parser)) return {};
  return splitOffsetText(parser->GetV3Offset());
}

cameraIntrinsics Insv2Mp4::getCameraDistort(std::vector<std::string> fields) {
  // A camera file without metadata gives no pieces at all; never read past
  // the list.
  if (fields.size() < kCalibrationFields)
    throw std::invalid_argument("camera calibration has " + std::to_string(fields.size()) + " fields, " +
                                std::to_string(kCalibrationFields) + " needed");
  cameraIntrinsics record;
  record.head = readInt(fields[0], 0);
  readLensBlock(fields, 1, record.lens0);
  for (std::size_t i = 0; i < 3; ++i) record.lens0Ints[i] = readInt(fields[17 + i], 17 + i);
  readLensBlock(fields, 20, record.lens1);
  for (std::size_t i = 0; i < 4; ++i) record.lens1Ints[i] = readInt(fields[36 + i], 36 + i);
  return record;
}

std::vector<double> Insv2Mp4::getCameraTimestamp(const std::wstring& path) {
  auto parser = std::make_shared<ins_metadata::MetaDataParser>();
  if (!parseCameraFile(path, parser)) return {};
  std::vector<ins_metadata::TimelapsePtsData> stamps;
  parser->GetTimelapsePtsData(stamps);
  std::cout << "V3 Offset: " << parser->GetV3Offset() << std::endl;
  (void)parser->GetFirstTimeStamp();
  std::vector<double> intervals;
  if (stamps.size() > 1) intervals.reserve(stamps.size() - 1);
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    // Unsigned difference: two's-complement wrap instead of signed overflow
    // for stamps far apart.
    const auto diff = static_cast<std::int64_t>(static_cast<std::uint64_t>(stamps[i].pts) -
                                                static_cast<std::uint64_t>(stamps[i - 1].pts));
    intervals.push_back(static_cast<double>(diff) / 1000000.0);
  }
  return intervals;
}

std::string Insv2Mp4::wstringToString(const std::wstring& text) {
  namespace win = ql::platform::win;
  // The wide text of the original platform is UTF-16.
  const std::u16string utf16 = ql::common::utf8ToUtf16(ql::common::wideToUtf8(text));
  if (utf16.empty() || utf16.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int units = static_cast<int>(utf16.size());
  const int needed = win::WideCharToMultiByte(win::CP_ACP, 0, utf16.data(), units, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  const int written = win::WideCharToMultiByte(win::CP_ACP, 0, utf16.data(), units, narrow.data(), needed, nullptr,
                                               nullptr);
  if (written <= 0) return {};
  narrow.resize(static_cast<std::size_t>(written));
  const std::size_t zero = narrow.find('\0');
  if (zero != std::string::npos) narrow.resize(zero);
  return narrow;
}

}  // namespace cloudtint
