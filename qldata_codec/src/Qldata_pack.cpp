#include "qldata_codec/Qldata_pack.h"

#include <QDataStream>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "Sub_pack_classes.h"
#include "common/Utf8Path.h"
#include "qldata_record/RecordReader.h"

namespace fs = std::filesystem;

namespace {

// Names under which reload_data_from_qldata_file extracts each type.
const wchar_t* extractionName(std::uint64_t type) {
  static const wchar_t* const kNames[16] = {nullptr,
                                            L"basetime.txt",
                                            L"imu_raw.txt",
                                            L"rtk.txt",
                                            L"loop_markinfo.txt",
                                            L"markinfo.txt",
                                            L"slam_status.yaml",
                                            L"video_timestamp_info.txt",
                                            L"rtk_imu.txt",
                                            L"rtk_tra_match_result_matrix.txt",
                                            L"tra_info.txt",
                                            L"rtk_raw.txt",
                                            L"tra.las",
                                            L"cam.ini",
                                            L"alg_out_mark_point_coords.txt",
                                            L"calib_params.yaml"};
  return type >= 1 && type <= 15 ? kNames[type] : nullptr;
}

}  // namespace

Qldata_pack::Qldata_pack() = default;

Qldata_pack::Qldata_pack(std::wstring qldata, std::wstring work_folder) {
  reload_data_from_qldata_file(std::move(qldata), std::move(work_folder));
}

Qldata_pack::Qldata_pack(const Qldata_pack& other) : reload_problem_(other.reload_problem_) {
  for (const auto& [type, sub] : other.sub_packs) readd_sub_data_by_copy(sub);
}

const Qldata_pack& Qldata_pack::operator=(const Qldata_pack& other) {
  if (this == &other) return *this;
  clear();
  for (const auto& [type, sub] : other.sub_packs) readd_sub_data_by_copy(sub);
  reload_problem_ = other.reload_problem_;
  return *this;
}

Qldata_pack::~Qldata_pack() { clear(); }

void Qldata_pack::clear() {
  for (auto& [type, sub] : sub_packs) delete sub;
  sub_packs.clear();
}

bool Qldata_pack::isDataValid() const { return !sub_packs.empty(); }

Base_qldata_sub_pack* Qldata_pack::get_sub_data_ptr_by_type(const QLDATA_SUB_FILE_TYPE& type) const {
  const auto it = sub_packs.find(type);
  return it == sub_packs.end() ? nullptr : it->second;
}

void Qldata_pack::remove_sub_data_by_type(const QLDATA_SUB_FILE_TYPE& type) {
  const auto it = sub_packs.find(type);
  if (it == sub_packs.end()) return;
  delete it->second;
  sub_packs.erase(it);
}

void Qldata_pack::readd_sub_data_by_copy(const Base_qldata_sub_pack* sub_pack) {
  // The copy comes first: `sub_pack` may be the one held under its type.
  Base_qldata_sub_pack* copy = ql::qldata_codec::copySubPackByType(sub_pack);
  if (!copy) return;
  remove_sub_data_by_type(copy->type);
  sub_packs[copy->type] = copy;
}

bool Qldata_pack::encode_to_qldata(std::wstring out_qldata, std::wstring work_folder) {
  if (!get_sub_data_ptr_by_type(QLDATA_BASETIME) || !fs::exists(ql::common::pathFromWide(work_folder))) return false;
  const std::wstring temp = work_folder + L"/temp_path_qldata_pack_write_out/";
  if (fs::exists(ql::common::pathFromWide(temp))) fs::remove_all(ql::common::pathFromWide(temp));
  fs::create_directories(ql::common::pathFromWide(temp));

  // The records go straight into a staging file beside the destination,
  // which is renamed over it once whole: a failed write never replaces a
  // good container, and the container's bytes are written only once.
  const fs::path out = ql::common::pathFromWide(out_qldata);
  const std::wstring container = out_qldata + L".writing";
  const fs::path staged = ql::common::pathFromWide(container);
  std::error_code ec;
  fs::remove(staged, ec);

  bool ok = true;
  for (const auto& [type, sub] : sub_packs) {
    const std::wstring part = temp + sub->default_file_name;
    sub->write_to_file(part);
    if (!codec.file_exist(part)) continue;
    if (!codec.add_single_file_to_qldata(type, part, container)) {
      ok = false;
      break;
    }
  }
  bool written = false;
  if (fs::exists(staged, ec)) {
    if (ok) fs::rename(staged, out, ec);
    if (!ok || ec) {
      fs::remove(staged, ec);
      std::printf("> cannot write %s\r\n", ql::common::wideToUtf8(out_qldata).c_str());
    } else {
      written = true;
    }
  }
  fs::remove_all(ql::common::pathFromWide(temp));
  return written;
}

void Qldata_pack::reload_data_from_qldata_file(std::wstring qldata, std::wstring work_folder) {
  reload_problem_.clear();
  if (!fs::is_empty(ql::common::pathFromWide(work_folder))) return;
  const std::wstring decode_dir = work_folder + L"/decode_temp/";
  if (fs::exists(ql::common::pathFromWide(decode_dir))) fs::remove_all(ql::common::pathFromWide(decode_dir));
  fs::create_directories(ql::common::pathFromWide(decode_dir));
  clear();
  // One walk over the container extracts the first record of every type into
  // its part file; the parts are then loaded, and reported, type by type.
  std::map<std::uint64_t, fs::path> outputs;
  for (std::uint64_t t = 1; t <= 15; ++t) outputs[t] = ql::common::pathFromWide(decode_dir + extractionName(t));
  std::vector<char> buffer;
  const auto extracted = ql::qldata_record::extractFirstRecordsToFiles(ql::common::pathFromWide(qldata), outputs, &buffer);
  const std::string container = ql::common::wideToUtf8(qldata);
  for (std::uint64_t t = 1; t <= 15; ++t) {
    const auto& part = extracted.at(t);
    if (!part.found) {
      std::printf("> no aim file_type in qldata file\r\n");
      continue;
    }
    if (part.record.truncated) {
      std::printf("> qldata error in %s: %s\r\n", container.c_str(), part.record.problem.c_str());
      if (reload_problem_.empty()) reload_problem_ = container + ": " + part.record.problem;
    }
    if (!part.written) std::printf("> write error in %s\r\n", outputs[t].u8string().c_str());
    if (!fs::exists(outputs[t])) continue;
    std::unique_ptr<Base_qldata_sub_pack> sub(Base_qldata_sub_pack::New(static_cast<QLDATA_SUB_FILE_TYPE>(t)));
    if (!sub) continue;
    // A part that its sub-pack cannot read (a status part that is no YAML,
    // for one) keeps the sub-pack in the state its reader left it, as a
    // calibration part that is no YAML does: the rest of the container loads.
    try {
      sub->load_data(decode_dir + extractionName(t));
    } catch (const std::exception& e) {
      std::printf("> cannot load part %d of %s: %s\r\n", static_cast<int>(t), container.c_str(), e.what());
    }
    remove_sub_data_by_type(static_cast<QLDATA_SUB_FILE_TYPE>(t));
    sub_packs[static_cast<QLDATA_SUB_FILE_TYPE>(t)] = sub.release();
  }
}

void Qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint32>(sub_packs.size());
  for (const auto& [type, sub] : sub_packs) {
    out << static_cast<qint64>(type);
    sub->toFile_MeOnly(file);
  }
}

bool Qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < Base_qldata_sub_pack::kFirstStreamVersion) return true;
  QDataStream in(&file);
  qint32 count = 0;
  in >> count;
  if (in.status() != QDataStream::Ok) return false;
  bool whole = true;
  for (qint32 i = 0; i < count; ++i) {
    qint64 t = 0;
    in >> t;
    if (in.status() != QDataStream::Ok) {
      std::printf("> qldata pack data stream ends after %d of %d sub packs\r\n", static_cast<int>(i),
                  static_cast<int>(count));
      return false;
    }
    std::unique_ptr<Base_qldata_sub_pack> sub(Base_qldata_sub_pack::New(static_cast<QLDATA_SUB_FILE_TYPE>(t)));
    // A type without a class ends the form: its block's length is unknown.
    if (!sub) {
      std::printf("> qldata pack data stream holds unknown sub pack type %lld\r\n", static_cast<long long>(t));
      return false;
    }
    // A block whose content cannot be read (a YAML block that is no YAML) has
    // been read past as a whole, so the blocks after it are still in step;
    // its sub-pack keeps the state its reader left it in.
    try {
      sub->fromFile_MeOnly(file, version);
    } catch (const std::exception& e) {
      std::printf("> cannot read sub pack type %lld from data stream: %s\r\n", static_cast<long long>(t), e.what());
      whole = false;
    }
    const auto key = static_cast<QLDATA_SUB_FILE_TYPE>(t);
    if (!sub_packs.count(key)) sub_packs[key] = sub.release();
  }
  return whole;
}
