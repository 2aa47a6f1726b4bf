// Container merge, height conversion by a polynomial and GPS-time filters.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <yaml-cpp/yaml.h>

#include "Part_file_text.h"
#include "Status_post_proc.h"
#include "Trans_wrapper_internal.h"
#include "Yaml_text.h"
#include "common/Utf8Path.h"
#include "las/liblas/Reader.h"
#include "las/liblas/ReaderFactory.h"
#include "las/liblas/Writer.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"

namespace fs = std::filesystem;
using namespace ql::qldata_codec;

namespace {

fs::path toPath(const std::wstring& wide) { return ql::common::pathFromWide(wide); }

// Looks up one sub-pack and casts it to its concrete type. The result is null when the lookup
// gives null or the object is of another type, so callers test it before use. The pack is taken
// const but the pointer is not, which is how the merge and the filters below edit a pack in place
// through it.
template <class T>
T* subPack(const Qldata_pack& pack, QLDATA_SUB_FILE_TYPE type) {
  return dynamic_cast<T*>(pack.get_sub_data_ptr_by_type(type));
}

// The height surface; counts other than 1, 3, 6 and 10 give no surface.
// Terms are accumulated in a fixed order with each product formed left to
// right, so that results are reproducible to the last bit.
bool heightSurface(const std::vector<double>& c, double x, double y, double& p) {
  // The coefficients run in the order 1, x, y, xy, x², y², x²y, xy², x³, y³. With c = {1, 2, 3}, x
  // = 10 and y = 20 the result is 20 + 1 + 60 = 81.
  const std::size_t n = c.size();
  if (n == 1) {
    p = c[0];
    return true;
  }
  // An unsupported count, zero included, returns before p is written; the callers then leave the
  // height as it is.
  if (n != 3 && n != 6 && n != 10) return false;
  p = x * c[1];
  p += c[0];
  p += y * c[2];
  // The second-degree terms are shared by the 6 and 10 coefficient forms; the cubic ones below
  // come on top of them.
  if (n >= 6) {
    p += x * c[3] * y;
    p += x * c[4] * x;
    p += y * c[5] * y;
  }
  if (n == 10) {
    p += x * c[6] * x * y;
    p += x * c[7] * y * y;
    p += x * c[8] * x * x;
    p += y * c[9] * y * y;
  }
  return true;
}

// Subtracts the surface, evaluated at each row's own x and y, from its z. Only z changes, so the
// rows do not affect one another. With the single coefficient 1.5 a height of 10 becomes 8.5, and
// with an unsupported coefficient count the rows stay as they were.
template <class Cell>
void lowerHeights(std::deque<Cell>& rows, const std::vector<double>& c) {
  for (Cell& r : rows) {
    double p = 0;
    if (heightSurface(c, r.x, r.y, p)) r.z -= p;
  }
}

// Exclusive limit, in the unit of the timestamps: a difference of 0.005 matches, one of 0.015 does
// not.
constexpr double kTimeTolerance = 0.01;

// Scans the whole list for each query, so the list need not be sorted, but the cost of a filter
// grows with rows times listed times. An empty list matches nothing.
bool timeListed(double t, const std::vector<double>& times) {
  for (double v : times)
    if (std::fabs(t - v) < kTimeTolerance) return true;
  return false;
}

// Keeps the rows whose time is listed, in their old order; an empty list of times therefore
// empties the rows. The time is fetched through timeOf because the row types name that field
// differently (timestamp or gps_time).
template <class Cell, class TimeOf>
void keepListed(std::deque<Cell>& rows, const std::vector<double>& times, TimeOf timeOf) {
  std::deque<Cell> kept;
  for (Cell& r : rows)
    if (timeListed(timeOf(r), times)) kept.push_back(std::move(r));
  // The rows left behind in the old deque, some of them moved from, are released with `kept` on
  // return.
  rows.swap(kept);
}

// Copies a LAS file point by point through the LAS library; `change` gets
// each point and says whether it is written. The output appears only when it
// was written whole; failures are printed.
template <class Change>
void copyLasPoints(const std::wstring& in_path, const std::wstring& out_path, Change change) {
  // The temporary file lies beside the target, so the final rename stays within one directory and
  // does not have to cross file systems.
  const fs::path target = toPath(out_path);
  fs::path temp = target;
  temp += ".writing";
  try {
    // Declared before the reader, which reads from this stream, so that it is also destroyed after
    // it.
    std::ifstream in(toPath(in_path), std::ios::binary);
    if (!in) {
      std::printf("open las error\n");
      return;
    }
    liblas::ReaderFactory factory;
    liblas::Reader reader = factory.CreateWithStream(in);
    // The input's header serves twice: as the template for the output and as the source of the
    // offsets that `change` may need.
    const liblas::Header header = reader.GetHeader();
    {
      // The inner scope ends the writer and the output stream before the rename, since some
      // platforms refuse to rename a file that is still open.
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      if (!out) {
        std::printf("create rtkfile error.\n");
        return;
      }
      liblas::Writer writer(out, header);
      while (reader.ReadNextPoint()) {
        // A copy, so that `change` can alter the point without touching the reader's own one.
        liblas::Point point = reader.GetPoint();
        if (change(point, header)) writer.WritePoint(point);
      }
      // The writer must finish with the stream while it is still open. The stream's failure state
      // is sticky, so the single check after close also catches a write that failed earlier in the
      // loop.
      writer.Close();
      out.close();
      if (out.fail()) throw std::runtime_error("cannot write " + ql::common::wideToUtf8(out_path));
    }
    // The throwing form of rename is used on purpose: a failure lands in the handler below, which
    // removes the temporary file. Until this line succeeds, an older target stays untouched.
    fs::rename(temp, target);
  } catch (const std::exception& e) {
    std::printf("> %s\r\n", e.what());
    std::error_code ec;
    fs::remove(temp, ec);
  }
}

const char* const kMergedFlag = "merged_cloud";

void reportUnmarkableStatus(const std::string& reason) {
  std::printf("> cloud_merge_wrapper: status document cannot take the merge mark: %s\r\n", reason.c_str());
}

}  // namespace

// ---- Merge ----------------------------------------------------------------

void Qldata_sub_trans_wrapper::cloud_merge_wrapper(Qldata_pack& result, const Qldata_pack& a, const Qldata_pack& b) {
  // Both containers need a basetime part, because the time shift comes from A's and the rows of
  // B's are appended. Without either the result is not touched.
  const auto* ab = subPack<Basetime_qldata_pack>(a, QLDATA_BASETIME);
  const auto* bb = subPack<Basetime_qldata_pack>(b, QLDATA_BASETIME);
  if (!ab || !bb) return;
  // A's status must take the merge mark; when it cannot, nothing is merged
  // and the result is left as it was.
  if (const auto* as = subPack<Slam_status_yaml_qldata_pack>(a, QLDATA_SLAM_STATUS_YAML)) {
    if (!postProcWritable(as->node)) {
      reportUnmarkableStatus("no map");
      return;
    }
  }
  // From here on the result is a copy of A. The two early returns below leave it like that, with
  // nothing of B appended and no merge mark set.
  result = a;
  if (ab->dq_basetime_data.empty()) return;
  // The last timestamp of A is the shift for all of B's times, so that B continues where A ends.
  // If A ends at 120.5, a row of B at 3.0 is stored at 123.5.
  const double delta = ab->dq_basetime_data.back().timestamp;
  if (delta < 0) return;

  auto* pl = subPack<Trajectory_las_qldata_pack>(result, QLDATA_TRAJECTORY_LAS);
  const auto* bl = subPack<Trajectory_las_qldata_pack>(b, QLDATA_TRAJECTORY_LAS);
  // The points are joined only when both sides have them; otherwise A's part stays as copied. B's
  // coordinates are appended as stored and are from then on read against A's offsets, so both
  // packs have to share their offsets.
  if (pl && bl) {
    for (Point_qldata_cell p : bl->dq_point_cell) {
      p.gps_time += delta;
      pl->dq_point_cell.push_back(p);
    }
    // The bounds must be renewed after the append, since B's points can lie outside A's.
    pl->flush_min_max();
  }
  // Used without a null test because A was found to have this part above and the result was copied
  // from A.
  auto* pb = subPack<Basetime_qldata_pack>(result, QLDATA_BASETIME);
  for (Basetime_file_cell r : bb->dq_basetime_data) {
    r.timestamp += delta;
    pb->dq_basetime_data.push_back(r);
  }
  auto* pt = subPack<Trajectory_info_qldata_pack>(result, QLDATA_TRAJECTORY_INFO);
  const auto* bt = subPack<Trajectory_info_qldata_pack>(b, QLDATA_TRAJECTORY_INFO);
  // Rows are added only when both sides have some, so an empty list in A is not filled from B
  // alone.
  if (pt && bt && !pt->dq_trajectory_info_data.empty() && !bt->dq_trajectory_info_data.empty()) {
    for (Trajectory_info_file_cell r : bt->dq_trajectory_info_data) {
      r.timestamp += delta;
      pt->dq_trajectory_info_data.push_back(r);
    }
  }
  // The mark goes into the status copied from A. When there is none, a new status part carrying
  // the mark is made and added.
  if (auto* ps = subPack<Slam_status_yaml_qldata_pack>(result, QLDATA_SLAM_STATUS_YAML)) {
    setPostProcFlag(ps->node, kMergedFlag);
  } else {
    Slam_status_yaml_qldata_pack status;
    setPostProcFlag(status.node, kMergedFlag);
    result.readd_sub_data_by_copy(&status);
  }
}

// Does the same merge on container files: the parts are extracted into subfolders of the work
// folder, merged there as single files and then put into a container based on A. Each early return
// ends the run before the result is written.
void Qldata_sub_trans_wrapper::cloud_merge_wrapper(const std::wstring& result, const std::wstring& a,
                                                   const std::wstring& b, const std::wstring& work_folder) {
  if (!fs::exists(toPath(work_folder))) return;
  // The folder must be empty because the steps below judge an extraction by whether its file
  // exists. A leftover file from an earlier run would be taken for a part of the present input.
  if (!fs::is_empty(toPath(work_folder))) return;
  Qldata_codec codec;
  const std::wstring fa = work_folder + L"/temp_path_a/", fb = work_folder + L"/temp_path_b/";
  const std::wstring fm = work_folder + L"/temp_path_merge/", fd = work_folder + L"/temp_path_decode/";
  for (const auto* f : {&fa, &fb, &fm, &fd}) fs::create_directories(toPath(*f));

  codec.get_single_file_from_qldata(QLDATA_BASETIME, fa + L"basetime.txt", a);
  if (!fs::exists(toPath(fa + L"basetime.txt"))) return;
  std::uint64_t base_a = 0;
  std::deque<Basetime_file_cell> rows_a;
  get_basetime_file_content(base_a, rows_a, fa + L"basetime.txt");
  if (rows_a.empty()) return;
  // The same shift as in the merge of packs: the last timestamp of A, with a negative one ending
  // the run.
  const double delta = rows_a.back().timestamp;
  if (delta < 0) return;

  codec.get_single_file_from_qldata(QLDATA_TRAJECTORY_LAS, fa + L"tra.las", a);
  codec.get_single_file_from_qldata(QLDATA_TRAJECTORY_LAS, fb + L"tra.las", b);
  if (fs::exists(toPath(fa + L"tra.las")) && fs::exists(toPath(fb + L"tra.las")))
    merge_tra_las_files(fm + L"tra.las", fa + L"tra.las", fb + L"tra.las", delta);

  codec.get_single_file_from_qldata(QLDATA_BASETIME, fb + L"basetime.txt", b);
  if (!fs::exists(toPath(fa + L"basetime.txt")) || !fs::exists(toPath(fb + L"basetime.txt"))) return;
  {
    std::uint64_t base_b = 0;
    std::deque<Basetime_file_cell> rows_b;
    get_basetime_file_content(base_b, rows_b, fb + L"basetime.txt");
    for (Basetime_file_cell r : rows_b) {
      r.timestamp += delta;
      rows_a.push_back(r);
    }
    // The merged file keeps A's base time; B's rows are fitted to it by the shift alone.
    write_basetime_file(fm + L"basetime.txt", base_a, rows_a);
  }

  codec.get_single_file_from_qldata(QLDATA_TRAJECTORY_INFO, fa + L"trajectory_info.txt", a);
  codec.get_single_file_from_qldata(QLDATA_TRAJECTORY_INFO, fb + L"trajectory_info.txt", b);
  if (fs::exists(toPath(fa + L"trajectory_info.txt")) && fs::exists(toPath(fb + L"trajectory_info.txt"))) {
    std::uint64_t ta = 0, tb = 0;
    std::deque<Trajectory_info_file_cell> ia, ib;
    get_trajectory_info_content(ta, ia, fa + L"trajectory_info.txt");
    get_trajectory_info_content(tb, ib, fb + L"trajectory_info.txt");
    for (Trajectory_info_file_cell r : ib) {
      r.timestamp += delta;
      ia.push_back(r);
    }
    // As with the basetime rows, the base time written is the one read from A.
    write_trajectory_info_file(fm + L"trajectory_info.txt", ta, ia);
  }

  // This name is used only inside the work folder. The file is marked in place and later added
  // from here, not from the merge folder.
  const std::wstring status = fa + L"slam_statys.yaml";
  codec.get_single_file_from_qldata(QLDATA_SLAM_STATUS_YAML, status, a);
  // Here a container A without a status part gives no result, whereas the merge of packs creates
  // the part.
  if (!fs::exists(toPath(status))) return;
  {
    std::string text;
    if (!readPartFile(status, text)) return;
    YAML::Node doc;
    try {
      // Text that does not parse throws; it is caught here so that the run ends with a message
      // instead of an exception reaching the caller.
      doc = YAML::Load(text);
    } catch (const YAML::Exception& e) {
      reportUnmarkableStatus(e.what());
      return;
    }
    if (!setPostProcFlag(doc, kMergedFlag)) {
      reportUnmarkableStatus("no map");
      return;
    }
    // The marked document is written back with CR LF line ends and must be on disk before the list
    // of outputs is gathered below.
    if (!writePartFile(status, lfToCrLf(emitYaml(doc)))) return;
  }

  std::map<std::uint64_t, std::wstring> files;
  const std::pair<std::uint64_t, std::wstring> outputs[] = {{QLDATA_TRAJECTORY_LAS, fm + L"tra.las"},
                                                            {QLDATA_BASETIME, fm + L"basetime.txt"},
                                                            {QLDATA_TRAJECTORY_INFO, fm + L"trajectory_info.txt"},
                                                            {QLDATA_SLAM_STATUS_YAML, status}};
  // A part that was not merged, for example because B lacks it, has no file in the merge folder
  // and is left out of the map.
  for (const auto& [type, path] : outputs)
    if (file_exist(path)) files[type] = path;
  codec.re_add_file_to_qldata(result, a, files, fd);
}

// ---- Height conversion ----------------------------------------------------

void Qldata_sub_trans_wrapper::convert_Z_basetime(const std::wstring& in, const std::wstring& out,
                                                  std::vector<double> coefficients) {
  if (!file_exist(in)) return;
  std::uint64_t base_time = 0;
  std::deque<Basetime_file_cell> rows;
  get_basetime_file_content(base_time, rows, in);
  // The surface is evaluated at x and y as the rows hold them, and the base time passes through
  // unchanged.
  lowerHeights(rows, coefficients);
  write_basetime_file(out, base_time, rows);
}

void Qldata_sub_trans_wrapper::convert_Z_trainfo(const std::wstring& in, const std::wstring& out,
                                                 std::vector<double> coefficients) {
  if (!file_exist(in)) return;
  std::uint64_t base_time = 0;
  std::deque<Trajectory_info_file_cell> rows;
  get_trajectory_info_content(base_time, rows, in);
  lowerHeights(rows, coefficients);
  write_trajectory_info_file(out, base_time, rows);
}

void Qldata_sub_trans_wrapper::convert_Z_tralas(const std::wstring& in, const std::wstring& out,
                                                std::vector<double> coefficients) {
  // A missing input makes no output (the LAS library would fail on it).
  if (!file_exist(in)) return;
  // The library gives absolute coordinates, while the surface is defined on those relative to the
  // offsets, as in the pack version below. With an offset of 500000 a point at X = 500010 is
  // evaluated at x = 10. The height itself can stay absolute, since subtracting p lowers both
  // forms equally.
  copyLasPoints(in, out, [&](liblas::Point& point, const liblas::Header& header) {
    double p = 0;
    if (heightSurface(coefficients, point.GetX() - header.GetOffsetX(), point.GetY() - header.GetOffsetY(), p))
      point.SetZ(point.GetZ() - p);
    // Every point is written, also when the coefficient count gives no surface and the height
    // stays unchanged.
    return true;
  });
}

void Qldata_sub_trans_wrapper::convert_Z_infodata(const std::wstring& source, const std::wstring& destination,
                                                  std::vector<double> coefficients) {
  rewrite_trajectory_parts(source, destination, {QLDATA_TRAJECTORY_LAS, QLDATA_BASETIME, QLDATA_TRAJECTORY_INFO},
                           {QLDATA_BASETIME, QLDATA_TRAJECTORY_INFO, QLDATA_TRAJECTORY_LAS},
                           [&](std::uint64_t type, const std::wstring& src, const std::wstring& dst) {
                             // Each call handles one part, so at most one of the three conditions
                             // holds; the coefficients are the same for all parts, which keeps
                             // their heights consistent.
                             if (type == QLDATA_BASETIME) convert_Z_basetime(src, dst, coefficients);
                             if (type == QLDATA_TRAJECTORY_INFO) convert_Z_trainfo(src, dst, coefficients);
                             if (type == QLDATA_TRAJECTORY_LAS) convert_Z_tralas(src, dst, coefficients);
                           });
}

void Qldata_sub_trans_wrapper::convert_Z_infodata_wrapper(Qldata_pack& pack, std::vector<double> coefficients) {
  auto* base = subPack<Basetime_qldata_pack>(pack, QLDATA_BASETIME);
  // The basetime rows decide for the whole pack: when they are missing or empty, the other two
  // parts are not converted either.
  if (!base || base->dq_basetime_data.empty()) return;
  lowerHeights(base->dq_basetime_data, coefficients);
  if (auto* info = subPack<Trajectory_info_qldata_pack>(pack, QLDATA_TRAJECTORY_INFO))
    lowerHeights(info->dq_trajectory_info_data, coefficients);
  if (auto* las = subPack<Trajectory_las_qldata_pack>(pack, QLDATA_TRAJECTORY_LAS)) {
    // Stored coordinates are already relative to the offsets.
    lowerHeights(las->dq_point_cell, coefficients);
    // The lowered heights make the old z bounds stale.
    las->flush_min_max();
  }
}

// ---- GPS-time filters -----------------------------------------------------

void Qldata_sub_trans_wrapper::filter_basetime_by_gpstime(const std::wstring& in, const std::wstring& out,
                                                          std::vector<double> times) {
  if (!file_exist(in)) return;
  std::uint64_t base_time = 0;
  std::deque<Basetime_file_cell> rows;
  get_basetime_file_content(base_time, rows, in);
  keepListed(rows, times, [](const Basetime_file_cell& r) { return r.timestamp; });
  // The file is written even when no row matched, then with the base time and no rows.
  write_basetime_file(out, base_time, rows);
}

void Qldata_sub_trans_wrapper::filter_trainfo_by_gpstime(const std::wstring& in, const std::wstring& out,
                                                         std::vector<double> times) {
  if (!file_exist(in)) return;
  std::uint64_t base_time = 0;
  std::deque<Trajectory_info_file_cell> rows;
  get_trajectory_info_content(base_time, rows, in);
  keepListed(rows, times, [](const Trajectory_info_file_cell& r) { return r.timestamp; });
  write_trajectory_info_file(out, base_time, rows);
}

void Qldata_sub_trans_wrapper::filter_tralas_by_gpstime(const std::wstring& in, const std::wstring& out,
                                                        std::vector<double> times) {
  if (!file_exist(in)) return;
  // The writer brings the header's point count and bounds in line with the
  // points written.
  copyLasPoints(in, out, [&](liblas::Point& point, const liblas::Header&) {
    // Points are passed on unaltered; the return value alone decides whether a point is written.
    return timeListed(point.GetTime(), times);
  });
}

void Qldata_sub_trans_wrapper::filter_trajectory_by_gpstime(const std::wstring& source,
                                                            const std::wstring& destination,
                                                            std::vector<double> times) {
  rewrite_trajectory_parts(source, destination, {QLDATA_TRAJECTORY_INFO, QLDATA_BASETIME, QLDATA_TRAJECTORY_LAS},
                           {QLDATA_TRAJECTORY_INFO, QLDATA_BASETIME, QLDATA_TRAJECTORY_LAS},
                           [&](std::uint64_t type, const std::wstring& src, const std::wstring& dst) {
                             // The same list of times is applied to every part, each against its
                             // own time field, so the parts keep matching moments.
                             if (type == QLDATA_BASETIME) filter_basetime_by_gpstime(src, dst, times);
                             if (type == QLDATA_TRAJECTORY_INFO) filter_trainfo_by_gpstime(src, dst, times);
                             if (type == QLDATA_TRAJECTORY_LAS) filter_tralas_by_gpstime(src, dst, times);
                           });
}

void Qldata_sub_trans_wrapper::filter_trajectory_by_gpstime_wrapper(Qldata_pack& pack, std::vector<double> times) {
  auto* base = subPack<Basetime_qldata_pack>(pack, QLDATA_BASETIME);
  // As in the height conversion, missing or empty basetime rows leave the whole pack unfiltered.
  if (!base || base->dq_basetime_data.empty()) return;
  keepListed(base->dq_basetime_data, times, [](const Basetime_file_cell& r) { return r.timestamp; });
  if (auto* info = subPack<Trajectory_info_qldata_pack>(pack, QLDATA_TRAJECTORY_INFO))
    keepListed(info->dq_trajectory_info_data, times, [](const Trajectory_info_file_cell& r) { return r.timestamp; });
  if (auto* las = subPack<Trajectory_las_qldata_pack>(pack, QLDATA_TRAJECTORY_LAS)) {
    keepListed(las->dq_point_cell, times, [](const Point_qldata_cell& p) { return p.gps_time; });
    // Dropped points may have been the ones that set the bounds, so these are taken anew from what
    // is left.
    las->flush_min_max();
  }
}
