#pragma once
// Type 12 of the container: the trajectory as a LAS point file ("tra.las"),
// one point per trajectory sample. Points are held relative to the file's
// offsets, with the scale factors and the absolute coordinate bounds; the
// part is written back as LAS 1.2 of point data format 3.
#include <deque>
#include <string>

#include "qldata_codec/Base_qldata_sub_pack.h"
#include "qldata_codec/Point_qldata_cell.h"
#include "qldata_codec_export.h"

class QLDATA_CODEC_EXPORT Trajectory_las_qldata_pack : public Base_qldata_sub_pack {
 public:
  // Type 12 and the name "tra.las"; offsets 0, scale factors 0.0001 and the
  // bounds of an empty queue.
  Trajectory_las_qldata_pack();
  Trajectory_las_qldata_pack(const Trajectory_las_qldata_pack& other);
  Trajectory_las_qldata_pack& operator=(const Trajectory_las_qldata_pack& other);
  ~Trajectory_las_qldata_pack() override;

  // Appends the points of a LAS file (offset-relative), takes its offsets and
  // scale factors and recomputes the bounds. A path that does not exist
  // changes nothing; failures are printed and keep the points read so far.
  void load_data(const std::wstring& path) override;
  // Writes the points as LAS 1.2, point format 3, with the held offsets,
  // scales and bounds; coordinates and colours are truncated toward zero (a
  // coordinate within rounding noise of the grid is taken as on it, so that
  // a file read and written again keeps its integers).
  // The file appears only when it was written whole.
  void write_to_file(const std::wstring& path) const override;
  // Reads this part's block of the data-stream form (nothing below version 53).
  void fromFile_MeOnly(QFile& file, short version) override;
  // Writes this part's block of the data-stream form.
  void toFile_MeOnly(QFile& file) override;

  // Recomputes min_x..max_z as absolute coordinates (offset + value) over the
  // points; NaN never becomes a bound, and with no points the minima are the
  // largest finite double and the maxima its negative.
  void flush_min_max();

  std::deque<Point_qldata_cell> dq_point_cell;
  double offset_x;
  double offset_y;
  double offset_z;
  double scale_x;
  double scale_y;
  double scale_z;
  double min_x;
  double min_y;
  double min_z;
  double max_x;
  double max_y;
  double max_z;
};
