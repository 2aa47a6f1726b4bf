// Whole-container coordinate transformations: by a 4x4 matrix, and by the RTK
// alignment into big coordinates (once per container, marked in the status).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <yaml-cpp/yaml.h>

#include "Check_file_helpers.h"
#include "Part_file_text.h"
#include "Status_post_proc.h"
#include "Trans_wrapper_internal.h"
#include "Yaml_text.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"

namespace fs = std::filesystem;
using namespace ql::qldata_codec;

namespace {

// Null when the pack has no such part or holds an object of another class under that type. The
// pack keeps ownership: the pointer dies when the part is removed, replaced or cleared.
template <class T>
T* subPack(const Qldata_pack& pack, QLDATA_SUB_FILE_TYPE type) {
  return dynamic_cast<T*>(pack.get_sub_data_ptr_by_type(type));
}

// Every check and every marking in this file goes through this key. With another key, containers
// marked earlier would no longer be recognised as converted.
const char* const kBigCoordFlag = "already_convert_to_big_coord";
const char* const kNoMarkerForm = "no map, or a marker that is no boolean";

// The big-coordinate marker of a status document; a document that is no map,
// or a marker that is no boolean, answers Malformed.
PostProcFlag bigCoordMarker(const YAML::Node& document) { return readPostProcFlag(document, kBigCoordFlag); }

void reportMalformedStatus(const char* where, const std::string& reason) {
  std::printf("> %s: status document unusable: %s\r\n", where, reason.c_str());
}

// Loads a status file as a YAML document; false (with a log line) when the
// text is no YAML.
bool loadStatusFile(const std::wstring& path, const char* where, YAML::Node& document) {
  // A file that does not open returns false without a log line. Empty text is valid YAML and
  // returns true with a null document, which is why a caller that wants to set the marker tests
  // IsNull itself.
  std::ifstream in(ql::common::pathFromWide(path));
  if (!in.is_open()) return false;
  try {
    document = YAML::Load(in);
  } catch (const YAML::Exception& e) {
    reportMalformedStatus(where, e.what());
    return false;
  }
  return true;
}

// NaN stands for "no offset asked for", as no real offset can have that value. It compares unequal
// even to itself, so it has to be recognised with an isnan test, not with ==.
Eigen::Vector3d noOffsetRequest() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return Eigen::Vector3d(nan, nan, nan);
}

}  // namespace

// ---- Container coordinate transformation ----------------------------------

void Qldata_sub_trans_wrapper::qldata_coord_trans_wrapper(Qldata_pack& result, const Qldata_pack& source,
                                                          const Eigen::Matrix4f& m) {
  // Widening is exact but does not bring back digits the float matrix has lost: a translation of
  // 4000000.3 is already 4000000.25 in it. Large coordinates call for the double overload.
  qldata_coord_trans_wrapper(result, source, Eigen::Matrix4d(m.cast<double>()));
}

void Qldata_sub_trans_wrapper::qldata_coord_trans_wrapper(const std::wstring& destination,
                                                          const std::wstring& source, const Eigen::Matrix4f& m,
                                                          std::wstring work_folder) {
  qldata_coord_trans_wrapper(destination, source, Eigen::Matrix4d(m.cast<double>()), std::move(work_folder));
}

// The result starts as a full copy of the source, and then the parts with positions are
// transformed one by one. Parts not named below pass through unchanged, and a missing part is
// skipped.
void Qldata_sub_trans_wrapper::qldata_coord_trans_wrapper(Qldata_pack& result, const Qldata_pack& source,
                                                          const Eigen::Matrix4d& m) {
  result = source;
  Eigen::Affine3d T;
  trans_matrx_to_affined3d(T, m);
  // The converters turn this block into a quaternion for the attitudes, so the matrix must hold a
  // rotation without scale or shear.
  const Eigen::Matrix3d R = m.topLeftCorner<3, 3>();

  auto* dl = subPack<Trajectory_las_qldata_pack>(result, QLDATA_TRAJECTORY_LAS);
  auto* sl = subPack<Trajectory_las_qldata_pack>(source, QLDATA_TRAJECTORY_LAS);
  // The track is computed from the source's part into the result's, unlike the row lists below,
  // which are converted in place within the copy.
  if (dl && sl) trans_tra_las_content(*dl, *sl, T, noOffsetRequest());

  auto* db = subPack<Basetime_qldata_pack>(result, QLDATA_BASETIME);
  if (db && subPack<Basetime_qldata_pack>(source, QLDATA_BASETIME))
    convert_basetime_content(db->dq_basetime_data, T, R);

  auto* dt = subPack<Trajectory_info_qldata_pack>(result, QLDATA_TRAJECTORY_INFO);
  if (dt && subPack<Trajectory_info_qldata_pack>(source, QLDATA_TRAJECTORY_INFO) &&
      !dt->dq_trajectory_info_data.empty())
    convert_trajectory_info_content(dt->dq_trajectory_info_data, T, R);

  auto* dc = subPack<Alg_out_mark_points_qldata_pack>(result, QLDATA_ALG_OUT_MARK_POINTS);
  auto* sc = subPack<Alg_out_mark_points_qldata_pack>(source, QLDATA_ALG_OUT_MARK_POINTS);
  // Starting again from the source rows ensures that the points are transformed exactly once.
  if (dc && sc) {
    *dc = *sc;
    convert_alg_out_control_point_coord(dc->dq_control_point_data, T);
  }

  auto* dcam = subPack<Cam_ini_qldata_pack>(result, QLDATA_CAM_INI);
  if (dcam && subPack<Cam_ini_qldata_pack>(source, QLDATA_CAM_INI))
    convert_cam_ini_content(dcam->dq_cam_ini_frame_data, T, R);
}

void Qldata_sub_trans_wrapper::qldata_coord_trans_wrapper(const std::wstring& destination,
                                                          const std::wstring& source, const Eigen::Matrix4d& m,
                                                          std::wstring work_folder) {
  // A missing source ends the call quietly, with the destination untouched.
  if (!pathExistsOrThrow(ql::common::pathFromWide(source))) return;
  Qldata_codec codec;
  const std::wstring w = work_folder + L"/qldata_coord_trans_wrapper_temp_path/";
  // Output files are later collected by mere existence, so a dst file left by an earlier call
  // would otherwise end up in this container.
  if (pathExistsOrThrow(ql::common::pathFromWide(w))) fs::remove_all(ql::common::pathFromWide(w));
  fs::create_directories(ql::common::pathFromWide(w));

  const std::wstring src_las = w + L"src_tra.las", dst_las = w + L"dst_tra.las";
  const std::wstring src_info = w + L"src_trajectory_info.txt", dst_info = w + L"dst_trajectory_info.txt";
  const std::wstring src_base = w + L"src_basetime.txt", dst_base = w + L"dst_basetime.txt";
  const std::wstring src_cp = w + L"src_alg_out_mark_point_coord.txt", dst_cp = w + L"dst_alg_out_mark_point_coord.txt";
  const std::wstring src_cam = w + L"src_alg_out_cam_ini.txt", dst_cam = w + L"dst_alg_out_cam_ini.txt";
  // The results of these calls are not looked at; a part the container lacks shows as a missing
  // src file below.
  codec.get_single_file_from_qldata(QLDATA_TRAJECTORY_LAS, src_las, source);
  codec.get_single_file_from_qldata(QLDATA_BASETIME, src_base, source);
  codec.get_single_file_from_qldata(QLDATA_TRAJECTORY_INFO, src_info, source);
  codec.get_single_file_from_qldata(QLDATA_ALG_OUT_MARK_POINTS, src_cp, source);
  codec.get_single_file_from_qldata(QLDATA_CAM_INI, src_cam, source);

  Eigen::Affine3d T;
  trans_matrx_to_affined3d(T, m);
  const Eigen::Matrix3d R = m.topLeftCorner<3, 3>();

  if (pathExistsOrThrow(ql::common::pathFromWide(src_las))) trans_tra_las_points(dst_las, src_las, T, noOffsetRequest());
  if (pathExistsOrThrow(ql::common::pathFromWide(src_info))) {
    std::uint64_t base_time = 0;
    std::deque<Trajectory_info_file_cell> rows;
    get_trajectory_info_content(base_time, rows, src_info);
    // With no rows no dst file is written, so the part is not among the replacements. The base
    // time goes from reader to writer unchanged, as only space is transformed.
    if (!rows.empty()) {
      convert_trajectory_info_content(rows, T, R);
      write_trajectory_info_file(dst_info, base_time, rows);
    }
  }
  if (pathExistsOrThrow(ql::common::pathFromWide(src_base))) {
    std::uint64_t base_time = 0;
    std::deque<Basetime_file_cell> rows;
    get_basetime_file_content(base_time, rows, src_base);
    if (!rows.empty()) {
      convert_basetime_content(rows, T, R);
      write_basetime_file(dst_base, base_time, rows);
    }
  }
  if (pathExistsOrThrow(ql::common::pathFromWide(src_cp))) trans_alg_out_control_point_file(dst_cp, T, src_cp);
  if (pathExistsOrThrow(ql::common::pathFromWide(src_cam))) {
    // A sub-pack on its own serves as reader and writer here; it belongs to no container.
    Cam_ini_qldata_pack cam;
    cam.load_data(src_cam);
    if (!cam.dq_cam_ini_frame_data.empty()) {
      convert_cam_ini_content(cam.dq_cam_ini_frame_data, T, R);
      cam.write_to_file(dst_cam);
    }
  }

  std::map<std::uint64_t, std::wstring> files;
  const std::pair<std::uint64_t, const std::wstring*> outputs[] = {
      {QLDATA_TRAJECTORY_LAS, &dst_las}, {QLDATA_BASETIME, &dst_base}, {QLDATA_TRAJECTORY_INFO, &dst_info}, {QLDATA_ALG_OUT_MARK_POINTS, &dst_cp}, {QLDATA_CAM_INI, &dst_cam}};
  for (const auto& [type, path] : outputs)
    if (pathExistsOrThrow(ql::common::pathFromWide(*path))) files[type] = *path;
  // Nothing was transformed, so the destination is not written at all, not even as a copy of the
  // source.
  if (files.empty()) return;
  // The codec needs a folder of its own, since w still holds the files listed in the map.
  const std::wstring e = w + L"decode_encode_space/";
  if (pathExistsOrThrow(ql::common::pathFromWide(e))) fs::remove_all(ql::common::pathFromWide(e));
  fs::create_directories(ql::common::pathFromWide(e));
  codec.re_add_file_to_qldata(destination, source, files, e);
}

// ---- Big-coordinate conversion --------------------------------------------

bool Qldata_sub_trans_wrapper::has_been_transed(const std::wstring& status_yaml) {
  // False covers more than "not converted": a directory, a file that does not open, text that is
  // no YAML and a malformed marker all give it. A caller about to convert must tell these cases
  // apart itself, as rtk_pathalign_big_coord_wrapper does.
  std::error_code ec;
  if (fs::is_directory(ql::common::pathFromWide(status_yaml), ec)) return false;
  YAML::Node doc;
  if (!loadStatusFile(status_yaml, "has_been_transed", doc)) return false;
  const PostProcFlag marker = bigCoordMarker(doc);
  if (marker == PostProcFlag::Malformed) reportMalformedStatus("has_been_transed", kNoMarkerForm);
  return marker == PostProcFlag::Set;
}

// Same answer as for a file, taken from a document already in memory; a malformed marker is logged
// and counts as false.
bool Qldata_sub_trans_wrapper::has_been_transed(const Slam_status_yaml_qldata_pack& status) {
  const PostProcFlag marker = bigCoordMarker(status.node);
  if (marker == PostProcFlag::Malformed) reportMalformedStatus("has_been_transed", kNoMarkerForm);
  return marker == PostProcFlag::Set;
}

// Counts rows whose eighth field is a fixed solution and stops reading as soon as there are
// enough. Shorter rows are passed over, and a path that is missing, a directory or unreadable
// gives false.
bool Qldata_sub_trans_wrapper::rkt_data_locked_num_valid(std::filesystem::path rtk_txt) {
  if (!pathExistsOrThrow(rtk_txt)) return false;
  std::error_code ec;
  if (fs::is_directory(rtk_txt, ec)) return false;
  std::ifstream in(rtk_txt);
  if (!in.good()) return false;
  // A total, not a run: the rows may be scattered over the file. 49 of them give false, and the
  // 50th ends the search.
  constexpr int kFixedSolution = 50;
  int count = 0;
  std::string line;
  while (std::getline(in, line)) {
    // In a file with CRLF line ends the last field would otherwise read "4\r" and fail the exact
    // comparison when the status is the last column.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto fields = splitFields(line, ' ');
    // Solution status 4 is a fixed RTK solution; only the exact text counts.
    if (fields.size() >= 8 && fields[7] == "4" && ++count >= kFixedSolution) return true;
  }
  return false;
}

// Has three outcomes. A malformed marker leaves the destination alone; a marked or null status
// yields a copy of the source with the alignment added but its coordinates unconverted; otherwise
// the parts are converted, and the status, if there is one, is marked.
void Qldata_sub_trans_wrapper::rtk_pathalign_big_coord_wrapper(Qldata_pack& destination, const Qldata_pack& source,
                                                               const Tra_match_mat_qldata_pack& alignment) {
  // A status that cannot say whether the source was converted, or cannot
  // take the marker, converts nothing: the destination is left as it was.
  if (auto* status = subPack<Slam_status_yaml_qldata_pack>(source, QLDATA_SLAM_STATUS_YAML)) {
    // This test has to come before the assignment below, which discards what the destination held.
    if (bigCoordMarker(status->node) == PostProcFlag::Malformed) {
      reportMalformedStatus("rtk_pathalign_big_coord_wrapper", kNoMarkerForm);
      return;
    }
  }
  destination = source;
  // The pack stores its own copy, so the caller keeps ownership of the alignment. It must not be a
  // sub-pack held by the destination: this step and the assignment above delete those, and the
  // alignment is still read further down.
  destination.readd_sub_data_by_copy(&alignment);
  if (auto* status = subPack<Slam_status_yaml_qldata_pack>(destination, QLDATA_SLAM_STATUS_YAML)) {
    // The coordinates copied from the source are already big ones; applying the alignment again
    // would shift them a second time.
    if (bigCoordMarker(status->node) == PostProcFlag::Set) return;
    if (status->node.IsNull()) return;
    setPostProcFlag(status->node, kBigCoordFlag);
  }
  auto* db = subPack<Basetime_qldata_pack>(destination, QLDATA_BASETIME);
  auto* sb = subPack<Basetime_qldata_pack>(source, QLDATA_BASETIME);
  // Each conversion reads the source's part and fills the destination's, with the alignment as the
  // only other input.
  if (db && sb) trans_basetime_pack(*db, *sb, alignment);
  auto* dt = subPack<Trajectory_info_qldata_pack>(destination, QLDATA_TRAJECTORY_INFO);
  auto* st = subPack<Trajectory_info_qldata_pack>(source, QLDATA_TRAJECTORY_INFO);
  if (dt && st) trans_trajectory_info_pack(*dt, *st, alignment);
  auto* dl = subPack<Trajectory_las_qldata_pack>(destination, QLDATA_TRAJECTORY_LAS);
  auto* sl = subPack<Trajectory_las_qldata_pack>(source, QLDATA_TRAJECTORY_LAS);
  if (dl && sl) trans_tra_las(*dl, *sl, alignment);
  auto* dc = subPack<Alg_out_mark_points_qldata_pack>(destination, QLDATA_ALG_OUT_MARK_POINTS);
  auto* sc = subPack<Alg_out_mark_points_qldata_pack>(source, QLDATA_ALG_OUT_MARK_POINTS);
  if (dc && sc) {
    *dc = *sc;
    convert_alg_out_control_point_coord(dc->dq_control_point_data, alignment.return_af_3d());
  }
}

void Qldata_sub_trans_wrapper::rtk_pathalign_big_coord_wrapper(const std::wstring& destination,
                                                               const std::wstring& source,
                                                               const std::wstring& alignment,
                                                               const std::wstring& work_folder) {
  // The work folder must exist, as is_empty throws for a missing path, and it must be empty, or
  // the call returns without doing anything. That keeps old part files from being mistaken for
  // extracted ones.
  if (!fs::is_empty(ql::common::pathFromWide(work_folder))) return;
  if (!file_exist(alignment)) return;
  // An alignment file that does not hold a whole alignment converts nothing:
  // a container marked as converted with unconverted parts could never be
  // repaired by a second run. Once read whole here, the readers below cannot
  // fail on it.
  Eigen::Affine3d T;
  if (!readWholeAlignment(*this, alignment, T)) return;
  // File names are appended directly, so the folder has to end with a separator: "tmp/" gives
  // "tmp/src_basetime.txt", but "tmp" gives "tmpsrc_basetime.txt" beside it.
  const std::wstring& w = work_folder;
  const std::wstring src_base = w + L"src_basetime.txt", dst_base = w + L"dst_basetime.txt";
  const std::wstring src_info = w + L"src_trajectory_info.txt", dst_info = w + L"dst_trajectory_info.txt";
  const std::wstring src_las = w + L"src_tra.las", dst_las = w + L"dst_tra.las";
  const std::wstring src_status = w + L"src_slam_status.yaml", dst_status = w + L"dst_slam_status.yaml";
  const std::wstring src_cp = w + L"src_alg_out_mark_point_coord.txt", dst_cp = w + L"dst_alg_out_mark_point_coord.txt";
  const std::wstring src_cam = w + L"src_cam.ini", dst_cam = w + L"dst_cam.ini";
  Qldata_codec codec;
  codec.get_single_file_from_qldata(QLDATA_BASETIME, src_base, source);
  codec.get_single_file_from_qldata(QLDATA_TRAJECTORY_INFO, src_info, source);
  codec.get_single_file_from_qldata(QLDATA_TRAJECTORY_LAS, src_las, source);
  codec.get_single_file_from_qldata(QLDATA_SLAM_STATUS_YAML, src_status, source);
  codec.get_single_file_from_qldata(QLDATA_ALG_OUT_MARK_POINTS, src_cp, source);
  codec.get_single_file_from_qldata(QLDATA_CAM_INI, src_cam, source);

  // The status is settled before any part is converted, so each return in this block leaves the
  // destination unwritten. That differs from the pack form, which hands back a copy when the
  // marker is already set. A container without a status part goes straight on to the conversion.
  if (file_exist(src_status)) {
    YAML::Node doc;
    if (!loadStatusFile(src_status, "rtk_pathalign_big_coord_wrapper", doc)) return;
    const PostProcFlag marker = bigCoordMarker(doc);
    if (marker == PostProcFlag::Malformed) {
      reportMalformedStatus("rtk_pathalign_big_coord_wrapper", kNoMarkerForm);
      return;
    }
    if (marker == PostProcFlag::Set) return;
    // An empty status document is not given a marker, so the conversion is refused rather than
    // done without a trace.
    if (doc.IsNull()) return;
    setPostProcFlag(doc, kBigCoordFlag);
    // If the marked status cannot be written, the call stops here; going on would produce
    // converted parts beside a status that does not say so, and a later run would convert them
    // again.
    if (!writePartFile(dst_status, lfToCrLf(emitYaml(doc)))) return;
  }
  // The basetime part is required: without it no container is written, even if other parts could
  // be converted.
  if (!file_exist(src_base)) return;
  trans_basetime_file(dst_base, src_base, alignment);
  if (file_exist(src_info)) trans_trajectory_info_file(dst_info, src_info, alignment);
  if (file_exist(src_las)) trans_tra_las(dst_las, src_las, alignment);
  // Uses the T read at the top, whereas the three calls above take the alignment file's path.
  if (pathExistsOrThrow(ql::common::pathFromWide(src_cp))) trans_alg_out_control_point_file(dst_cp, T, src_cp);
  if (file_exist(src_cam)) {
    Cam_ini_qldata_pack cam;
    cam.load_data(src_cam);
    if (!cam.dq_cam_ini_frame_data.empty()) {
      // Cameras carry orientations as well as positions, so they need the rotation separately from
      // T.
      Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
      get_rtk_trans_result_matrix_r(R, alignment);
      convert_cam_ini_content(cam.dq_cam_ini_frame_data, T, R);
      cam.write_to_file(dst_cam);
    }
  }

  std::map<std::uint64_t, std::wstring> files;
  if (file_exist(dst_base)) files[QLDATA_BASETIME] = dst_base;
  if (file_exist(dst_info)) files[QLDATA_TRAJECTORY_INFO] = dst_info;
  // Added unconditionally, so the new container carries the alignment it was converted with. The
  // caller's own file is passed on, not a copy, and must stay in place until the codec is done.
  files[QLDATA_TRA_MATCH_MAT] = alignment;
  const std::pair<std::uint64_t, const std::wstring*> outputs[] = {{QLDATA_SLAM_STATUS_YAML, &dst_status},
                                                                   {QLDATA_TRAJECTORY_LAS, &dst_las},
                                                                   {QLDATA_ALG_OUT_MARK_POINTS, &dst_cp},
                                                                   {QLDATA_CAM_INI, &dst_cam}};
  for (const auto& [type, path] : outputs)
    if (pathExistsOrThrow(ql::common::pathFromWide(*path))) files[type] = *path;
  const std::wstring second = w + L"decode_empty_path/";
  if (pathExistsOrThrow(ql::common::pathFromWide(second))) fs::remove_all(ql::common::pathFromWide(second));
  fs::create_directories(ql::common::pathFromWide(second));
  codec.re_add_file_to_qldata(destination, source, files, second);
  // Only the codec's folder is removed. The extracted and converted part files stay in the work
  // folder, so it has to be emptied before it can serve another call, which would otherwise return
  // at the first check.
  fs::remove_all(ql::common::pathFromWide(second));
}
