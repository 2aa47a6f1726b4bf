/*
 * Stores one of three kinds of video information, with cam_type telling which record is in use: 0
 * for x3_info, 1 for k7_fisheye_info, 2 for x3_k7_info. The text form carries no kind code, so
 * load_data infers the kind from the first line and the number of lines. The data-stream block
 * does carry a code, and its reader also accepts an older layout without one. Both readers clear
 * all three records before filling one.
 */
#include "qldata_codec/Video_info_qldata_pack.h"

#include <QDataStream>
#include <QString>
#include <cstdio>

#include "Part_file_text.h"

using namespace ql::qldata_codec;

namespace {

// Written as the first line of a timestamp file and searched for anywhere in the first line when
// loading.
const char* kFisheyeMarker = "k7-fisheye";
// Codes above this are the X3 number of the older block without a kind code.
constexpr std::uint64_t kOldBlockNumberFloor = 100000000;

// Text after the number is ignored, so "12 abc" gives 12; a line with no number, or one too large
// for 64 bits, gives 0.
std::uint64_t leadingUnsigned(const std::string& line) {
  auto in = numberStream(line);
  std::uint64_t v = 0;
  in >> v;
  return in.fail() ? 0 : v;
}

// Stops at white space, which also drops a carriage return at the line end. A text with a space
// inside is cut: "a b" gives "a".
std::string firstWord(const std::string& line) {
  auto in = numberStream(line);
  std::string word;
  in >> word;
  return word;
}

QString toQString(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string fromQString(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace

Video_info_qldata_pack::Video_info_qldata_pack() {
  type = QLDATA_VIDEO_INFO;
  default_file_name = L"video_timestamp.txt";
}

Video_info_qldata_pack::Video_info_qldata_pack(const Video_info_qldata_pack& other) = default;

Video_info_qldata_pack& Video_info_qldata_pack::operator=(const Video_info_qldata_pack& other) = default;

Video_info_qldata_pack::~Video_info_qldata_pack() = default;

// Leaves cam_type alone, so after a failed load it still names the earlier kind while the records
// are empty.
void Video_info_qldata_pack::clear() {
  x3_info.clear();
  k7_fisheye_info.clear();
  x3_k7_info.clear();
}

void Video_info_qldata_pack::load_data(const std::wstring& path) {
  clear();
  std::string text;
  std::vector<std::string> lines;
  if (readPartFile(path, text)) lines = splitLfLines(text);
  if (!lines.empty()) {
    const std::string& first = lines[0];
    const bool marker = first.find(kFisheyeMarker) != std::string::npos;
    // Tested before the line count, because a timestamp list may itself have three or four lines.
    // Without the marker, a decimal point in the first line, as in "12.5", is what identifies the
    // list.
    if (marker || first.find('.') != std::string::npos) {
      cam_type = 1;
      for (std::size_t i = marker ? 1 : 0; i < lines.size(); ++i) {
        auto in = numberStream(lines[i]);
        double v = 0.0;
        if (in >> v) k7_fisheye_info.timestamps.push_back(v);
      }
      return;
    }
    if (lines.size() == 3) {
      cam_type = 0;
      x3_info.number = leadingUnsigned(lines[0]);
      x3_info.first_text = firstWord(lines[1]);
      x3_info.second_text = firstWord(lines[2]);
      return;
    }
    if (lines.size() == 4) {
      cam_type = 2;
      x3_k7_info.first_number = leadingUnsigned(lines[0]);
      x3_k7_info.second_number = leadingUnsigned(lines[1]);
      x3_k7_info.first_text = firstWord(lines[2]);
      x3_k7_info.second_text = firstWord(lines[3]);
      return;
    }
  }
  // Reached for an unreadable or empty file and for any line count that fits no kind.
  std::printf("> error file format\r\n");
}

void Video_info_qldata_pack::write_to_file(const std::wstring& path) const {
  std::string text;
  switch (cam_type) {
    case 1:
      // With the marker in front, even an empty list is recognised as kind 1 when it is loaded
      // again.
      text = std::string(kFisheyeMarker) + "\r\n";
      for (const double t : k7_fisheye_info.timestamps) {
        appendFixed6(text, t);
        text += "\r\n";
      }
      break;
    case 0:
      text = std::to_string(x3_info.number) + "\r\n" + x3_info.first_text + "\r\n" + x3_info.second_text + "\r\n";
      break;
    case 2:
      text = std::to_string(x3_k7_info.first_number) + "\r\n" + std::to_string(x3_k7_info.second_number) + "\r\n" +
             x3_k7_info.first_text + "\r\n" + x3_k7_info.second_text + "\r\n";
      break;
    default:
      return;
  }
  writePartFile(path, text);
}

void Video_info_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < kFirstStreamVersion) return;
  QDataStream in(&file);
  qint64 t = 0, code = 0;
  in >> t >> code;
  if (in.status() != QDataStream::Ok) return;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  clear();
  QString first, second;
  // In the older layout the first value is the number itself: 250000000 is taken as the number,
  // and the texts follow at once. A code of 0 means that the number comes next. The unsigned
  // comparison also sends negative values to the older layout.
  if (code == 0 || static_cast<std::uint64_t>(code) > kOldBlockNumberFloor) {
    qint64 number = code;
    if (code == 0) in >> number;
    in >> first >> second;
    // Checked before anything is assigned, so a cut block leaves an empty record and not a
    // half-filled one.
    if (in.status() != QDataStream::Ok) return;
    cam_type = 0;
    x3_info.number = static_cast<std::uint64_t>(number);
    x3_info.first_text = fromQString(first);
    x3_info.second_text = fromQString(second);
  } else if (code == 1) {
    cam_type = 1;
    qint64 n = 0;
    in >> n;
    // The stored count is not trusted: reading stops where the stream ends.
    for (qint64 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
      double v = 0.0;
      in >> v;
      // The check after each read keeps a cut value out of the list, while the timestamps before
      // it stay.
      if (in.status() == QDataStream::Ok) k7_fisheye_info.timestamps.push_back(v);
    }
  } else if (code == 2) {
    qint64 a = 0, b = 0;
    in >> a >> b >> first >> second;
    if (in.status() != QDataStream::Ok) return;
    cam_type = 2;
    x3_k7_info.first_number = static_cast<std::uint64_t>(a);
    x3_k7_info.second_number = static_cast<std::uint64_t>(b);
    x3_k7_info.first_text = fromQString(first);
    x3_k7_info.second_text = fromQString(second);
  } else {
    // Codes from 3 up to and including 100000000 end here, with the records empty and cam_type
    // unchanged.
    std::printf("> error cam type\r\n");
  }
}

void Video_info_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  // The kind code is written for every kind, so the older layout is read but not produced here.
  out << static_cast<qint64>(type) << static_cast<qint64>(cam_type);
  switch (cam_type) {
    case 0:
      out << static_cast<qint64>(x3_info.number) << toQString(x3_info.first_text) << toQString(x3_info.second_text);
      break;
    case 1:
      // The count goes first, since fromFile_MeOnly uses it to end its loop.
      out << static_cast<qint64>(k7_fisheye_info.timestamps.size());
      for (const double t : k7_fisheye_info.timestamps) out << t;
      break;
    case 2:
      out << static_cast<qint64>(x3_k7_info.first_number) << static_cast<qint64>(x3_k7_info.second_number)
          << toQString(x3_k7_info.first_text) << toQString(x3_k7_info.second_text);
      break;
    default:
      break;
  }
}
