#include "qldata_codec/Cam_ini_qldata_pack.h"

#include <QDataStream>

#include "Part_file_text.h"

using namespace ql::qldata_codec;

namespace {

// The project version from which frames carry their value lists.
constexpr short kValueListVersion = 54;

double valueAt(const Cam_ini_file_frame_cell& c, std::size_t i) {
  return i < c.value_list.size() ? c.value_list[i] : 0.0;
}

}  // namespace

Cam_ini_file_frame_cell::Cam_ini_file_frame_cell() : value_list(kValueCount, 0.0) {}
Cam_ini_file_frame_cell::Cam_ini_file_frame_cell(const Cam_ini_file_frame_cell& other) = default;
Cam_ini_file_frame_cell::Cam_ini_file_frame_cell(Cam_ini_file_frame_cell&& other) noexcept
    : position(other.position),
      orientation(other.orientation),
      frame_number(other.frame_number),
      height(other.height),
      value_list(std::move(other.value_list)) {
  other.value_list.clear();
}
Cam_ini_file_frame_cell& Cam_ini_file_frame_cell::operator=(const Cam_ini_file_frame_cell& other) = default;
Cam_ini_file_frame_cell& Cam_ini_file_frame_cell::operator=(Cam_ini_file_frame_cell&& other) noexcept {
  if (this == &other) return *this;
  position = other.position;
  orientation = other.orientation;
  frame_number = other.frame_number;
  height = other.height;
  value_list = std::move(other.value_list);
  other.value_list.clear();
  return *this;
}
Cam_ini_file_frame_cell::~Cam_ini_file_frame_cell() = default;

Cam_ini_qldata_pack::Cam_ini_qldata_pack() {
  type = QLDATA_CAM_INI;
  default_file_name = L"cam.ini";
}

Cam_ini_qldata_pack::Cam_ini_qldata_pack(const Cam_ini_qldata_pack& other) = default;

Cam_ini_qldata_pack& Cam_ini_qldata_pack::operator=(const Cam_ini_qldata_pack& other) {
  if (this == &other) return *this;
  Base_qldata_sub_pack::operator=(other);
  dq_cam_ini_frame_data = other.dq_cam_ini_frame_data;
  aux_code = other.aux_code;
  return *this;
}

Cam_ini_qldata_pack::~Cam_ini_qldata_pack() = default;

void Cam_ini_qldata_pack::load_data(const std::wstring& path) {
  dq_cam_ini_frame_data.clear();
  aux_code = -1;
  std::string text;
  if (!readPartFile(path, text)) return;
  for (const auto& line : splitLfLines(text)) {
    auto in = numberStream(line);
    Cam_ini_file_frame_cell c;
    double px = 0;
    if (!(in >> px)) continue;
    // Values a short line lacks stay 0.
    double py = 0, pz = 0, ox = 0, oy = 0, oz = 0, ow = 0;
    in >> py >> pz >> ox >> oy >> oz >> ow >> c.frame_number >> c.height;
    for (auto& v : c.value_list)
      if (!(in >> v)) v = 0.0;
    c.position = Eigen::Vector3d(px, py, pz);
    c.orientation = Eigen::Quaterniond(ow, ox, oy, oz);
    dq_cam_ini_frame_data.push_back(std::move(c));
  }
}

void Cam_ini_qldata_pack::write_to_file(const std::wstring& path) const {
  if (dq_cam_ini_frame_data.empty()) return;
  std::string text;
  for (const auto& c : dq_cam_ini_frame_data) {
    const double head[] = {c.position.x(),    c.position.y(),    c.position.z(),   c.orientation.x(),
                           c.orientation.y(), c.orientation.z(), c.orientation.w()};
    for (const double v : head) {
      appendFixed6(text, v);
      text += ' ';
    }
    text += std::to_string(c.frame_number) + ' ';
    appendFixed6(text, c.height);
    for (std::size_t i = 0; i < Cam_ini_file_frame_cell::kValueCount; ++i) {
      text += ' ';
      appendFixed6(text, valueAt(c, i));
    }
    text += "\r\n";
  }
  writePartFile(path, text);
}

void Cam_ini_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < kFirstStreamVersion) return;
  QDataStream in(&file);
  qint64 t = 0;
  qint32 code = 0, count = 0;
  in >> t >> code >> count;
  if (in.status() != QDataStream::Ok) return;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  aux_code = code;
  // The stored count is not trusted: reading stops where the stream ends.
  for (qint32 r = 0; r < count; ++r) {
    Cam_ini_file_frame_cell c;
    double px = 0, py = 0, pz = 0, ox = 0, oy = 0, oz = 0, ow = 0, height = 0;
    qint64 frame = 0;
    in >> px >> py >> pz >> ox >> oy >> oz >> ow >> frame >> height;
    if (version >= kValueListVersion)
      for (auto& v : c.value_list) in >> v;
    if (in.status() != QDataStream::Ok) break;
    c.position = Eigen::Vector3d(px, py, pz);
    c.orientation = Eigen::Quaterniond(ow, ox, oy, oz);
    c.frame_number = frame;
    c.height = height;
    dq_cam_ini_frame_data.push_back(std::move(c));
  }
}

void Cam_ini_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type) << static_cast<qint32>(aux_code)
      << static_cast<qint32>(dq_cam_ini_frame_data.size());
  for (const auto& c : dq_cam_ini_frame_data) {
    out << c.position.x() << c.position.y() << c.position.z() << c.orientation.x() << c.orientation.y()
        << c.orientation.z() << c.orientation.w() << static_cast<qint64>(c.frame_number) << c.height;
    for (std::size_t i = 0; i < Cam_ini_file_frame_cell::kValueCount; ++i) out << valueAt(c, i);
  }
}
