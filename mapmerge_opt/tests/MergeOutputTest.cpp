// The output stage on a global map filled by the test: corrected LAS copies
// and containers of path runs, their names, the merge cloud files of memory
// runs, failures that write nothing, and cancel.
#include "MergeOutputTestSupport.h"
#include "MergeRunTestSupport.h"

#include "map/GlobalMapCached.h"

#include "las/LasWriter.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "ql_test/SpdlogCapture.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

using merge_test::ExpectedPoint;
using merge_test::kBaseTime;
using merge_test::ScratchDir;
using merge_test::Stages;

constexpr double kScale = 0.001;

Eigen::Isometry3d yawRollIsometry(double yaw, double roll, const Eigen::Vector3d& t) {
  Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
  p.linear() = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
                   .toRotationMatrix();
  p.translation() = t;
  return p;
}

// Names of the files in a folder, sorted.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Data sets of `points` points each, spread over `frames` frames, with an
// input LAS file (format 3, records 2 bytes longer, one variable length
// record, 1 mm scale) and a container. Points whose index is 3 modulo 7 lie
// in no frame. The optimisation moved frame f by delta(f): each output point
// is its input point moved by delta of its frame.
struct OutputScene {
  struct DataSet {
    fs::path las;
    std::vector<Eigen::Isometry3d> old_poses, new_poses;
    std::vector<Eigen::Vector3d> world;  // merged (shifted) frame, per input index
    std::unique_ptr<Qldata_pack> pack;
  };

  ScratchDir dir{"output"};
  fs::path out = dir.file("out");
  Eigen::Vector3d shift{-500000.0, -4000000.0, -10.0};
  bool shifted = true;
  std::vector<DataSet> sets;
  mapmerge_opt merge;
  std::unique_ptr<GlobalMapCached> map;

  static Eigen::Isometry3d delta(int f) {
    return yawRollIsometry(0.02 * (f + 1), -0.01 * f, Eigen::Vector3d(0.3, -0.2, 0.1) * (f + 1));
  }
  static bool inAFrame(std::uint32_t index) { return index % 7 != 3; }

  // frames[i] frames and points[i] points for data set i; las_names[i] the
  // input LAS file name, in a folder of its own.
  void build(const std::vector<int>& frames, const std::vector<int>& points,
             const std::vector<std::string>& las_names) {
    fs::create_directories(out);
    fs::create_directories(dir.file("cache"));
    map = std::make_unique<GlobalMapCached>(5000, dir.file("cache").wstring() + L"/");
    const Eigen::Vector3d las_offset = shifted ? Eigen::Vector3d(500000.0, 4000000.0, 0.0) : Eigen::Vector3d::Zero();
    const Eigen::Vector3d s = shifted ? shift : Eigen::Vector3d::Zero();
    merge.source_type = 2;
    merge.merge_method = 1;
    merge.output_path = out.wstring();
    merge.has_first_global_shift = shifted;
    for (int a = 0; a < 3; ++a) merge.global_shift[a] = s[a];
    merge.each_data.resize(frames.size());
    merge.data_num = static_cast<int>(frames.size());
    sets.resize(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      DataSet& set = sets[i];
      EachData& d = merge.each_data[i];
      const fs::path in_folder = dir.file("in" + std::to_string(i));
      const fs::path data_folder = dir.file("data" + std::to_string(i));
      fs::create_directories(in_folder);
      fs::create_directories(data_folder);
      set.las = in_folder / las_names[i];
      d.cloud_path_name = set.las.wstring();
      d.qldata_path_name = (in_folder / "in.qldata").wstring();
      d.data_path = data_folder.wstring();
      d.global_shift_flag = shifted;
      d.index = static_cast<int>(i);

      for (int f = 0; f < frames[i]; ++f) {
        set.old_poses.push_back(yawRollIsometry(0.3 * f + i, 0.05 * f, Eigen::Vector3d(5.0 * f, 2.0 * f + i, 0.3 * f)));
        set.new_poses.push_back(delta(f) * set.old_poses.back());
      }

      ql::las::LasHeader h;
      h.point_data_format = 3;
      h.point_data_record_length = 36;
      h.x_scale_factor = h.y_scale_factor = h.z_scale_factor = kScale;
      h.x_offset = las_offset.x();
      h.y_offset = las_offset.y();
      h.z_offset = las_offset.z();
      std::strcpy(h.system_identifier, "scene");
      h.vlrs.emplace_back();
      std::strcpy(h.vlrs[0].user_id, "scene_vendor");
      h.vlrs[0].record_id = 7;
      h.vlrs[0].data = {1, 2, 3, 4, 5};
      std::ofstream file(set.las, std::ios::binary);
      ql::las::LasWriter writer;
      ASSERT_TRUE(writer.open(file, h)) << writer.error();
      std::vector<MergeCloud> clouds(frames[i]);
      for (int k = 0; k < points[i]; ++k) {
        ql::las::LasPoint p;
        p.X = static_cast<std::int32_t>(1000 * k + 17 * i);
        p.Y = static_cast<std::int32_t>(-700 * k + 5000);
        p.Z = static_cast<std::int32_t>(37 * (k % 11));
        p.intensity = static_cast<std::uint16_t>(k);
        p.return_number = 1;
        p.number_of_returns = 1;
        p.classification = static_cast<std::uint8_t>(k % 5);
        p.gps_time = 100.0 + 0.01 * k;
        p.rgb[0] = static_cast<std::uint16_t>(k * 3);
        p.rgb[2] = static_cast<std::uint16_t>(65535 - k);
        p.extra_bytes = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(i)};
        ASSERT_TRUE(writer.writePoint(p));
        const Eigen::Vector3d absolute(p.X * kScale + h.x_offset, p.Y * kScale + h.y_offset, p.Z * kScale + h.z_offset);
        set.world.push_back(absolute + s);
        if (!inAFrame(k)) continue;
        const int f = k % frames[i];
        const Eigen::Vector3d local = set.old_poses[f].inverse() * set.world.back();
        pcl::PointXYZL q;
        q.x = static_cast<float>(local.x());
        q.y = static_cast<float>(local.y());
        q.z = static_cast<float>(local.z());
        q.data[3] = static_cast<float>(p.gps_time);
        q.label = static_cast<std::uint32_t>(k);
        clouds[f].points.push_back(q);
      }
      ASSERT_TRUE(writer.close()) << writer.error();

      set.pack = std::make_unique<Qldata_pack>();
      Basetime_qldata_pack basetime;
      Trajectory_info_qldata_pack info;
      for (int f = 0; f < frames[i]; ++f) {
        basetime.dq_basetime_data.push_back({});
        info.dq_trajectory_info_data.push_back({});
        map->add_pose(set.new_poses[f].matrix());
        map->add_origin_pose(set.old_poses[f].matrix());
        map->add_time(0.5 * f);
        map->add_base_time(static_cast<double>(kBaseTime + i) + 0.75);
        map->add_data_index(static_cast<int>(i));
        map->add_cloud(clouds[f]);
      }
      set.pack->readd_sub_data_by_copy(&basetime);
      set.pack->readd_sub_data_by_copy(&info);
      d.pack = set.pack.get();
    }
  }

  // The points data set i's copy must hold, with the coordinates as stored
  // when `offsets` are the copy's offsets.
  std::vector<ExpectedPoint> expected(std::size_t i) const {
    std::vector<ExpectedPoint> points;
    const Eigen::Vector3d s = shifted ? shift : Eigen::Vector3d::Zero();
    const DataSet& set = sets[i];
    for (std::uint32_t k = 0; k < set.world.size(); ++k) {
      if (!inAFrame(k) || set.old_poses.empty()) continue;
      const int f = static_cast<int>(k % set.old_poses.size());
      points.push_back({k, delta(f) * set.world[k] - s});
    }
    return points;
  }
  Eigen::Vector3d offsets() const { return shifted ? Eigen::Vector3d(-shift) : Eigen::Vector3d::Zero(); }
};

}  // namespace

// Two data sets, the second of a single frame: each gets a corrected LAS copy
// and its container with the optimised trajectory under the ".splice" names;
// the records name them; the frame clouds leave the map; progress runs from
// 85 to 99.
TEST(MergeOutput, PathRunWritesCorrectedLasCopiesAndContainers) {
  OutputScene scene;
  scene.build({4, 1}, {60, 25}, {"a.las", "b.las"});
  vkhost_testkit::RecordingProgress progress;
  scene.merge.progress_callback = &progress;
  ASSERT_EQ(Stages::output(scene.merge, scene.map.get()), 1);

  EXPECT_EQ(filesIn(scene.out), (std::vector<std::string>{"a.splice.las", "a.splice.qldata", "b.splice.las",
                                                          "b.splice.qldata"}));
  const char* names[] = {"a", "b"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const EachData& d = scene.merge.each_data[i];
    const fs::path las = scene.out / (std::string(names[i]) + ".splice.las");
    const fs::path qldata = scene.out / (std::string(names[i]) + ".splice.qldata");
    EXPECT_EQ(d.cloud_path_name, las.wstring());
    EXPECT_EQ(d.qldata_path_name, qldata.wstring());
    merge_test::expectLasCopy(scene.sets[i].las, las, scene.expected(i), scene.offsets());

    // The container reloads with the optimised, unshifted trajectory.
    ScratchDir work("reload");
    Qldata_pack reloaded;
    reloaded.reload_data_from_qldata_file(qldata.wstring(), work.path.wstring());
    const auto* info =
        dynamic_cast<const Trajectory_info_qldata_pack*>(reloaded.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->base_time, kBaseTime + i);
    const auto& poses = scene.sets[i].new_poses;
    ASSERT_EQ(info->dq_trajectory_info_data.size(), poses.size());
    for (std::size_t f = 0; f < poses.size(); ++f) {
      const Trajectory_info_file_cell& row = info->dq_trajectory_info_data[f];
      EXPECT_NEAR((Eigen::Vector3d(row.x, row.y, row.z) - (poses[f].translation() - scene.shift)).norm(), 0, 1e-6);
      EXPECT_NEAR(row.quat.angularDistance(Eigen::Quaterniond(poses[f].linear())), 0, 1e-5);
      EXPECT_EQ(row.timestamp, 0.5 * f);
    }
  }
  for (std::uint64_t j = 0; j < scene.map->get_pose_num(); ++j) EXPECT_TRUE(scene.map->get_cloud_at(j).empty());
  const std::vector<float> p = progress.percents();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.front(), 85.f);
  EXPECT_EQ(p.back(), 99.f);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
}

// Without a shift in force - none in the run, or one left from an earlier run
// on the same object - the copies hold the merged coordinates with offsets 0.
// A data set whose frames hold no point gets a copy without points.
TEST(MergeOutput, UnshiftedRunsAndEmptyClouds) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale);
    OutputScene scene;
    scene.shifted = false;
    scene.build({3, 2}, {30, 3}, {"a.las", "b.las"});
    if (stale) {
      scene.merge.has_first_global_shift = true;
      for (int a = 0; a < 3; ++a) scene.merge.global_shift[a] = scene.shift[a];
    }
    // Data set 1 keeps points 0 and 1 only out of every frame.
    for (std::uint64_t j = 3; j < 5; ++j) scene.map->set_cloud_at(j, MergeCloud());
    ASSERT_EQ(Stages::output(scene.merge, scene.map.get()), 1);
    merge_test::expectLasCopy(scene.sets[0].las, scene.out / "a.splice.las", scene.expected(0), Eigen::Vector3d::Zero());
    merge_test::expectLasCopy(scene.sets[1].las, scene.out / "b.splice.las", {}, Eigen::Vector3d::Zero());
  }
}

// Runs not chained by breakpoints never take the complete base name of a LAS
// file in the output folder; chained runs replace their own earlier outputs
// but refuse two inputs of one name before writing anything.
TEST(MergeOutput, OutputNames) {
  {
    OutputScene scene;
    scene.build({2, 2}, {10, 10}, {"a.las", "a.las"});
    scene.merge.merge_method = 0;
    std::ofstream(scene.out / "a.optimized.las") << "x";
    std::ofstream(scene.out / "a.optimized2.LAS") << "x";
    std::ofstream(scene.out / "a.optimized1.qldata") << "x";  // only LAS names count
    ASSERT_EQ(Stages::output(scene.merge, scene.map.get()), 1);
    EXPECT_EQ(filesIn(scene.out),
              (std::vector<std::string>{"a.optimized.las", "a.optimized1.las", "a.optimized1.qldata",
                                        "a.optimized2.LAS", "a.optimized3.las", "a.optimized3.qldata"}));
    EXPECT_EQ(scene.merge.each_data[0].qldata_path_name, (scene.out / "a.optimized1.qldata").wstring());
    EXPECT_EQ(scene.merge.each_data[1].cloud_path_name, (scene.out / "a.optimized3.las").wstring());
  }
  {
    OutputScene scene;
    scene.build({2}, {10}, {"a.las"});
    std::ofstream(scene.out / "a.splice.las") << "old";
    ASSERT_EQ(Stages::output(scene.merge, scene.map.get()), 1);
    merge_test::expectLasCopy(scene.sets[0].las, scene.out / "a.splice.las", scene.expected(0), scene.offsets());
  }
  {
    OutputScene scene;
    scene.build({2, 2}, {10, 10}, {"a.las", "a.las"});
    ql_test::SpdlogCapture log;
    EXPECT_EQ(Stages::output(scene.merge, scene.map.get()), -1);
    EXPECT_NE(log.text().find("each_data[0] and each_data[1] both write a.splice"), std::string::npos) << log.text();
    EXPECT_TRUE(filesIn(scene.out).empty());
  }
}

// Inputs that cannot be read or written back, an output folder that is not
// there and a container that cannot be written: -1 with a log line and no
// file under an output name, nor a partial one.
TEST(MergeOutput, FailuresWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(OutputScene&)> spoil;
    const char* log;
  };
  const auto patch = [](const fs::path& file, std::size_t at, char value) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(value);
  };
  const Case cases[] = {
      {"missing input", [](OutputScene& s) { fs::remove(s.sets[1].las); },
       "laszip reader. failed to open each_data[1] ori cloud"},
      {"not a LAS file", [](OutputScene& s) { std::ofstream(s.sets[1].las) << "text"; },
       "laszip reader. error1: laszip_open_reader_stream"},
      {"LAS 1.3", [&](OutputScene& s) { patch(s.sets[1].las, 25, 3); }, "it is LAS 1.3 of point data format 3"},
      {"point format 6", [&](OutputScene& s) { patch(s.sets[0].las, 104, 6); }, "it is LAS 1.2 of point data format 6"},
      {"no output folder", [](OutputScene& s) { s.merge.output_path = (s.out / "missing").wstring(); },
       "is not an existing folder"},
      {"container not written", [](OutputScene& s) { fs::remove_all(s.merge.each_data[0].data_path); },
       "encode_to_qldata failed: each_data[0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputScene scene;
    scene.build({2, 2}, {10, 10}, {"a.las", "b.las"});
    c.spoil(scene);
    ql_test::SpdlogCapture log;
    EXPECT_EQ(Stages::output(scene.merge, scene.map.get()), -1);
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    EXPECT_TRUE(filesIn(scene.out).empty());
  }
}

// Cancel at any query: 100 and "cancel"; an earlier output of the same name
// is either still there or replaced by a complete one, and no partial file
// is left.
TEST(MergeOutput, CancelAtAnyQueryLeavesNoPartialOutput) {
  unsigned queries = 0;
  std::string complete;
  {
    OutputScene scene;
    scene.build({2, 2}, {10, 10}, {"a.las", "b.las"});
    vkhost_testkit::RecordingProgress counting;
    scene.merge.progress_callback = &counting;
    ASSERT_EQ(Stages::output(scene.merge, scene.map.get()), 1);
    queries = counting.queries();
    complete = test_support::readBytes((scene.out / "b.splice.las").string());
  }
  ASSERT_GT(queries, 10u);
  for (unsigned k = 1; k <= queries; ++k) {
    SCOPED_TRACE(k);
    OutputScene scene;
    scene.build({2, 2}, {10, 10}, {"a.las", "b.las"});
    std::ofstream(scene.out / "b.splice.las") << "earlier";
    vkhost_testkit::RecordingProgress cancel(k);
    scene.merge.progress_callback = &cancel;
    ql_test::SpdlogCapture log;
    EXPECT_EQ(Stages::output(scene.merge, scene.map.get()), 100);
    EXPECT_EQ(log.countLine("cancel"), 1);
    const std::string b = test_support::readBytes((scene.out / "b.splice.las").string());
    EXPECT_TRUE(b == "earlier" || b == complete);
    for (const std::string& name : filesIn(scene.out)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

// A memory run writes each data set's moved points to its folder's merge
// cloud file, and no LAS file or container anywhere.
TEST(MergeOutput, MemoryRunWritesMergeCloudFiles) {
  OutputScene scene;
  scene.build({3, 1}, {20, 8}, {"a.las", "b.las"});
  scene.merge.source_type = 1;
  ASSERT_EQ(Stages::output(scene.merge, scene.map.get()), 1);
  EXPECT_TRUE(filesIn(scene.out).empty());
  for (std::size_t i = 0; i < 2; ++i) {
    const fs::path folder = ql::common::pathFromWide(scene.merge.each_data[i].data_path);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"map.pcd"});
    MergeCloud cloud;
    ASSERT_EQ(scene.merge.load_cloud((folder / "map.pcd").wstring(), cloud), 1);
    const std::vector<ExpectedPoint> want = scene.expected(i);
    ASSERT_EQ(cloud.points.size(), want.size());
    std::sort(cloud.points.begin(), cloud.points.end(),
              [](const pcl::PointXYZL& a, const pcl::PointXYZL& b) { return a.label < b.label; });
    for (std::size_t k = 0; k < want.size(); ++k) {
      const pcl::PointXYZL& p = cloud.points[k];
      EXPECT_EQ(p.label, want[k].index);
      EXPECT_NEAR((Eigen::Vector3d(p.x, p.y, p.z) - (want[k].xyz + scene.shift)).norm(), 0.0, 1e-4);
      EXPECT_FLOAT_EQ(p.data[3], static_cast<float>(100.0 + 0.01 * p.label));
    }
  }
}
