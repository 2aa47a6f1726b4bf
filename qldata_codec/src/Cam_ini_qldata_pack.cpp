/*
 * Keeps camera frames (position, orientation, frame number, height and a list of values) and moves
 * them between text rows and a binary row block. Both forms store the quaternion as x, y, z, w and
 * share the same field order, so a change to one reader or writer needs the matching change in its
 * counterpart. aux_code travels only in the binary form.
 */
#include "qldata_codec/Cam_ini_qldata_pack.h"

#include <QDataStream>

#include "Part_file_text.h"
#include "Sub_pack_rows.h"

using namespace ql::qldata_codec;

namespace {

// The project version from which frames carry their value lists.
constexpr short kValueListVersion = 54;

// Lets both writers put out kValueCount values even for a cell whose list is short or was emptied
// by a move.
double valueAt(const Cam_ini_file_frame_cell& c, std::size_t i) {
  return i < c.value_list.size() ? c.value_list[i] : 0.0;
}

}  // namespace

// Both readers loop over the list as it stands, so its size here decides how many values they take
// from a row.
Cam_ini_file_frame_cell::Cam_ini_file_frame_cell() : value_list(kValueCount, 0.0) {}
Cam_ini_file_frame_cell::Cam_ini_file_frame_cell(const Cam_ini_file_frame_cell& other) = default;
Cam_ini_file_frame_cell::Cam_ini_file_frame_cell(Cam_ini_file_frame_cell&& other) noexcept
    : position(other.position),
      orientation(other.orientation),
      frame_number(other.frame_number),
      height(other.height),
      value_list(std::move(other.value_list)) {
  // A moved-from cell keeps its other fields but has an empty list, which valueAt reads as zeros.
  other.value_list.clear();
}
Cam_ini_file_frame_cell& Cam_ini_file_frame_cell::operator=(const Cam_ini_file_frame_cell& other) = default;
Cam_ini_file_frame_cell& Cam_ini_file_frame_cell::operator=(Cam_ini_file_frame_cell&& other) noexcept {
  // Without this check the clear below would empty the cell's own list on self-assignment.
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

Cam_ini_qldata_pack& Cam_ini_qldata_pack::operator=(const Cam_ini_qldata_pack& other) = default;

Cam_ini_qldata_pack::~Cam_ini_qldata_pack() = default;

void Cam_ini_qldata_pack::load_data(const std::wstring& path) {
  // The text form has no place for this code, so loading text resets it, whatever the file turns
  // out to hold.
  aux_code = -1;
  loadPartRows(path, dq_cam_ini_frame_data, [](const std::string& line, Cam_ini_file_frame_cell& c) {
    auto in = numberStream(line);
    double px = 0;
    // A line that does not begin with a number gives no frame.
    if (!(in >> px)) return false;
    // Values a short line lacks stay 0.
    double py = 0, pz = 0, ox = 0, oy = 0, oz = 0, ow = 0;
    in >> py >> pz >> ox >> oy >> oz >> ow >> c.frame_number >> c.height;
    // A failed read leaves the stream failed, so from the first missing or malformed value on, the
    // rest of the list is 0.
    for (auto& v : c.value_list)
      if (!(in >> v)) v = 0.0;
    c.position = Eigen::Vector3d(px, py, pz);
    // Eigen's constructor takes w first, while the row has it last: "0 0 0 1" in the file becomes
    // (1, 0, 0, 0) here, the identity.
    c.orientation = Eigen::Quaterniond(ow, ox, oy, oz);
    return true;
  });
}

void Cam_ini_qldata_pack::write_to_file(const std::wstring& path) const {
  writePartRows(path, dq_cam_ini_frame_data, [](std::string& text, const Cam_ini_file_frame_cell& c) {
    const double head[] = {c.position.x(), c.position.y(), c.position.z(), c.orientation.x(),
                           c.orientation.y(), c.orientation.z(), c.orientation.w()};
    for (const double v : head) {
      appendFixed6(text, v);
      text += ' ';
    }
    text += std::to_string(c.frame_number) + ' ';
    appendFixed6(text, c.height);
    // Looping to kValueCount rather than to the list's size gives each row the same width: 9
    // leading values plus kValueCount.
    for (std::size_t i = 0; i < Cam_ini_file_frame_cell::kValueCount; ++i) {
      text += ' ';
      appendFixed6(text, valueAt(c, i));
    }
  });
}

void Cam_ini_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  qint32 code = 0;
  const auto read = [version](QDataStream& in, Cam_ini_file_frame_cell& c) {
    double px = 0, py = 0, pz = 0, ox = 0, oy = 0, oz = 0, ow = 0, height = 0;
    qint64 frame = 0;
    in >> px >> py >> pz >> ox >> oy >> oz >> ow >> frame >> height;
    // Rows of earlier versions end at the height; reading a list there would eat into the next
    // row's bytes.
    if (version >= kValueListVersion)
      for (auto& v : c.value_list) in >> v;
    c.position = Eigen::Vector3d(px, py, pz);
    c.orientation = Eigen::Quaterniond(ow, ox, oy, oz);
    c.frame_number = frame;
    c.height = height;
  };
  // The code is taken over only when the block was read, so a failure leaves the old one.
  if (readRowBlock(file, version, type, dq_cam_ini_frame_data, read, code)) aux_code = code;
}

void Cam_ini_qldata_pack::toFile_MeOnly(QFile& file) {
  const auto write = [](QDataStream& out, const Cam_ini_file_frame_cell& c) {
    out << c.position.x() << c.position.y() << c.position.z() << c.orientation.x() << c.orientation.y()
        << c.orientation.z() << c.orientation.w() << static_cast<qint64>(c.frame_number) << c.height;
    // The list is always written, so these rows can be read back only with a version of at least
    // kValueListVersion.
    for (std::size_t i = 0; i < Cam_ini_file_frame_cell::kValueCount; ++i) out << valueAt(c, i);
  };
  writeRowBlock(file, type, dq_cam_ini_frame_data, write, static_cast<qint32>(aux_code));
}
