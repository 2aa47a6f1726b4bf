// A container holding all fifteen part types: loaded into a pack, written
// back, carried through the data-stream form, and every part compared.
#include <gtest/gtest.h>

#include <QFile>

#include "PackTestSupport.h"
#include "TestSupport.h"
#include "qldata_codec/Alg_out_mark_points_qldata_pack.h"
#include "qldata_codec/Calib_params_pack.h"
#include "qldata_codec/Cam_ini_qldata_pack.h"
#include "qldata_codec/Imu_raw_qldata_pack.h"
#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Mark_point_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_Imu_raw_qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "qldata_codec/Rtk_raw_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Tra_match_mat_qldata_pack.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"
#include "qldata_codec/Video_info_qldata_pack.h"

using qltest::ScratchDir;
namespace fs = std::filesystem;

namespace {

// One filled sub-pack of every type.
std::vector<std::unique_ptr<Base_qldata_sub_pack>> allSubPacks() {
  // The vector owns the packs, and they die with it. A caller that needs the data longer has to
  // write it out or copy it, as the two tests below do.
  std::vector<std::unique_ptr<Base_qldata_sub_pack>> v;
  v.push_back(std::make_unique<Basetime_qldata_pack>(qltest::sampleBasetime()));
  auto imu = std::make_unique<Imu_raw_qldata_pack>();
  // Row 0 keeps its default values and only row 1 gets a vec_b of its own, so the part has to
  // carry more than one row and keep them in order.
  imu->dq_imu_raw_data.resize(2);
  imu->dq_imu_raw_data[1].vec_b = Eigen::Vector3d(1, 2, 3);
  v.push_back(std::move(imu));
  auto rtk = std::make_unique<Rtk_qldata_pack>();
  // The flag belongs to the whole pack, not to a row. Without it the text form leaves the rtcm
  // column out, and the 2.5 and 17 set below would never reach the part file.
  rtk->has_rtcm_cell = true;
  Rtk_file_cell fix;
  fix.latitude = 0.5;
  // Too small for six decimals, which would print it as 0.000000. It survives only because
  // latitude and longitude are written in a form that keeps the exponent.
  fix.longitude = 1.25e-7;
  fix.status = 4;
  fix.rtcm = Rtk_rtcm_cell("2.5,17");
  rtk->dq_rtk_data.push_back(fix);
  v.push_back(std::move(rtk));
  auto loop = std::make_unique<Loop_markinfo_qldata_pack>();
  loop->dq_loop_markinfo_data.push_back({5000.5, 90.25});
  v.push_back(std::move(loop));
  auto marks = std::make_unique<Mark_point_qldata_pack>();
  marks->dq_mark_point_data.push_back({"M 1", 5000.5, 45});
  v.push_back(std::move(marks));
  auto status = std::make_unique<Slam_status_yaml_qldata_pack>();
  status->node = YAML::Load("device:\n  model: K7\npost_proc:\n  merged_cloud: true\n");
  v.push_back(std::move(status));
  auto video = std::make_unique<Video_info_qldata_pack>();
  video->cam_type = 1;
  video->k7_fisheye_info.timestamps = {10.5, 11.25};
  v.push_back(std::move(video));
  auto rtk_imu = std::make_unique<Rtk_Imu_raw_qldata_pack>();
  rtk_imu->dq_rtk_imu_data.resize(3);
  v.push_back(std::move(rtk_imu));
  auto matrix = std::make_unique<Tra_match_mat_qldata_pack>();
  matrix->rt_matrix.setIdentity();
  matrix->slam_shift = Eigen::Vector3d(1, 2, 3);
  v.push_back(std::move(matrix));
  v.push_back(std::make_unique<Trajectory_info_qldata_pack>(qltest::sampleTrajectoryInfo()));
  auto raw = std::make_unique<Rtk_raw_qldata_pack>();
  raw->dq_rtk_raw_data = {"$GPGGA,1", "$GPRMC,2"};
  v.push_back(std::move(raw));
  auto las = std::make_unique<Trajectory_las_qldata_pack>();
  las->offset_x = 500000;
  for (int i = 0; i < 3; ++i) {
    Point_qldata_cell p{};
    p.gps_time = 100 + i;
    p.x = 1.5 + i;
    p.y = -2.25;
    p.z = 3;
    las->dq_point_cell.push_back(p);
  }
  // Comes after the last point has been pushed; points added to this sample belong above this
  // call.
  las->flush_min_max();
  v.push_back(std::move(las));
  auto cam = std::make_unique<Cam_ini_qldata_pack>();
  cam->dq_cam_ini_frame_data.resize(2);
  // A negative number, so that the sign has to survive as well; frame 0 stays at its defaults.
  cam->dq_cam_ini_frame_data[1].frame_number = -3;
  v.push_back(std::move(cam));
  auto cps = std::make_unique<Alg_out_mark_points_qldata_pack>();
  cps->dq_control_point_data.push_back({"CP1", 1, 2, 3});
  v.push_back(std::move(cps));
  auto calib = std::make_unique<Calib_params_pack>();
  calib->node = YAML::Load("imu:\n  gyro_noise: 0.001\n  extrinsic: [1, 0, 0]\n");
  v.push_back(std::move(calib));
  return v;
}

// Unpacks a container into folder/part1 to folder/part15, where the number is the type. Slot 0 of
// the array stays unused so that type and index agree. The arguments of decode do not run in type
// order: o[8] comes after o[13]. All are wide strings, so the compiler would not notice two of
// them swapped.
void decodeAll(Qldata_codec& codec, const std::wstring& qldata, const ScratchDir& dir, const std::string& folder) {
  fs::create_directories(dir / folder);
  std::wstring o[16];
  for (int t = 1; t <= 15; ++t) o[t] = dir.w(folder + "/part" + std::to_string(t));
  codec.decode(qldata, o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[9], o[10], o[11], o[12], o[13], o[8], o[14], o[15],
               0);
}

// Part files are compared by type number, so both folders must have been filled by decodeAll. The
// ASSERT leaves only this helper: after a missing part the remaining types are skipped, but the
// calling test goes on.
void expectSameParts(const ScratchDir& dir, const std::string& a, const std::string& b) {
  for (int t = 1; t <= 15; ++t) {
    const auto name = "/part" + std::to_string(t);
    ASSERT_TRUE(fs::exists(dir / (a + name))) << a << " type " << t;
    EXPECT_TRUE(qltest::cmpSame(dir / (a + name), dir / (b + name))) << a << " vs " << b << " type " << t;
  }
}

}  // namespace

// Three containers are made from the same data: c from part files through the codec, c2 from the
// pack loaded out of c, and c3 from a pack filled through the data stream. All three are decoded
// again, and c is the yardstick for the other two.
TEST(FullContainer, AllFifteenTypesLoadAndEncodeBackEqual) {
  ScratchDir dir;
  fs::create_directories(dir / "in");
  std::wstring in[16];
  for (auto& sub : allSubPacks()) {
    // All parts share one folder, so the default file names must differ between types; two equal
    // names would overwrite each other. The path is kept by type because encode needs it in its
    // own order.
    in[sub->type] = dir.w("in/") + sub->default_file_name;
    sub->write_to_file(in[sub->type]);
    ASSERT_TRUE(fs::exists(ql::common::pathFromWide(in[sub->type]))) << sub->type;
  }
  Qldata_codec codec;
  testing::internal::CaptureStdout();
  // The third input is type 8, ahead of type 3, and from type 9 on the order is that of the types.
  // This differs from the order decode uses, so the two lists cannot be copied from one another.
  ASSERT_TRUE(codec.encode(dir.w("c.qldata"), in[1], in[2], in[8], in[3], in[4], in[5], in[6], in[7], in[9], in[10],
                           in[11], in[12], in[13], in[14], in[15]));

  fs::create_directories(dir / "work1");
  Qldata_pack pack(dir.w("c.qldata"), dir.w("work1"));
  ASSERT_EQ(pack.sub_packs.size(), 15u);
  fs::create_directories(dir / "work2");
  ASSERT_TRUE(pack.encode_to_qldata(dir.w("c2.qldata"), dir.w("work2")));

  // Through the data-stream form into another pack and out again.
  {
    // Opened for reading and writing because the same file object is written first and then read
    // back. Without the seek to 0 the reader would start behind the block just written.
    QFile f(QString::fromStdString(ql::common::pathToUtf8(dir / "project.bin")));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
    pack.toFile_MeOnly(f);
    f.seek(0);
    Qldata_pack streamed;
    streamed.fromFile_MeOnly(f, 54);
    // Being at the end shows that the reader took exactly as many bytes as the writer produced; a
    // field missed on one side would leave a rest or shift all that follows.
    EXPECT_TRUE(f.atEnd());
    ASSERT_EQ(streamed.sub_packs.size(), 15u);
    ASSERT_TRUE(streamed.encode_to_qldata(dir.w("c3.qldata"), dir.w("work2")));
  }

  decodeAll(codec, dir.w("c.qldata"), dir, "a");
  decodeAll(codec, dir.w("c2.qldata"), dir, "b");
  decodeAll(codec, dir.w("c3.qldata"), dir, "c");
  testing::internal::GetCapturedStdout();
  expectSameParts(dir, "a", "b");
  expectSameParts(dir, "a", "c");
  // Every part but the basetime (stored as binary rows) is the written file.
  for (int t = 2; t <= 15; ++t)
    EXPECT_TRUE(qltest::cmpSame(ql::common::pathFromWide(in[t]), dir / ("a/part" + std::to_string(t)))) << t;
}

namespace {

// The part-by-part paths a pack can be loaded and written through with the
// codec's public operations: a codec walk per type on load, a part file added
// per sub-pack on write. The pack's own load and write must match them byte
// for byte and line for line.
void loadPartByPart(Qldata_pack& pack, const std::wstring& qldata, const std::wstring& folder) {
  Qldata_codec codec;
  for (std::uint64_t t = 1; t <= 15; ++t) {
    const std::wstring part = folder + L"/part" + std::to_wstring(t);
    codec.get_single_file_from_qldata(t, part, qldata);
    // Whether the part file exists is the only sign that the container held this type. The folder
    // must therefore start without part files, or an old one would be loaded as if it came from
    // the container.
    if (!fs::exists(ql::common::pathFromWide(part))) continue;
    Base_qldata_sub_pack* sub = Base_qldata_sub_pack::New(static_cast<QLDATA_SUB_FILE_TYPE>(t));
    sub->load_data(part);
    // The raw pointer from New is kept only in the pack's map. The pack must have no entry for
    // this type yet, since the assignment would drop the earlier pointer.
    pack.sub_packs[static_cast<QLDATA_SUB_FILE_TYPE>(t)] = sub;
  }
}

void writePartByPart(const Qldata_pack& pack, const std::wstring& qldata, const std::wstring& folder) {
  Qldata_codec codec;
  for (const auto& [type, sub] : pack.sub_packs) {
    const std::wstring part = folder + L"/" + sub->default_file_name;
    sub->write_to_file(part);
    // A sub-pack without rows may write no file, as the IMU ones do, so a missing part is passed
    // over and not counted as a failure. Records are added in the order in which sub_packs is
    // walked.
    if (codec.file_exist(part)) ASSERT_TRUE(codec.add_single_file_to_qldata(type, part, qldata)) << type;
  }
}

}  // namespace

TEST(FullContainer, OneWalkLoadAndDirectWriteMatchThePartByPartPaths) {
  ScratchDir dir;
  Qldata_pack all;
  for (auto& sub : allSubPacks()) all.readd_sub_data_by_copy(sub.get());
  // create_directories returns true only if it made a folder, so these ASSERTs also prove that
  // each work folder is new and holds no parts of an earlier step.
  ASSERT_TRUE(fs::create_directories(dir / "w0"));
  ASSERT_TRUE(all.encode_to_qldata(dir.w("all.qldata"), dir.w("w0")));
  ASSERT_TRUE(fs::create_directories(dir / "p0"));
  writePartByPart(all, dir.w("ref.qldata"), dir.w("p0"));
  EXPECT_TRUE(qltest::cmpSame(dir / "all.qldata", dir / "ref.qldata"));
  EXPECT_FALSE(fs::exists(dir / "all.qldata.writing"));
  EXPECT_FALSE(fs::exists(dir / "w0/temp_path_qldata_pack_write_out"));

  // Gaps (types 2, 4, 6 to 11 and 13 to 15 missing), a second type-3 record
  // after the first, and a type-11 record cut short by the end of the file.
  Qldata_codec codec;
  Qldata_pack some;
  for (auto t : {QLDATA_BASETIME, QLDATA_RTK, QLDATA_MARK_POINT, QLDATA_TRAJECTORY_LAS})
    some.readd_sub_data_by_copy(all.get_sub_data_ptr_by_type(t));
  ASSERT_TRUE(some.encode_to_qldata(dir.w("some.qldata"), dir.w("w0")));
  qltest::writeFile(dir / "rtk2.txt", "1 2 3\r\n");
  // The test does not fix which of the two type-3 records wins, only that both ways of loading
  // agree on it.
  ASSERT_TRUE(codec.txt_to_qldata(dir.w("some.qldata"), dir.w("rtk2.txt"), QLDATA_RTK, false));
  // A record header of 24 bytes with fields at 0, 8 and 16: record length 124, type 11 and payload
  // length 100. Each value is below 128 and fits the low byte, the rest staying zero. Only the six
  // bytes of "$GPGGA" follow, so 94 bytes of the promised payload are absent.
  std::string cut(24, '\0');
  cut[0] = 24 + 100;
  cut[8] = 11;
  cut[16] = 100;
  // The stream is a temporary and closes at the end of this statement, so the bytes are in the
  // file before the loop below loads it.
  std::ofstream(dir / "some.qldata", std::ios::binary | std::ios::app) << cut << "$GPGGA";

  for (const char* name : {"all", "some"}) {
    SCOPED_TRACE(name);
    const std::wstring container = dir.w(std::string(name) + ".qldata");
    const std::string tag = name;
    ASSERT_TRUE(fs::create_directories(dir / (tag + "_ref")));
    ASSERT_TRUE(fs::create_directories(dir / (tag + "_new")));
    testing::internal::CaptureStdout();
    Qldata_pack ref;
    loadPartByPart(ref, container, dir.w(tag + "_ref"));
    const std::string refLines = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    Qldata_pack loaded;
    loaded.reload_data_from_qldata_file(container, dir.w(tag + "_new"));
    const std::string newLines = testing::internal::GetCapturedStdout();
    // The two loads work in different folders, so equal output also means that no printed line
    // names the work folder. Number and order of the lines count too.
    EXPECT_EQ(newLines, refLines);
    // "all" holds every type and ends cleanly, so neither message may appear there; "some" must
    // give both, one for its absent types and one for the cut record.
    const bool gaps = tag == "some";
    EXPECT_EQ(newLines.find("> no aim file_type in qldata file\r\n") != std::string::npos, gaps);
    EXPECT_EQ(newLines.find("> qldata error in ") != std::string::npos, gaps);
    ASSERT_EQ(loaded.sub_packs.size(), ref.sub_packs.size());

    ASSERT_TRUE(loaded.encode_to_qldata(dir.w(tag + "_new.qldata"), dir.w("w0")));
    ASSERT_TRUE(fs::create_directories(dir / (tag + "_refw")));
    writePartByPart(ref, dir.w(tag + "_ref.qldata"), dir.w(tag + "_refw"));
    EXPECT_TRUE(qltest::cmpSame(dir / (tag + "_new.qldata"), dir / (tag + "_ref.qldata")));
  }
  // A pack's own container comes back unchanged.
  EXPECT_TRUE(qltest::cmpSame(dir / "all_new.qldata", dir / "all.qldata"));
}
