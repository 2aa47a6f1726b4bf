// Big-coordinate conversion by the RTK alignment and the container
// coordinate transformation.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include "TransTestSupport.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"

using namespace qltest;

namespace {

// Four rows of a 4x4 matrix with identity rotation and translation (500000, 4000000, 100), then
// the SLAM shift (10, 20, 0). A position p becomes p - shift + translation, so (10, 20, 0) lands
// exactly on the translation.
const char kAlignment[] =
    "1 0 0 500000\r\n0 1 0 4000000\r\n0 0 1 100\r\n0 0 0 1\r\n10 20 0\r\n";

// The position lies 1 above the SLAM shift, so its expected big coordinates are the alignment's
// translation plus 1 in z.
Cam_ini_qldata_pack sampleCamera() {
  Cam_ini_qldata_pack cam;
  Cam_ini_file_frame_cell f;
  f.position = Eigen::Vector3d(10, 20, 1);
  f.height = 1.5;
  f.frame_number = 3;
  cam.dq_cam_ini_frame_data.push_back(f);
  return cam;
}

// A job container with every part the transformations touch, a status
// document with keys of its own, and an RTK part they must not touch.
Qldata_pack sampleJob(bool with_status = true) {
  Qldata_pack pack;
  Basetime_qldata_pack base = sampleBasetime();
  pack.readd_sub_data_by_copy(&base);
  Trajectory_info_qldata_pack info = sampleTrajectoryInfo();
  pack.readd_sub_data_by_copy(&info);
  // LAS cells are relative to the pack's offset, so the first point lies at (10, 20, 0), exactly
  // the SLAM shift.
  Trajectory_las_qldata_pack las = lasPack(10, 20, 0, 0.001, {lasPoint(1, 0, 0, 0), lasPoint(2, 1.5, 2.5, 3.5)});
  pack.readd_sub_data_by_copy(&las);
  Alg_out_mark_points_qldata_pack cp;
  // The point sits 1, 2 and 3 mm away from the shift. Float precision near 4000000 is 0.25, so a
  // detour through float would lose these digits.
  cp.dq_control_point_data.push_back({"K1", 10.001, 20.002, 0.003});
  pack.readd_sub_data_by_copy(&cp);
  Cam_ini_qldata_pack cam = sampleCamera();
  pack.readd_sub_data_by_copy(&cam);
  if (with_status) {
    Slam_status_yaml_qldata_pack status;
    status.node = YAML::Load("device: X1\npost_proc:\n  other: 5\nscan: {len: 3}\n");
    pack.readd_sub_data_by_copy(&status);
  }
  return pack;
}

// Comparing two YAML nodes with == asks whether they are the same node, not whether their contents
// agree, so the tests compare the emitted text. The returned string is a copy and outlives the
// emitter that owns c_str().
std::string emitYamlOf(const YAML::Node& node) {
  YAML::Emitter e;
  e << node;
  return e.c_str();
}

template <class T>
T* part(const Qldata_pack& p, QLDATA_SUB_FILE_TYPE type) {
  // Null when the pack has no part of this type or when T does not match its class. Callers assert
  // on the pointer first unless an earlier check or the construction of the pack already
  // guarantees the part.
  return dynamic_cast<T*>(p.get_sub_data_ptr_by_type(type));
}

}  // namespace

TEST(TransBigCoord, FileFormConvertsOnceAndStoresTheAlignment) {
  ScratchDir dir;
  Qldata_pack job = sampleJob();
  const std::wstring src = writeContainer(dir, "job.qldata", job);
  writeFile(dir / "align.txt", kAlignment);
  // The work folder must exist and be empty before the call, as the busy case at the end shows,
  // and its path is passed with a closing slash. Each run therefore gets a folder of its own.
  fs::create_directories(dir / "w1");
  Qldata_sub_trans_wrapper w;
  w.rtk_pathalign_big_coord_wrapper(dir.w("big.qldata"), src, dir.w("align.txt"), dir.w("w1") + L"/");
  ASSERT_TRUE(fs::exists(dir / "big.qldata"));
  EXPECT_FALSE(fs::exists(dir / "w1" / "decode_empty_path"));

  Qldata_codec codec;
  // Part 9 is the alignment matrix and part 6 the status document. The matrix is compared byte for
  // byte, CRLF line ends included.
  ASSERT_TRUE(codec.get_single_file_from_qldata(9, dir.w("matrix.txt"), dir.w("big.qldata")));
  EXPECT_EQ(readFile(dir / "matrix.txt"), kAlignment);
  ASSERT_TRUE(codec.get_single_file_from_qldata(6, dir.w("status.yaml"), dir.w("big.qldata")));
  EXPECT_TRUE(w.has_been_transed(dir.w("status.yaml")));
  // An independent YAML reader sees the marker and every key of the source.
  const std::string keys = run(
      "/usr/bin/python3 -c \"import yaml,sys; d=yaml.safe_load(open(sys.argv[1])); "
      "print(d['post_proc']['already_convert_to_big_coord'] is True, d['device'], "
      "d['post_proc']['other'], d['scan']['len'])\" " +
      quote(dir / "status.yaml"));
  // Python's "is True" holds for a real YAML boolean alone; a marker written as the string "true"
  // would print False here.
  EXPECT_EQ(keys, "True X1 5 3\n");

  Qldata_pack big = readContainer(dir, dir.w("big.qldata"));
  const auto* base = part<Basetime_qldata_pack>(big, QLDATA_BASETIME);
  ASSERT_TRUE(base);
  // 1 - 10 + 500000 = 499991. These are whole numbers a double holds exactly, so EXPECT_EQ is
  // fair.
  EXPECT_EQ(base->dq_basetime_data[0].x, 1.0 - 10 + 500000);
  const auto* cp = part<Alg_out_mark_points_qldata_pack>(big, QLDATA_ALG_OUT_MARK_POINTS);
  ASSERT_TRUE(cp);
  // Millimetres survive the whole path in big coordinates.
  EXPECT_NEAR(cp->dq_control_point_data[0].x, 500000.001, 1e-6);
  // 20.002 - 20 + 4000000 = 4000000.002, checked to a thousandth of a millimetre.
  EXPECT_NEAR(cp->dq_control_point_data[0].y, 4000000.002, 1e-6);
  EXPECT_NEAR(cp->dq_control_point_data[0].z, 100.003, 1e-6);
  const auto* cam = part<Cam_ini_qldata_pack>(big, QLDATA_CAM_INI);
  ASSERT_TRUE(cam);
  EXPECT_NEAR(cam->dq_cam_ini_frame_data[0].position.x(), 500000, 1e-6);
  // The height moves with z: 1.5 - 0 + 100. The file form converts the camera part; the pack form,
  // tested further down, leaves it alone.
  EXPECT_NEAR(cam->dq_cam_ini_frame_data[0].height, 101.5, 1e-6);
  const auto* las = part<Trajectory_las_qldata_pack>(big, QLDATA_TRAJECTORY_LAS);
  ASSERT_TRUE(las);
  // The alignment's translation becomes the new offset, so the stored cells stay small: the second
  // point is 1.5 from it, or 500001.5 in all. LAS coordinates are whole steps of the scale 0.001,
  // which sets the tolerance.
  EXPECT_EQ(las->offset_x, 500000);
  EXPECT_NEAR(las->dq_point_cell[1].x + las->offset_x, 500001.5, 1e-3);

  // A second run on the converted container writes nothing.
  fs::create_directories(dir / "w2");
  // The marker in the source's status document stops this run. Without it the shift would be
  // applied twice, and x = 499991 would become 999981.
  w.rtk_pathalign_big_coord_wrapper(dir.w("again.qldata"), dir.w("big.qldata"), dir.w("align.txt"),
                                    dir.w("w2") + L"/");
  EXPECT_FALSE(fs::exists(dir / "again.qldata"));

  // A busy work folder: nothing is done.
  fs::create_directories(dir / "w3");
  // One stray file is enough to make the folder count as busy.
  writeFile(dir / "w3" / "x", "x");
  w.rtk_pathalign_big_coord_wrapper(dir.w("busy.qldata"), src, dir.w("align.txt"), dir.w("w3") + L"/");
  EXPECT_FALSE(fs::exists(dir / "busy.qldata"));
}

TEST(TransBigCoord, FileFormWithoutStatusWritesNoMarker) {
  ScratchDir dir;
  Qldata_pack job = sampleJob(false);
  const std::wstring src = writeContainer(dir, "job.qldata", job);
  writeFile(dir / "align.txt", kAlignment);
  fs::create_directories(dir / "w");
  Qldata_sub_trans_wrapper w;
  w.rtk_pathalign_big_coord_wrapper(dir.w("big.qldata"), src, dir.w("align.txt"), dir.w("w") + L"/");
  ASSERT_TRUE(fs::exists(dir / "big.qldata"));
  Qldata_pack big = readContainer(dir, dir.w("big.qldata"));
  // The conversion adds part 9, the matrix, but creates no status part 6 just to hold the marker.
  EXPECT_EQ(typesOf(big), (std::vector<std::uint64_t>{1, 9, 10, 12, 13, 14}));
  // The coordinates are converted all the same: 2.5 - 20 + 4000000 = 3999982.5.
  EXPECT_EQ(part<Basetime_qldata_pack>(big, QLDATA_BASETIME)->dq_basetime_data[1].y, 2.5 - 20 + 4000000);

  // An alignment file that holds no whole alignment converts nothing.
  writeFile(dir / "short.txt", "1 0 0 500000\r\n0 1 0 4000000\r\n");
  fs::create_directories(dir / "w2");
  // The file holds 8 numbers, where a whole alignment needs 19: 16 for the matrix and 3 for the
  // SLAM shift.
  w.rtk_pathalign_big_coord_wrapper(dir.w("half.qldata"), src, dir.w("short.txt"), dir.w("w2") + L"/");
  EXPECT_FALSE(fs::exists(dir / "half.qldata"));
}

TEST(TransBigCoord, PackFormMarksOnceAndLeavesTheCamera) {
  Qldata_sub_trans_wrapper w;
  Tra_match_mat_qldata_pack m;
  m.rt_matrix.setIdentity();
  // The top right 3x1 block is the translation column; with the shift below it, this is the same
  // alignment as in kAlignment.
  m.rt_matrix.topRightCorner<3, 1>() = Eigen::Vector3d(500000, 4000000, 100);
  m.slam_shift = Eigen::Vector3d(10, 20, 0);
  const Qldata_pack job = sampleJob();
  Qldata_pack big;
  w.rtk_pathalign_big_coord_wrapper(big, job, m);
  EXPECT_TRUE(w.has_been_transed(*part<Slam_status_yaml_qldata_pack>(big, QLDATA_SLAM_STATUS_YAML)));
  // Copies of a YAML::Node share one tree. Marking a plain copy would therefore mark the source as
  // well, and this line guards against that.
  EXPECT_FALSE(w.has_been_transed(*part<Slam_status_yaml_qldata_pack>(job, QLDATA_SLAM_STATUS_YAML)));
  EXPECT_EQ(part<Basetime_qldata_pack>(big, QLDATA_BASETIME)->dq_basetime_data[0].x, 1.0 - 10 + 500000);
  EXPECT_EQ(part<Cam_ini_qldata_pack>(big, QLDATA_CAM_INI)->dq_cam_ini_frame_data[0].position,
            Eigen::Vector3d(10, 20, 1));
  // The matrix is stored next to the converted parts, as the file form does.
  ASSERT_TRUE(part<Tra_match_mat_qldata_pack>(big, QLDATA_TRA_MATCH_MAT));

  // Already marked: a copy plus the matrix, untransformed.
  Qldata_pack again;
  // The marker in the source now prevents a second shift, yet this call still fills its
  // destination, whereas the file form writes nothing for a marked container.
  w.rtk_pathalign_big_coord_wrapper(again, big, m);
  expectSameBasetime(*part<Basetime_qldata_pack>(again, QLDATA_BASETIME),
                     *part<Basetime_qldata_pack>(big, QLDATA_BASETIME));
}

TEST(TransBigCoord, HasBeenTransedReadsTheMarker) {
  ScratchDir dir;
  struct Case {
    const char* text;
    bool expected;
  };
  // A missing marker, a missing post_proc and an empty document all read as "not converted"; a
  // written false does the same.
  const Case cases[] = {{"post_proc:\n  already_convert_to_big_coord: true\n", true},
                        {"post_proc:\n  already_convert_to_big_coord: false\n", false},
                        {"device: X1\n", false},
                        {"", false}};
  Qldata_sub_trans_wrapper w;
  for (const Case& c : cases) {
    writeFile(dir / "s.yaml", c.text);
    EXPECT_EQ(w.has_been_transed(dir.w("s.yaml")), c.expected) << c.text;
  }
  // A file that does not exist is answered with false and no exception.
  EXPECT_FALSE(w.has_been_transed(dir.w("missing.yaml")));
}

// Status documents that cannot say whether a container was converted, or
// cannot take the marker. The first ones are YAML and fit in a pack too.
struct UnusableStatus {
  const char* what;
  const char* text;
  // True where YAML::Load accepts the text. The last entry has an unclosed list, on which Load
  // throws, so it can be tested through the file form alone.
  bool is_yaml;
};
// The entries go wrong at different depths: the document itself, post_proc, the marker's value and
// finally the syntax. Each must be refused, because taking it for "not converted" could shift
// coordinates twice.
const UnusableStatus kUnusableStatus[] = {
    {"scalar document", "just a scalar\n", true},
    {"list document", "- post_proc\n- 1\n", true},
    {"post_proc a scalar", "device: X1\npost_proc: 5\n", true},
    {"post_proc a list", "post_proc: [already_convert_to_big_coord]\n", true},
    {"marker no boolean", "post_proc:\n  already_convert_to_big_coord: maybe\n", true},
    {"marker a list", "post_proc:\n  already_convert_to_big_coord: [true]\n", true},
    {"marker empty", "post_proc:\n  already_convert_to_big_coord:\n", true},
    {"no YAML", "post_proc: [1, 2\nb: {\n", false},
};

TEST(TransBigCoord, UnusableStatusConvertsNothing) {
  ScratchDir dir;
  writeFile(dir / "align.txt", kAlignment);
  // Built without a status part, since the test adds the raw text itself and its bytes must reach
  // the container as they are.
  Qldata_pack job = sampleJob(false);
  Qldata_sub_trans_wrapper w;
  Tra_match_mat_qldata_pack m;
  m.rt_matrix.setIdentity();
  int i = 0;
  for (const UnusableStatus& c : kUnusableStatus) {
    const std::string n = std::to_string(i++);
    writeFile(dir / ("s" + n + ".yaml"), c.text);
    // Starts as true so that a call that throws before assigning also fails the EXPECT_FALSE
    // below.
    bool converted = true;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(converted = w.has_been_transed(dir.w("s" + n + ".yaml"))) << c.what;
    EXPECT_FALSE(converted) << c.what;

    // File form: the status part as the device wrote it.
    const std::wstring src = writeContainer(dir, "job" + n + ".qldata", job);
    Qldata_codec codec;
    ASSERT_TRUE(codec.add_single_file_to_qldata(QLDATA_SLAM_STATUS_YAML, dir.w("s" + n + ".yaml"), src));
    // A fresh folder per case; a used one would block the conversion by itself and hide the reason
    // under test.
    fs::create_directories(dir / ("w" + n));
    EXPECT_NO_THROW(
        w.rtk_pathalign_big_coord_wrapper(dir.w("big" + n + ".qldata"), src, dir.w("align.txt"), dir.w("w" + n) + L"/"))
        << c.what;
    EXPECT_FALSE(fs::exists(dir / ("big" + n + ".qldata"))) << c.what;

    // Beyond this point the text is loaded as YAML, which would throw for the broken entry.
    if (c.is_yaml) {
      Qldata_pack source = sampleJob(false);
      Slam_status_yaml_qldata_pack status;
      status.node = YAML::Load(c.text);
      source.readd_sub_data_by_copy(&status);
      EXPECT_NO_THROW(converted = w.has_been_transed(*part<Slam_status_yaml_qldata_pack>(source, QLDATA_SLAM_STATUS_YAML)))
          << c.what;
      EXPECT_FALSE(converted) << c.what;
      // The destination keeps what it held.
      Qldata_pack destination;
      // The destination already holds a part. A refusal has to come before anything is cleared or
      // copied, or this row set would be lost.
      Basetime_qldata_pack held = sampleBasetime(7);
      destination.readd_sub_data_by_copy(&held);
      EXPECT_NO_THROW(w.rtk_pathalign_big_coord_wrapper(destination, source, m)) << c.what;
      // The source holds several more types, so a partial copy would show up in this list.
      EXPECT_EQ(typesOf(destination), (std::vector<std::uint64_t>{QLDATA_BASETIME})) << c.what;
      expectSameBasetime(*part<Basetime_qldata_pack>(destination, QLDATA_BASETIME), held);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // The message has to appear at least once in the output of the calls for this case; the search
    // does not tell which call printed it.
    EXPECT_NE(printed.find("status document unusable"), std::string::npos) << c.what;
  }
}

TEST(TransBigCoord, LockedRtkLinesAreCountedExactly) {
  ScratchDir dir;
  // The eighth field is the one that counts, and here it is 4. The 0 after it keeps the carriage
  // return away from that field.
  const std::string fixed = "1.0 2 3 4 5 6 7 4 0\r\n";
  struct Case {
    std::string text;
    bool expected;
  };
  auto times = [](const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += line;
    return s;
  };
  // 50 matching lines are enough and 49 are not, so one doubtful line decides most cases. The
  // field is compared as text: 4.0 and 04 do not match. Fields are split at single spaces, so two
  // spaces in a row enclose an empty one.
  const Case cases[] = {
      {times(fixed, 50), true},
      {times(fixed, 49) + times("1 2 3 4 5 6 7 1\n", 30), false},
      {times(fixed, 49) + "1 2 3 4 5 6 7 4.0\n", false},
      {times(fixed, 49) + "1 2 3 4 5 6 7 04\n", false},
      {times(fixed, 49) + "1 2 3 4 5 6 7  4\n", false},  // the empty field is the eighth
      {times(fixed, 49) + "1 2 3 4 5 6  4\n", true},     // ... and here the 4 is
      {times(fixed, 49) + "1 2 3 4 5 6 4 \n", false},    // a trailing space adds no field
      {times("1 2 3 4 5 6 7 4", 1) + "\n" + times(fixed, 49), true},
  };
  Qldata_sub_trans_wrapper w;
  int i = 0;
  for (const Case& c : cases) {
    writeFile(dir / "rtk.txt", c.text);
    EXPECT_EQ(w.rkt_data_locked_num_valid(dir / "rtk.txt"), c.expected) << "case " << i;
    ++i;
  }
  EXPECT_FALSE(w.rkt_data_locked_num_valid(dir / "missing.txt"));
}

TEST(TransCoord, IdentityKeepsPositionsAndFloatFormWidens) {
  Qldata_sub_trans_wrapper w;
  const Qldata_pack job = sampleJob();
  Qldata_pack same;
  // The function has a Matrix4d and a Matrix4f overload, while Identity() is an Eigen expression;
  // naming the matrix type settles which one is called.
  w.qldata_coord_trans_wrapper(same, job, Eigen::Matrix4d(Eigen::Matrix4d::Identity()));
  const auto* b0 = part<Basetime_qldata_pack>(job, QLDATA_BASETIME);
  const auto* b1 = part<Basetime_qldata_pack>(same, QLDATA_BASETIME);
  for (std::size_t i = 0; i < b0->dq_basetime_data.size(); ++i) {
    EXPECT_EQ(b1->dq_basetime_data[i].x, b0->dq_basetime_data[i].x);
    EXPECT_EQ(b1->dq_basetime_data[i].z, b0->dq_basetime_data[i].z);
    // Positions come back bit for bit, but the yaw goes through a rotation matrix and back and may
    // lose the last digit.
    EXPECT_NEAR(b1->dq_basetime_data[i].yaw, b0->dq_basetime_data[i].yaw, 1e-15);
  }
  const auto* l0 = part<Trajectory_las_qldata_pack>(job, QLDATA_TRAJECTORY_LAS);
  const auto* l1 = part<Trajectory_las_qldata_pack>(same, QLDATA_TRAJECTORY_LAS);
  // The offsets move to the first point's x and y; world positions stay.
  EXPECT_EQ((std::vector<double>{l1->offset_x, l1->offset_y, l1->offset_z}), (std::vector<double>{10, 20, 0}));
  // What must hold is the sum of cell and offset, not the two numbers by themselves, since the
  // transform may choose a new offset.
  EXPECT_EQ(l1->dq_point_cell[1].x + l1->offset_x, l0->dq_point_cell[1].x + l0->offset_x);
  EXPECT_EQ(part<Alg_out_mark_points_qldata_pack>(same, QLDATA_ALG_OUT_MARK_POINTS)->dq_control_point_data[0].x,
            10.001);

  Eigen::Matrix4f mf;
  // A turn of 90 degrees about z with translation (0.1, 2.7, -3.3). The nines in the bottom row
  // are deliberate nonsense, there to show that the row is ignored.
  mf << 0.f, -1.f, 0.f, 0.1f, 1.f, 0.f, 0.f, 2.7f, 0.f, 0.f, 1.f, -3.3f, 9.f, 9.f, 9.f, 9.f;
  Qldata_pack viaFloat, viaDouble;
  w.qldata_coord_trans_wrapper(viaFloat, job, mf);
  w.qldata_coord_trans_wrapper(viaDouble, job, Eigen::Matrix4d(mf.cast<double>()));
  // The float form must give exactly what the caller would get by widening the matrix first,
  // without any arithmetic done in float.
  expectSameBasetime(*part<Basetime_qldata_pack>(viaFloat, QLDATA_BASETIME),
                     *part<Basetime_qldata_pack>(viaDouble, QLDATA_BASETIME));
  expectSameTrajectoryInfo(*part<Trajectory_info_qldata_pack>(viaFloat, QLDATA_TRAJECTORY_INFO),
                           *part<Trajectory_info_qldata_pack>(viaDouble, QLDATA_TRAJECTORY_INFO));
  // The bottom row takes no part.
  Eigen::Matrix4d bottom = mf.cast<double>();
  bottom.row(3) << 0, 0, 0, 1;
  Qldata_pack viaBottom;
  w.qldata_coord_trans_wrapper(viaBottom, job, bottom);
  expectSameBasetime(*part<Basetime_qldata_pack>(viaBottom, QLDATA_BASETIME),
                     *part<Basetime_qldata_pack>(viaDouble, QLDATA_BASETIME));
  // The widened float 0.1 is not the double 0.1.
  EXPECT_EQ(part<Basetime_qldata_pack>(viaFloat, QLDATA_BASETIME)->dq_basetime_data[0].x,
            static_cast<double>(0.1f) - 2.0);
  // Makes sure that the check above can tell the two apart: 0.1f widened is about 0.1000000015.
  EXPECT_NE(static_cast<double>(0.1f), 0.1);
}

TEST(TransCoord, FileFormTransformsPartsAndKeepsTheStatus) {
  ScratchDir dir;
  Qldata_pack job = sampleJob();
  const std::wstring src = writeContainer(dir, "job.qldata", job);
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topRightCorner<3, 1>() = Eigen::Vector3d(1000, 2000, 3);
  Qldata_sub_trans_wrapper w;
  w.qldata_coord_trans_wrapper(dir.w("moved.qldata"), src, m, dir.w(""));
  ASSERT_TRUE(fs::exists(dir / "moved.qldata"));
  Qldata_pack moved = readContainer(dir, dir.w("moved.qldata"));
  // Unlike the RTK alignment, this transform adds no matrix part, so the list of types is the same
  // as before.
  EXPECT_EQ(typesOf(moved), typesOf(job));
  EXPECT_EQ(part<Basetime_qldata_pack>(moved, QLDATA_BASETIME)->dq_basetime_data[0].x, 1001);
  EXPECT_EQ(part<Trajectory_info_qldata_pack>(moved, QLDATA_TRAJECTORY_INFO)->dq_trajectory_info_data[0].y, 2020);
  const auto* las = part<Trajectory_las_qldata_pack>(moved, QLDATA_TRAJECTORY_LAS);
  EXPECT_EQ(las->offset_x, 10);  // the file form keeps the input's offsets
  // The point lies at 10 + 1.5 in the source and moves to 1011.5; with the offset still 10, the
  // cell holds 1001.5.
  EXPECT_NEAR(las->dq_point_cell[1].x, 1001.5, 1e-3);
  // The status text is unchanged: a general transform does not set the big-coordinate marker.
  EXPECT_EQ(emitYamlOf(part<Slam_status_yaml_qldata_pack>(moved, QLDATA_SLAM_STATUS_YAML)->node),
            emitYamlOf(part<Slam_status_yaml_qldata_pack>(job, QLDATA_SLAM_STATUS_YAML)->node));

  // Only IMU and RTK parts: no destination.
  writeFile(dir / "imu.txt", "1 2 3 4 5 6 7\r\n");
  writeFile(dir / "rtk.txt", "1 2 3 4 5 6 7 4 0 0 0\r\n");
  Qldata_codec codec;
  // The first call also creates the container, and the second adds to it. Neither part holds
  // anything that the transform changes.
  ASSERT_TRUE(codec.add_single_file_to_qldata(2, dir.w("imu.txt"), dir.w("imu.qldata")));
  ASSERT_TRUE(codec.add_single_file_to_qldata(3, dir.w("rtk.txt"), dir.w("imu.qldata")));
  w.qldata_coord_trans_wrapper(dir.w("none.qldata"), dir.w("imu.qldata"), Eigen::Matrix4f(Eigen::Matrix4f::Identity()),
                               dir.w(""));
  // With nothing to transform, no destination appears, not even a plain copy of the source.
  EXPECT_FALSE(fs::exists(dir / "none.qldata"));
}
