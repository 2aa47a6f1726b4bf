/*
 * Packs part files into one container, each as a record with a type, and takes them out again.
 * Encoding begins with the basetime record and appends the other parts; decoding walks the records
 * and sends each payload to the path given for its type. The record helpers handle the layout,
 * while the methods here choose order and paths, print messages and report failures. The copying
 * methods share buffer_, so two threads must not copy through the same codec object.
 */
#include "qldata_codec/Qldata_codec.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "ConsoleText.h"
#include "common/ByteOrder.h"
#include "common/Utf8Path.h"
#include "qldata_record/BasetimeText.h"
#include "qldata_record/RecordReader.h"
#include "qldata_record/RecordWriter.h"

namespace rec = ql::qldata_record;

namespace {

std::filesystem::path toPath(const std::wstring& wide) { return ql::common::pathFromWide(wide); }
std::string u8(const std::wstring& wide) { return ql::common::wideToUtf8(wide); }

void printRecordProblems(const std::vector<std::string>& problems, const std::wstring& qldata) {
  for (const auto& p : problems) std::printf("> qldata error in %s: %s\r\n", u8(qldata).c_str(), p.c_str());
}

// Splits the container into the given outputs (empty paths are unwanted),
// printing the lines of records without an output and of corrupt records.
// True when every record was whole and written.
bool decodeToPaths(const std::wstring& qldata, const std::map<std::uint64_t, std::wstring>& outputs,
                   std::uint64_t start_offset, std::vector<char>& buffer) {
  std::map<std::uint64_t, std::filesystem::path> paths;
  for (const auto& [type, path] : outputs)
    if (!path.empty()) paths[type] = toPath(path);
  const std::string container = u8(qldata);
  const auto report = rec::decodeRecordsToFiles(
      toPath(qldata), start_offset, paths,
      [&](const rec::RecordInfo& r) {
        std::printf("> File type %" PRIu64 ", error in %s\r\n", r.type, container.c_str());
      },
      &buffer);
  printRecordProblems(report.problems, qldata);
  return report.problems.empty();
}

// The copy buffer, allocated on the first copy that needs it: a codec (and
// every pack, which holds one) that never copies bytes costs no 1 MiB fill.
std::vector<char>& sized(std::vector<char>& buffer) {
  if (buffer.size() < rec::kCopyChunkBytes) buffer.resize(rec::kCopyChunkBytes);
  return buffer;
}

}  // namespace

Qldata_codec::Qldata_codec() = default;

// Nothing is taken over from the other codec: buffer_ holds only bytes in transit, and each object
// can fill its own.
Qldata_codec::Qldata_codec(const Qldata_codec& /*other*/) {}

Qldata_codec& Qldata_codec::operator=(const Qldata_codec& /*other*/) { return *this; }

Qldata_codec::~Qldata_codec() = default;

// Only basetime is required. Another part that cannot be opened is reported and left out, and the
// result can still be true. A failed write skips the remaining parts and returns false, so the
// container must then not be taken as complete.
bool Qldata_codec::encode(const std::wstring& out_qldata, const std::wstring& basetime, const std::wstring& imu_raw,
                          const std::wstring& rtk_imu_raw, const std::wstring& rtk, const std::wstring& loop_markinfo,
                          const std::wstring& mark_point, const std::wstring& slam_status_yaml,
                          const std::wstring& video_info, const std::wstring& tra_match_mat,
                          const std::wstring& trajectory_info, const std::wstring& rtk_raw,
                          const std::wstring& trajectory_las, const std::wstring& cam_ini,
                          const std::wstring& alg_out_mark_points, const std::wstring& calib_params) {
  const char* self = "Qldata_codec::encode";
  if (!file_exist(basetime)) {
    std::printf("In %s, Miss %s, return directly\r\n", self, u8(basetime).c_str());
    return false;
  }
  // Basetime goes first because the later parts are all appended behind it with truncate set to
  // false.
  bool ok = write_basetime_file_to_qldata(out_qldata, basetime);
  // The array order is the order of the records in the container, whatever the parameter order:
  // rtk_imu_raw is the third part in the parameter list but the seventh entry here. rtk_raw is
  // absent because encode_tiny_info_qldata appends it after the loop.
  const std::pair<std::uint64_t, const std::wstring*> others[] = {
      {QLDATA_IMU_RAW, &imu_raw}, {QLDATA_RTK, &rtk}, {QLDATA_LOOP_MARKINFO, &loop_markinfo}, {QLDATA_MARK_POINT, &mark_point}, {QLDATA_SLAM_STATUS_YAML, &slam_status_yaml}, {QLDATA_VIDEO_INFO, &video_info}, {QLDATA_RTK_IMU_RAW, &rtk_imu_raw}, {QLDATA_TRA_MATCH_MAT, &tra_match_mat}, {QLDATA_TRAJECTORY_INFO, &trajectory_info}, {QLDATA_TRAJECTORY_LAS, &trajectory_las}, {QLDATA_CAM_INI, &cam_ini}, {QLDATA_ALG_OUT_MARK_POINTS, &alg_out_mark_points}, {QLDATA_CALIB_PARAMS, &calib_params}};
  for (const auto& [type, path] : others) {
    if (!ok) break;
    if (file_exist(*path))
      ok = txt_to_qldata(out_qldata, *path, type, false);
    else
      std::printf("In %s, Miss %s\r\n", self, u8(*path).c_str());
  }
  if (ok) ok = encode_tiny_info_qldata(out_qldata, rtk_raw);
  if (!ok) std::printf("> write error in %s\r\n", u8(out_qldata).c_str());
  return ok;
}

// The parameter order differs from encode, where rtk_imu_raw directly follows imu_raw; here it
// comes after cam_ini. All paths have the same type, so the compiler does not notice swapped
// arguments.
void Qldata_codec::decode(const std::wstring& qldata, const std::wstring& basetime, const std::wstring& imu_raw,
                          const std::wstring& rtk, const std::wstring& loop_markinfo, const std::wstring& mark_point,
                          const std::wstring& slam_status_yaml, const std::wstring& video_info,
                          const std::wstring& tra_match_mat, const std::wstring& trajectory_info,
                          const std::wstring& rtk_raw, const std::wstring& trajectory_las,
                          const std::wstring& cam_ini, const std::wstring& rtk_imu_raw,
                          const std::wstring& alg_out_mark_points, const std::wstring& calib_params,
                          std::uint64_t start_offset) {
  const std::pair<std::uint64_t, const std::wstring*> outputs[] = {
      {QLDATA_BASETIME, &basetime}, {QLDATA_IMU_RAW, &imu_raw}, {QLDATA_RTK, &rtk}, {QLDATA_LOOP_MARKINFO, &loop_markinfo}, {QLDATA_MARK_POINT, &mark_point}, {QLDATA_SLAM_STATUS_YAML, &slam_status_yaml}, {QLDATA_VIDEO_INFO, &video_info}, {QLDATA_TRA_MATCH_MAT, &tra_match_mat}, {QLDATA_TRAJECTORY_INFO, &trajectory_info}, {QLDATA_RTK_RAW, &rtk_raw}, {QLDATA_TRAJECTORY_LAS, &trajectory_las}, {QLDATA_CAM_INI, &cam_ini}, {QLDATA_RTK_IMU_RAW, &rtk_imu_raw}, {QLDATA_ALG_OUT_MARK_POINTS, &alg_out_mark_points}, {QLDATA_CALIB_PARAMS, &calib_params}};
  std::map<std::uint64_t, std::wstring> paths;
  for (const auto& [type, path] : outputs) paths[type] = *path;
  // The result is dropped, so a caller of decode learns of problems only from the printed lines.
  decodeToPaths(qldata, paths, start_offset, buffer_);
}

bool Qldata_codec::add_single_file_to_qldata(std::uint64_t type, const std::wstring& source,
                                             const std::wstring& qldata) {
  const bool exists = file_exist(qldata);
  // A basetime record may only begin a container, so it is refused as soon as the file exists,
  // even when that file is empty.
  if (exists && type == QLDATA_BASETIME) {
    ql::qldata_codec::printGbk("> 编码basetime文件时需要作为qldata文件的起始\r\n");
    return false;
  }
  // Keeps each type to one record, which matters because get_single_file_from_qldata returns only
  // the first match.
  if (exists && qldata_already_has_file_with_type(type, qldata)) {
    std::printf("> qldata file exist same type sub file\r\n");
    return false;
  }
  // Tested before the write, so an unknown type leaves the container as it was.
  if (!rec::isKnownType(type)) {
    std::printf("> error file type\r\n");
    return false;
  }
  // A source that cannot be opened still adds a record here, with an empty payload or, for
  // basetime, with base time 0 and no rows. A caller who does not want that has to test the source
  // first.
  const bool written = type == QLDATA_BASETIME ? write_basetime_file_to_qldata(qldata, source)
                                               : txt_to_qldata(qldata, source, type, false);
  if (!written) std::printf("> write error in %s\r\n", u8(qldata).c_str());
  return written;
}

// Rebuilds a container with parts replaced or added: the source is unpacked into work_folder, the
// paths of the given types are switched to the new files, and encode packs the result. The
// unpacked files are not deleted, so the next call needs another folder or an emptied one.
bool Qldata_codec::re_add_file_to_qldata(const std::wstring& out_qldata, const std::wstring& source_qldata,
                                         const std::map<std::uint64_t, std::wstring>& files,
                                         const std::wstring& work_folder) {
  // encode packs whatever it finds under the working names, so a file left from an earlier run
  // would end up in the new container as if it came from the source.
  if (!is_empty_folder(work_folder)) {
    std::printf("> error, need a empty folder as temp\r\n");
    return false;
  }
  if (files.empty()) return false;
  // The whole list is checked before anything is unpacked, so a bad entry leaves the work folder
  // empty.
  for (const auto& [type, path] : files) {
    if (!rec::isKnownType(type)) {
      std::printf("> error file type");
      return false;
    }
    if (!file_exist(path)) {
      std::printf("> error for %s not exist\r\n", u8(path).c_str());
      return false;
    }
  }
  // Working names by type; the folder path is used as given.
  static const wchar_t* const kWorkingNames[16] = {
      nullptr, L"basetime.txt", L"imu_data.txt", L"rtk.txt",
      L"loop_markinfo.txt", L"markinfo.txt", L"slam_status_log.yaml", L"video_timestamp_info.txt",
      L"rtk_imu.txt", L"matrix.txt", L"trajectory_info.txt", L"rtk_raw_data.txt",
      L"cloud_trajectory.las", L"colour.ini", L"alg_out_markpoint_coord.txt", L"calib_params.yaml"};
  std::wstring p[16];
  // No separator is added, so work_folder must end in one: "tmp/" gives "tmp/rtk.txt", but "tmp"
  // gives "tmprtk.txt" beside the folder.
  for (int t = 1; t <= 15; ++t) p[t] = work_folder + kWorkingNames[t];
  std::map<std::uint64_t, std::wstring> outputs;
  for (std::uint64_t t = 1; t <= 15; ++t) outputs[t] = p[t];
  // A corrupt source would give a container that looks whole: refuse it.
  if (!decodeToPaths(source_qldata, outputs, 0, buffer_)) return false;
  // The type is the index into p, so known types have to stay within 1 to 15. A new one above that
  // needs larger arrays here and a further argument to encode.
  for (const auto& [type, path] : files) p[type] = path;
  // The arguments follow encode's parameter order, not the type numbers, which is why p[8], the
  // rtk_imu.txt path, comes right after p[2].
  return encode(out_qldata, p[1], p[2], p[8], p[3], p[4], p[5], p[6], p[7], p[9], p[10], p[11], p[12], p[13], p[14],
                p[15]);
}

bool Qldata_codec::get_single_file_from_qldata(std::uint64_t type, const std::wstring& out,
                                               const std::wstring& qldata) {
  // Searches the container once just to give a clear message; the loop below then reads it again
  // from the start to do the copy.
  if (!qldata_already_has_file_with_type(type, qldata)) {
    std::printf("> no aim file_type in qldata file\r\n");
    return false;
  }
  if (!rec::isKnownType(type)) {
    std::printf("> file_type error for not defineds\r\n");
    return false;
  }
  rec::RecordReader reader(toPath(qldata));
  rec::RecordInfo r;
  while (reader.next(r)) {
    if (r.type != type) continue;
    const bool written = reader.copyPayloadTo(r, toPath(out), &buffer_);
    if (r.truncated) printRecordProblems({r.problem}, qldata);
    if (!written) std::printf("> write error in %s\r\n", u8(out).c_str());
    // A truncated record never counts as success, even when the copy itself worked, so a false
    // result can leave an output file behind.
    return written && !r.truncated;
  }
  return false;
}

bool Qldata_codec::qldata_already_has_file_with_type(std::uint64_t type, const std::wstring& qldata) {
  rec::RecordReader reader(toPath(qldata));
  rec::RecordInfo r;
  while (reader.next(r))
    if (r.type == type) return true;
  return false;
}

// Serves binary parts as well as text ones: encode sends trajectory_las through here too. With
// truncate false the record is added behind what the container already holds.
bool Qldata_codec::txt_to_qldata(const std::wstring& qldata, const std::wstring& source, std::uint64_t type,
                                 bool truncate) {
  // A source that cannot be opened gives a record with an empty payload.
  if (!file_exist(source)) return rec::appendRecordFromBytes(toPath(qldata), type, std::string(), truncate);
  return rec::appendRecordFromFile(toPath(qldata), type, toPath(source), truncate, &buffer_);
}

bool Qldata_codec::write_basetime_file_to_qldata(const std::wstring& qldata, const std::wstring& basetime_txt) {
  // Only when this fails does file_exist decide what went wrong: a text that opens means a real
  // error, which must not be covered up by an empty basetime record.
  if (rec::writeBasetimeRecordFromTextFile(toPath(qldata), toPath(basetime_txt))) return true;
  // A text that cannot be opened gives base time 0 and no rows.
  if (file_exist(basetime_txt)) return false;
  return rec::writeBasetimeRecord(toPath(qldata), rec::BasetimeData{}, true);
}

// A missing file is reported but returns true, because the part is optional and encode would take
// false for a write error.
bool Qldata_codec::encode_tiny_info_qldata(const std::wstring& qldata, const std::wstring& file) {
  if (!file_exist(file)) {
    std::printf("In %s, Miss %s\r\n", "Qldata_codec::encode_tiny_info_qldata", u8(file).c_str());
    return true;
  }
  if (!txt_to_qldata(qldata, file, QLDATA_RTK_RAW, false)) return false;
  std::printf("> %s to %s\r\n", u8(file).c_str(), u8(qldata).c_str());
  return true;
}

// The offset must point at the 8 bytes of the base time; the row count follows at offset + 8 and
// the rows at offset + 16. No type is read or checked here, so the caller has to know that a
// basetime record lies there.
bool Qldata_codec::decode_basetime_file(const std::wstring& out, const std::wstring& qldata, std::uint64_t offset) {
  rec::RecordReader reader(toPath(qldata));
  if (!reader.isOpen()) return false;
  // return_read_single_uint64_data fills missing bytes with zeros, so a header shorter than 16
  // bytes has to be caught here or it would pass as small numbers.
  if (return_file_left_byte_len(qldata, offset) < 16) {
    printRecordProblems({"basetime header cut by the end of the file at offset " + std::to_string(offset)}, qldata);
    return false;
  }
  // The record is described by hand instead of by reader.next(), since the caller gives its
  // position.
  rec::RecordInfo r;
  r.type = QLDATA_BASETIME;
  r.base_time = return_read_single_uint64_data(qldata, offset);
  r.stored_rows = return_read_single_uint64_data(qldata, offset + 8);
  r.payload_offset = offset + 16;
  const std::uint64_t left = return_file_left_byte_len(qldata, r.payload_offset);
  // Limits the count to whole rows that the file holds. With a stored count of 10 and bytes left
  // for three and a half rows, the division gives 3 and the partial row is dropped.
  r.rows = std::min(r.stored_rows, left / rec::kBasetimeRowBytes);
  const bool written = reader.copyPayloadTo(r, toPath(out), &buffer_);
  // The rows that fit have already gone to copyPayloadTo; the result is false all the same,
  // because the record promised more.
  if (r.rows < r.stored_rows) {
    printRecordProblems({"basetime row count " + std::to_string(r.stored_rows) + " larger than the file holds (" +
                         std::to_string(r.rows) + ")"},
                        qldata);
    return false;
  }
  return written;
}

void Qldata_codec::get_basetime_txt_data_info(std::uint64_t& base_time, std::uint64_t& rows,
                                              std::vector<double>& values, int values_per_row,
                                              const std::wstring& path) {
  values.clear();
  rows = 0;
  std::ifstream in(toPath(path), std::ios::in);
  // On this path values is empty and rows is 0, but base_time keeps the caller's old value.
  if (!in.is_open()) return;
  auto data = rec::parseBasetimeText(in, values_per_row);
  base_time = data.base_time;
  rows = data.rows;
  values = std::move(data.values);
}

// Copies length bytes, starting at offset, into a newly emptied destination. If the source ends
// earlier, the bytes it has are copied and the result is false: offset 90 and length 20 in a file
// of 100 bytes copy 10.
bool Qldata_codec::read_from_file_with_binary(const std::wstring& destination, const std::wstring& source,
                                              std::uint64_t offset, std::uint64_t length) {
  // Returns before the destination is opened, so a length of 0 neither creates nor empties that
  // file.
  if (length == 0) return true;
  std::ifstream in(toPath(source), std::ios::in | std::ios::binary);
  // Opening with trunc empties the destination at once, so it must not be the same file as the
  // source.
  std::ofstream out(toPath(destination), std::ios::out | std::ios::binary | std::ios::trunc);
  if (!in.is_open() || !out.is_open()) return false;
  const std::uint64_t left = return_file_left_byte_len(source, offset);
  const std::uint64_t n_total = std::min(length, left);
  if (n_total > 0) in.seekg(static_cast<std::streamoff>(offset));
  // The buffer has at least kCopyChunkBytes bytes from here on, and each read below is capped at
  // that size.
  std::vector<char>& buffer = sized(buffer_);
  for (std::uint64_t remaining = n_total; remaining > 0;) {
    const std::uint64_t n = std::min<std::uint64_t>(remaining, rec::kCopyChunkBytes);
    if (!in.read(buffer.data(), static_cast<std::streamsize>(n))) return false;
    if (!out.write(buffer.data(), static_cast<std::streamsize>(n))) return false;
    remaining -= n;
  }
  out.flush();
  return static_cast<bool>(out) && n_total == length;
}

bool Qldata_codec::decode_imu_origin_file(const std::wstring& destination, const std::wstring& source,
                                          std::uint64_t offset, std::uint64_t length) {
  return read_from_file_with_binary(destination, source, offset, length);
}

// A source that cannot be opened adds no bytes and still gives true, provided the destination
// opened. With truncate set, the destination is then empty.
bool Qldata_codec::write_to_file_with_binary(const std::wstring& destination, const std::wstring& source,
                                             bool truncate) {
  std::ofstream out(toPath(destination),
                    std::ios::out | std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
  if (!out.is_open()) return false;
  std::ifstream in(toPath(source), std::ios::in | std::ios::binary);
  std::vector<char>& buffer = sized(buffer_);
  while (in.is_open()) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    // The byte count ends the loop, not the stream state, because the last read can fail and still
    // deliver bytes. A source of two and a half buffers gives two full reads, a half one, and then
    // 0.
    if (got <= 0) break;
    if (!out.write(buffer.data(), got)) return false;
  }
  // Flushing first makes the result cover bytes that were still waiting in the stream.
  out.flush();
  return static_cast<bool>(out);
}

bool Qldata_codec::write_arr_to_binary_file(const std::wstring& path, const char* bytes, std::uint64_t count,
                                            bool truncate) {
  std::ofstream out(toPath(path), std::ios::out | std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
  if (!out.is_open()) return false;
  // With a null pointer nothing is written, whatever count says, and the result depends only on
  // the file.
  if (count > 0 && bytes) out.write(bytes, static_cast<std::streamsize>(count));
  out.flush();
  return static_cast<bool>(out);
}

// A result of 0 can mean that the file cannot be opened, that offset is at the end, or that it
// lies beyond; callers cannot tell these apart.
std::uint64_t Qldata_codec::return_file_left_byte_len(const std::wstring& path, std::uint64_t offset) {
  std::ifstream in(toPath(path), std::ios::in | std::ios::binary);
  if (!in.is_open()) return 0;
  in.seekg(0, std::ios::end);
  const auto end = in.tellg();
  if (end < 0) return 0;
  const auto size = static_cast<std::uint64_t>(end);
  // Both values are unsigned, so offset 120 in a file of 100 bytes would wrap to a huge length
  // without this test.
  return offset > size ? 0 : size - offset;
}

// Returns 0 for a file that cannot be opened as well as for a stored 0, so a caller who needs the
// difference must check the length first, as decode_basetime_file does.
std::uint64_t Qldata_codec::return_read_single_uint64_data(const std::wstring& path, std::uint64_t offset) {
  std::ifstream in(toPath(path), std::ios::in | std::ios::binary);
  if (!in.is_open()) return 0;
  // The zeros stand for bytes past the end of the file. If only 01 02 is left, the little-endian
  // result is 513.
  unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const std::uint64_t left = return_file_left_byte_len(path, offset);
  if (left > 0) {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(b), static_cast<std::streamsize>(std::min<std::uint64_t>(left, 8)));
  }
  return ql::common::load_le<std::uint64_t>(b);
}

bool Qldata_codec::file_exist(const std::wstring& path) {
  if (path.empty()) return false;
  // A folder opens for reading on this platform but holds no bytes to read.
  std::error_code ec;
  if (std::filesystem::is_directory(toPath(path), ec)) return false;
  std::ifstream in(toPath(path), std::ios::in | std::ios::binary);
  return in.is_open();
}

// is_empty throws for a path that does not exist, so re_add_file_to_qldata needs a folder that is
// already there.
bool Qldata_codec::is_empty_folder(const std::wstring& path) { return std::filesystem::is_empty(toPath(path)); }
