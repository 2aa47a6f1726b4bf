// The map pass of map saving: the cells are consumed from the front, filtered
// (when the run asks for it) and coloured into the saved map. Long runs are
// filtered in windows of three cells whose filter band covers the middle
// cell, so every point is filtered among its neighbours across the cell
// borders and output by exactly one window. Coloured output goes to the temp
// folder whenever memory runs short.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "map/colorize_for_las.h"
#include "run/MappingProcess.h"
#include "util/file_utils.h"
#include "wembo_refine/cloud_file.h"
#include "wembo_refine/qlCloud_filter.h"

namespace {

using CellCloud = pcl::PointCloud<PointXYZIK>;

// However much memory the machine has, the coloured map held in memory stays
// within this budget; the map LAS writer streams the spilled chunks.
constexpr std::uint64_t kColouredBudgetBytes = 256ull << 20;
constexpr std::size_t kWindowFrames = 2000;           // longer runs are filtered window by window
constexpr std::size_t kIntensityFilterPoints = 1000;  // smaller windows skip the intensity filter

CellCloud::Ptr new_cloud() { return CellCloud::Ptr(new CellCloud); }

// Appends the points of from to to. The filtered passes leave out points of
// intensity -1, which the front end gives to points that must not be smoothed
// into the map.
void append_points(CellCloud& to, const CellCloud& from, bool drop_unset_intensity) {
  if (!drop_unset_intensity) {
    to.points.insert(to.points.end(), from.points.begin(), from.points.end());
  } else {
    for (const PointXYZIK& p : from.points)
      if (p.intensity != -1.0f) to.points.push_back(p);
  }
  to.width = static_cast<std::uint32_t>(to.points.size());
  to.height = 1;
}

void append_cell(CellCloud& to, const MapCloudCell& cell, bool drop_unset_intensity) {
  append_points(to, *cell.left, drop_unset_intensity);
  append_points(to, *cell.main, drop_unset_intensity);
  append_points(to, *cell.right, drop_unset_intensity);
}

// Hands a cell part's points to piece in the order they were sorted in: each
// spilled file (the part's earlier points, in spill order), then what stayed
// in memory when it holds any. Each file is queued for deletion; one that
// cannot be read adds nothing. With read_files false only the memory is
// handed over.
template <typename Piece>
void for_each_part_piece(MappingProcess& run, std::vector<std::string>& files, const CellCloud::Ptr& cloud,
                         bool read_files, const Piece& piece) {
  if (read_files) {
    for (const std::string& name : files) {
      CellCloud::Ptr spilled = new_cloud();
      if (read_cloud_file(run.project_temp_path + name, *spilled))
        piece(spilled);
      else
        spdlog::error("could not read the cell file {} back; its points are missing from the map", name);
      run.queue_map_file_delete(name);
    }
    files.clear();
  }
  if (cloud && !cloud->empty()) piece(cloud);
}

// Reads the cell's spill files back into its clouds (once), each part's
// points in the order they were sorted in, so the map does not depend on
// whether memory ran short.
void read_back_cell(MappingProcess& run, MapCloudCell& cell) {
  if (cell.loaded) return;
  const struct {
    MapCloudCell::CloudPtr& cloud;
    std::vector<std::string>& files;
  } parts[] = {{cell.main, cell.main_files}, {cell.left, cell.left_files}, {cell.right, cell.right_files}};
  for (const auto& part : parts) {
    if (part.files.empty()) continue;
    CellCloud::Ptr ordered = new_cloud();
    for_each_part_piece(run, part.files, part.cloud, true,
                        [&](const CellCloud::Ptr& piece) { append_points(*ordered, *piece, false); });
    part.cloud = ordered;
  }
  cell.loaded = true;
}

// Hands the points of the cell to piece part by part (left strip, middle,
// right strip) as for_each_part_piece does. The cell's clouds end empty.
template <typename Piece>
void for_each_cell_piece(MappingProcess& run, MapCloudCell& cell, const Piece& piece) {
  const struct {
    MapCloudCell::CloudPtr& cloud;
    std::vector<std::string>& files;
  } parts[] = {{cell.left, cell.left_files}, {cell.main, cell.main_files}, {cell.right, cell.right_files}};
  for (const auto& part : parts) {
    for_each_part_piece(run, part.files, part.cloud, !cell.loaded, piece);
    part.cloud = new_cloud();
  }
  cell.loaded = true;
}

// Writes the coloured map to the temp folder while memory is short or the
// coloured points exceed their budget, so that the next cells find room; the
// map LAS writer reads the files back.
void spill_colored_map(const MappingProcess& run, MappingProcess::SavedMap& out) {
  if (out.full_map->empty()) return;
  const bool over_budget = out.full_map->size() * sizeof(PointXYZRGBTime) > kColouredBudgetBytes;
  if (!over_budget && get_available_memory() >= kSpillMemoryBytes) return;
  const std::string path = run.project_temp_path + std::to_string(out.spill.size()) + "_colored.pcd";
  if (!write_cloud_file(path, *out.full_map, kCloudFileTag)) {
    spdlog::error("could not spill {} coloured points to {}; they stay in memory", out.full_map->size(), path);
    return;
  }
  out.spill.push_back({path, out.full_map->size()});
  out.full_map.reset(new pcl::PointCloud<PointXYZRGBTime>);
  release_free_heap();
}

}  // namespace

void MappingProcess::run_map_pass(std::vector<MapCloudCell>& cells, const MapCellInfo& info, bool along_x,
                                  const MapHeightRange& heights, std::size_t frame_count, SavedMap& out) {
  const float z_max = static_cast<float>(heights.z_max);
  const float z_min = static_cast<float>(heights.z_min);
  const auto colour = [&](const CellCloud::Ptr& cloud) {
    colorize_cell_for_las(cloud, out.full_map, excluded_time_tags, z_max, z_min, out.max_corner, out.min_corner);
    spill_colored_map(*this, out);
  };
  const std::size_t n0 = cells.size();

  if (!params.setFilterFlag) {
    while (!cells.empty()) {
      progress_percent = static_cast<std::int32_t>((n0 - cells.size()) * 58 / n0 + 37);
      if (params.flag_do_ripples_up_sample) {
        // The up-sampling looks at the whole cell at once.
        read_back_cell(*this, cells.front());
        CellCloud::Ptr cloud = new_cloud();
        append_cell(*cloud, cells.front(), false);
        cells.erase(cells.begin());
        spdlog::info("unfilter globalMapCloudCells.size() = {}", cells.size());
        ripple_up_sample_xyzi(*cloud);
        colour(cloud);
        continue;
      }
      // Otherwise the cell is coloured piece by piece in its order (strips,
      // then each strip's spilled parts before what stayed in memory), and
      // the coloured map can spill after every piece: a cell that a long
      // recording passes again and again never has to be in memory at once.
      MapCloudCell cell = std::move(cells.front());
      cells.erase(cells.begin());
      spdlog::info("unfilter globalMapCloudCells.size() = {}", cells.size());
      ColourCarry carry;
      bool coloured = false;
      const auto colour_piece = [&](const CellCloud::Ptr& piece) {
        colorize_cell_for_las(piece, out.full_map, excluded_time_tags, z_max, z_min, out.max_corner, out.min_corner,
                              carry);
        spill_colored_map(*this, out);
        coloured = true;
      };
      for_each_cell_piece(*this, cell, colour_piece);
      if (!coloured) colour_piece(new_cloud());  // an empty cell is coloured (and logged) as one
    }
    return;
  }

  const std::size_t counted_frames = std::max<std::size_t>(trajectory_cloud ? trajectory_cloud->size() : 0, frame_count);
  key_frame_point_counts.assign(counted_frames, 0);
  spdlog::info("start--get--global_map_fiter");
  qlCloud_filter_settings settings;
  settings.neighbour_count = 70;
  settings.min_neighbour_count = 5;

  const bool windows = frame_count > kWindowFrames;
  if (!windows || n0 < 3) {
    if (windows)  // a window needs three cells; the map is small enough to filter at once
      spdlog::info("{} map cells are too few for filter windows; the map is filtered in one piece", n0);
    CellCloud::Ptr gathered = new_cloud();
    while (!cells.empty()) {
      progress_percent = static_cast<std::int32_t>((n0 - cells.size()) * 50.0 / n0 + 37.0);
      read_back_cell(*this, cells.front());
      spdlog::info("globalMapCloudCells.size() = {}", cells.size());
      spdlog::info("global_cloud_temp.size() = {}", gathered->size());
      append_cell(*gathered, cells.front(), true);
      cells.erase(cells.begin());
    }
    progress_percent = 88;
    CellCloud::Ptr filtered = new_cloud();
    qlCloud_filter(gathered, *filtered, settings, key_frame_point_counts);
    gathered.reset();
    progress_percent = 92;
    ripple_up_sample_xyzi(*filtered);
    colorize_cell_for_las(filtered, out.full_map, excluded_time_tags, z_max, z_min, out.max_corner, out.min_corner);
    progress_percent = 93;
    spill_colored_map(*this, out);
    progress_percent = 95;
    return;
  }

  // Window k: the first cell's right strip (all of it in window 0), the second
  // cell and the third cell's left strip (all of it when it is the last cell);
  // the band keeps the points of the middle cell(s) only, the strips serve as
  // neighbours. Band ends are shared by neighbouring windows: the upper end of
  // every window but the last is moved just below the shared value, so a point
  // lying exactly on it is output once, by the window above.
  settings.band_on = true;
  settings.band_along_x = along_x;
  const auto cell_edge = [&](std::size_t a) {
    return static_cast<float>(static_cast<double>(info.origin) + static_cast<double>(a) * info.size);
  };
  for (std::size_t k = 0; cells.size() >= 3; ++k) {
    progress_percent = static_cast<std::int32_t>((n0 - cells.size()) * 58 / n0 + 37);
    for (std::size_t c = 0; c < 3; ++c) read_back_cell(*this, cells[c]);
    const bool last = cells.size() == 3;
    CellCloud::Ptr window = new_cloud();
    if (k == 0)
      append_cell(*window, cells[0], true);
    else
      append_points(*window, *cells[0].right, true);
    append_cell(*window, cells[1], true);
    if (last)
      append_cell(*window, cells[2], true);
    else
      append_points(*window, *cells[2].left, true);
    settings.band_lower = cell_edge(k == 0 ? 0 : k + 1);
    settings.band_upper = last ? cell_edge(k + 3)
                               : std::nextafter(cell_edge(k + 2), -std::numeric_limits<float>::infinity());
    cells.erase(cells.begin());

    CellCloud::Ptr filtered = new_cloud();
    qlCloud_filter(window, *filtered, settings, key_frame_point_counts);
    window.reset();
    if (!params.vehicleMode && filtered->size() > kIntensityFilterPoints) {
      CellCloud::Ptr evened = new_cloud();
      qlCloud_filter_byinte(filtered, *evened, 30, 10, key_frame_point_counts);
      filtered = evened;
    }
    ripple_up_sample_xyzi(*filtered);
    colour(filtered);
  }
  cells.clear();
}
