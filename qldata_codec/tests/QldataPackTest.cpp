// Container object: loading from and writing to container files, the factory
// and copies, and the data-stream form.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>

#include <memory>

#include "PackTestSupport.h"
#include "TestSupport.h"
#include "qldata_codec/Calib_params_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

using qltest::readFile;
using qltest::ScratchDir;
using qltest::writeFile;
namespace fs = std::filesystem;

namespace {

// The text is in the exact form the decoder writes: the base time ended by a bare CR, then rows of
// seven numbers with six decimals and CR LF. The round trip below can therefore compare whole
// files byte for byte.
const char* kBasetimeText =
    "1700000000\r0.100000 1.000000 2.000000 3.000000 0.010000 0.020000 0.030000\r\n"
    "0.200000 -1.500000 2.500000 3.500000 0.040000 0.050000 -0.060000\r\n";
// Here the base time ends with CR LF, unlike in the basetime text. The integers at the row ends
// include -7 and 2147483647, the largest 32-bit signed value, so a lost sign or a narrower type
// would show in the round trip.
const char* kTrajectoryText =
    "1700000000\r\n"
    "1.500000 10.000000 20.000000 30.000000 0.500000 0.100000 0.200000 0.300000 1 2 3\r\n"
    "2.250000 10.000000 20.000000 30.000000 0.500000 0.100000 0.200000 0.300000 -7 2 2147483647\r\n";

// A container with basetime, RTK and trajectory-info parts.
void makeFixture(const ScratchDir& dir, const std::string& name) {
  writeFile(dir / "fx_basetime.txt", kBasetimeText);
  writeFile(dir / "fx_tra.txt", kTrajectoryText);
  writeFile(dir / "fx_rtk.txt", "rtk line\r\n");
  // Each call appends one record, so the container holds types 1, 3 and 10 in that order. The
  // codec's printing is captured only to keep it out of the test log.
  Qldata_codec codec;
  testing::internal::CaptureStdout();
  codec.add_single_file_to_qldata(1, dir.w("fx_basetime.txt"), dir.w(name));
  codec.add_single_file_to_qldata(3, dir.w("fx_rtk.txt"), dir.w(name));
  codec.add_single_file_to_qldata(10, dir.w("fx_tra.txt"), dir.w(name));
  testing::internal::GetCapturedStdout();
}

// Records the folder it is asked to write into.
class SpyBasetime : public Basetime_qldata_pack {
 public:
  // Looks at the folder during the call, because the encoder removes it before it returns and a
  // later check would find nothing. The base class then writes the real file, without which the
  // container would lack its basetime record.
  void write_to_file(const std::wstring& path) const override {
    seen = path;
    folder_existed = fs::is_directory(ql::common::pathFromWide(path).parent_path());
    Basetime_qldata_pack::write_to_file(path);
  }
  // Mutable because write_to_file is const and still has to record what it saw.
  mutable std::wstring seen;
  mutable bool folder_existed = false;
};

using qltest::qpath;

}  // namespace

TEST(QldataPack, ReloadEncodeDecodeKeepsTrajectoryParts) {
  ScratchDir dir;
  makeFixture(dir, "fx.qldata");
  fs::create_directories(dir / "work");
  testing::internal::CaptureStdout();
  Qldata_pack pack(dir.w("fx.qldata"), dir.w("work"));
  const std::string printed = testing::internal::GetCapturedStdout();
  // Type 9 is missing from the fixture.
  EXPECT_NE(printed.find("> no aim file_type in qldata file\r\n"), std::string::npos);
  // A type the container lacks gives a null pointer rather than an empty sub-pack, so callers have
  // to check before they use it.
  EXPECT_EQ(pack.get_sub_data_ptr_by_type(QLDATA_TRA_MATCH_MAT), nullptr);
  ASSERT_NE(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME), nullptr);
  ASSERT_NE(pack.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO), nullptr);
  // The extracted parts stay in "decode_temp".
  EXPECT_TRUE(fs::exists(dir / "work/decode_temp/basetime.txt"));
  EXPECT_TRUE(fs::exists(dir / "work/decode_temp/tra_info.txt"));
  EXPECT_TRUE(fs::exists(dir / "work/decode_temp/rtk.txt"));

  auto* bt = dynamic_cast<Basetime_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME));
  ASSERT_NE(bt, nullptr);
  EXPECT_EQ(bt->base_time, 1700000000u);
  EXPECT_EQ(bt->dq_basetime_data.size(), 2u);

  // A second reload into the same (no longer empty) folder changes nothing.
  pack.remove_sub_data_by_type(QLDATA_TRAJECTORY_INFO);
  // The folder still holds "decode_temp" from the constructor's load. The reload is skipped, which
  // shows because the type 10 part removed just before does not come back.
  pack.reload_data_from_qldata_file(dir.w("fx.qldata"), dir.w("work"));
  EXPECT_EQ(pack.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO), nullptr);
  testing::internal::CaptureStdout();
  // The same folder in another spelling: "work/decode_temp/.." resolves to "work", so the
  // leftovers are found again and the reload is skipped as before.
  pack.reload_data_from_qldata_file(dir.w("fx.qldata"), dir.w("work/decode_temp/.."));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(pack.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO), nullptr);
  // With the leftovers gone the same call loads again and type 10 returns, so it was the folder's
  // content that held the reload back and not the state of the pack.
  fs::remove_all(dir / "work/decode_temp");
  testing::internal::CaptureStdout();
  pack.reload_data_from_qldata_file(dir.w("fx.qldata"), dir.w("work"));
  testing::internal::GetCapturedStdout();
  ASSERT_NE(pack.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO), nullptr);

  // Encoding uses "temp_path_qldata_pack_write_out" in the work folder while
  // it runs and removes it after.
  auto* spy = new SpyBasetime();
  *static_cast<Basetime_qldata_pack*>(spy) = *dynamic_cast<Basetime_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME));
  // The spy has to take its copy of the rows before this line, since the held sub-pack is gone
  // afterwards.
  pack.remove_sub_data_by_type(QLDATA_BASETIME);
  // Put straight into the map: readd_sub_data_by_copy would store a copy, and the fields read
  // through the spy pointer below would stay unset.
  pack.sub_packs[QLDATA_BASETIME] = spy;
  fs::create_directories(dir / "work2");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(pack.encode_to_qldata(dir.w("out.qldata"), dir.w("work2")));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(spy->seen, dir.w("work2") + L"/temp_path_qldata_pack_write_out/basetime.txt");
  EXPECT_TRUE(spy->folder_existed);
  EXPECT_FALSE(fs::exists(dir / "work2/temp_path_qldata_pack_write_out"));
  EXPECT_TRUE(fs::is_empty(dir / "work2"));

  Qldata_codec codec;
  // Read back with the plain codec instead of a second Qldata_pack, so an error shared by the
  // pack's own writing and loading cannot cancel itself out.
  EXPECT_TRUE(codec.get_single_file_from_qldata(1, dir.w("bt_back.txt"), dir.w("out.qldata")));
  EXPECT_TRUE(codec.get_single_file_from_qldata(10, dir.w("tra_back.txt"), dir.w("out.qldata")));
  EXPECT_EQ(readFile(dir / "bt_back.txt"), kBasetimeText);
  EXPECT_EQ(readFile(dir / "tra_back.txt"), kTrajectoryText);
}

TEST(QldataPack, ReloadOfACutContainerSaysWhatItLacks) {
  ScratchDir dir;
  makeFixture(dir, "fx.qldata");
  const std::string whole = readFile(dir / "fx.qldata");
  // Half the length ends inside a record, whose stated length then reaches beyond the bytes that
  // are left. The expected message names just that.
  writeFile(dir / "cut.qldata", whole.substr(0, whole.size() / 2));
  for (const char* name : {"fx.qldata", "cut.qldata"}) {
    SCOPED_TRACE(name);
    // Each container gets its own work folder, because a load into a folder that already holds
    // extracted parts is skipped and would report nothing about the second file.
    const std::string work = std::string("work_") + name;
    fs::create_directories(dir / work);
    testing::internal::CaptureStdout();
    // A damaged container does not make the constructor throw. The finding is kept in
    // reload_problem(), which stays empty for a whole file, so a caller has to ask for it.
    Qldata_pack pack(dir.w(name), dir.w(work));
    testing::internal::GetCapturedStdout();
    if (std::string(name) == "fx.qldata") {
      EXPECT_EQ(pack.reload_problem(), "");
      continue;
    }
    const std::string& problem = pack.reload_problem();
    // rfind with start position 0 can match only at the beginning, so this checks that the message
    // starts with the file's path.
    EXPECT_EQ(problem.rfind(ql::common::pathToUtf8(dir / name) + ": record of type ", 0), 0u) << problem;
    EXPECT_NE(problem.find(" at offset "), std::string::npos) << problem;
    EXPECT_NE(problem.find("runs past the end of the file"), std::string::npos) << problem;
    // A copy keeps the finding.
    const Qldata_pack copy(pack);
    EXPECT_EQ(copy.reload_problem(), problem);
  }
}

TEST(QldataPack, EncodeConditions) {
  ScratchDir dir;
  // The word marks the destination: as long as it can be read back, a refused encode has not
  // touched the file.
  writeFile(dir / "out.qldata", "keep");
  Qldata_pack pack;
  const auto tra = qltest::sampleTrajectoryInfo();
  pack.readd_sub_data_by_copy(&tra);
  // A trajectory-info part alone is not enough. Without a basetime sub-pack the encode is refused
  // before the destination is changed.
  EXPECT_FALSE(pack.encode_to_qldata(dir.w("out.qldata"), dir.w()));
  EXPECT_EQ(readFile(dir / "out.qldata"), "keep");

  // A basetime sub-pack and a trajectory-info sub-pack without rows: only
  // the basetime record.
  pack.clear();
  const auto bt = qltest::sampleBasetime();
  pack.readd_sub_data_by_copy(&bt);
  Trajectory_info_qldata_pack empty_tra;
  pack.readd_sub_data_by_copy(&empty_tra);
  // The pack could be encoded now, so only the missing work folder causes this refusal. It has to
  // run before the successful encode, which overwrites the marker.
  EXPECT_FALSE(pack.encode_to_qldata(dir.w("out.qldata"), dir.w("no_such_folder")));
  EXPECT_EQ(readFile(dir / "out.qldata"), "keep");
  EXPECT_TRUE(pack.encode_to_qldata(dir.w("out.qldata"), dir.w()));
  const std::string container = readFile(dir / "out.qldata");
  // The basetime header is four 8-byte values (record length, type, base time, row count), 32
  // bytes in all. Each of the two rows holds seven doubles, 56 bytes, which makes 144. A record
  // for the empty trajectory part would make the file longer.
  EXPECT_EQ(container.size(), 32u + 2 * 56u);
  // The type follows the 8-byte record length in little-endian order, so byte 8 is its lowest
  // byte.
  EXPECT_EQ(container[8], '\x01');

  // The records are staged beside the destination: a stale staging file
  // from an interrupted write never leaks into the container (here its first
  // record is appended, the basetime sub-pack writing no file), and a
  // destination that cannot be replaced (a folder) keeps what it was, with
  // no staging file left behind.
  writeFile(dir / "out.qldata.writing", "stale");
  // A basetime sub-pack without rows still meets the condition that one is present, so the encode
  // succeeds although it adds no record of its own.
  Basetime_qldata_pack no_rows;
  pack.readd_sub_data_by_copy(&no_rows);
  pack.readd_sub_data_by_copy(&tra);
  EXPECT_TRUE(pack.encode_to_qldata(dir.w("out.qldata"), dir.w()));
  // The first record is now type 10. Had the five characters of "stale" stayed in front, byte 8
  // would be a high byte of the record length, which is zero for a record this short.
  EXPECT_EQ(readFile(dir / "out.qldata").substr(8, 1), "\x0a");
  EXPECT_FALSE(fs::exists(dir / "out.qldata.writing"));
  // The inner folder keeps the destination from being empty, so a plain remove could not clear it
  // away either. Finding it afterwards shows that the failed write left the contents alone.
  fs::create_directories(dir / "folder.qldata/inside");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(pack.encode_to_qldata(dir.w("folder.qldata"), dir.w()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("> cannot write "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir / "folder.qldata/inside"));
  EXPECT_FALSE(fs::exists(dir / "folder.qldata.writing"));

  // A reload needs an existing work folder.
  EXPECT_THROW(pack.reload_data_from_qldata_file(dir.w("out.qldata"), dir.w("no_such_folder")), fs::filesystem_error);
}

TEST(QldataPack, FactoryAndCopies) {
  // The valid types run from 1 to 15, so 0 and 16 are the nearest values outside. The factory
  // answers null for them and does not throw.
  EXPECT_EQ(Base_qldata_sub_pack::New(static_cast<QLDATA_SUB_FILE_TYPE>(0)), nullptr);
  EXPECT_EQ(Base_qldata_sub_pack::New(static_cast<QLDATA_SUB_FILE_TYPE>(16)), nullptr);
  struct Case {
    QLDATA_SUB_FILE_TYPE type;
    const wchar_t* name;
  };
  // The default name is not always the name of an extracted file: type 10 is "trajectory_info.txt"
  // here, while a reload leaves it in "decode_temp" as "tra_info.txt".
  const Case cases[] = {{QLDATA_BASETIME, L"basetime.txt"},
                        {QLDATA_IMU_RAW, L"imu_raw_data.txt"},
                        {QLDATA_RTK, L"rtk.txt"},
                        {QLDATA_LOOP_MARKINFO, L"loop_markinfo.txt"},
                        {QLDATA_MARK_POINT, L"mark_point.txt"},
                        {QLDATA_SLAM_STATUS_YAML, L"slam_status.yaml"},
                        {QLDATA_VIDEO_INFO, L"video_timestamp.txt"},
                        {QLDATA_RTK_IMU_RAW, L"rtk_imu_raw_data.txt"},
                        {QLDATA_TRA_MATCH_MAT, L"rtk_tra_match_result.txt"},
                        {QLDATA_TRAJECTORY_INFO, L"trajectory_info.txt"},
                        {QLDATA_RTK_RAW, L"rtk_raw_data.txt"},
                        {QLDATA_TRAJECTORY_LAS, L"tra.las"},
                        {QLDATA_CAM_INI, L"cam.ini"},
                        {QLDATA_ALG_OUT_MARK_POINTS, L"alg_out_mark_point_coords.txt"},
                        {QLDATA_CALIB_PARAMS, L"calib_params.yaml"}};
  for (const auto& c : cases) {
    // New hands ownership to the caller, hence the unique_ptr.
    std::unique_ptr<Base_qldata_sub_pack> p(Base_qldata_sub_pack::New(c.type));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, c.type);
    EXPECT_EQ(p->default_file_name, c.name);
  }
  // The temporary unique_ptr lives until the end of the whole expression, so the cast works on a
  // live object. Its result is only compared with null.
  EXPECT_NE(dynamic_cast<Trajectory_info_qldata_pack*>(
                std::unique_ptr<Base_qldata_sub_pack>(Base_qldata_sub_pack::New(QLDATA_TRAJECTORY_INFO)).get()),
            nullptr);

  Qldata_pack pack;
  EXPECT_FALSE(pack.isDataValid());
  const auto bt = qltest::sampleBasetime();
  pack.readd_sub_data_by_copy(&bt);
  EXPECT_TRUE(pack.isDataValid());
  // The pack's own sub-pack given back to it.
  pack.readd_sub_data_by_copy(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME));
  // The argument was the very object being replaced. Deleting the held sub-pack before copying
  // from it would read freed memory, so the content is compared in full.
  qltest::expectSameBasetime(*dynamic_cast<Basetime_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME)), bt);
  // A base object claiming a type is not of that class: nothing changes.
  Base_qldata_sub_pack impostor;
  impostor.type = QLDATA_TRAJECTORY_INFO;
  pack.readd_sub_data_by_copy(&impostor);
  pack.readd_sub_data_by_copy(nullptr);
  EXPECT_EQ(pack.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO), nullptr);

  const auto ti = qltest::sampleTrajectoryInfo();
  pack.readd_sub_data_by_copy(&ti);
  Qldata_pack copy(pack);
  auto& self = pack;
  // Self-assignment through a reference. An assignment that cleared its target first would lose
  // both sub-packs, since the source is the same object.
  pack = self;
  ASSERT_EQ(pack.sub_packs.size(), 2u);
  qltest::expectSameTrajectoryInfo(
      *dynamic_cast<Trajectory_info_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO)), ti);
  // Copies share nothing.
  EXPECT_NE(copy.get_sub_data_ptr_by_type(QLDATA_BASETIME), pack.get_sub_data_ptr_by_type(QLDATA_BASETIME));
  // Changing the copy must leave the original's base time alone, which differing pointers alone
  // would not prove for the data behind them.
  dynamic_cast<Basetime_qldata_pack*>(copy.get_sub_data_ptr_by_type(QLDATA_BASETIME))->base_time = 1;
  EXPECT_EQ(dynamic_cast<Basetime_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME))->base_time,
            bt.base_time);
  // The target already holds a type 10 part before the assignment, so the old content has to give
  // way to the two parts of the source.
  Qldata_pack assigned;
  assigned.readd_sub_data_by_copy(&ti);
  assigned = copy;
  EXPECT_EQ(assigned.sub_packs.size(), 2u);
}

TEST(QldataPack, DataStreamForm) {
  ScratchDir dir;
  QFile file(qpath(dir / "project.bin"));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
  Qldata_pack empty;
  empty.toFile_MeOnly(file);
  // readFile opens the file on its own and would miss bytes still held in QFile's buffer.
  file.flush();
  // An empty pack is written as a 32-bit count of zero and nothing else.
  EXPECT_EQ(readFile(dir / "project.bin"), std::string(4, '\0'));
  file.seek(0);
  // At version 52 no pack is expected in the stream, so not a byte is consumed. At 53 the count is
  // read and the position moves to 4.
  empty.fromFile_MeOnly(file, 52);
  EXPECT_EQ(file.pos(), 0);
  empty.fromFile_MeOnly(file, 53);
  EXPECT_EQ(file.pos(), 4);
  EXPECT_FALSE(empty.isDataValid());

  // Round trip at the current version, with a base time of 2^63 + 5.
  Qldata_pack pack;
  // This value is above the signed 64-bit range, and a double cannot hold it: it would round to
  // 2^63 and lose the 5.
  const auto bt = qltest::sampleBasetime(9223372036854775813ull);
  const auto ti = qltest::sampleTrajectoryInfo(9223372036854775813ull);
  pack.readd_sub_data_by_copy(&bt);
  pack.readd_sub_data_by_copy(&ti);
  // Drops the empty form's four bytes and starts over, so that the end position taken below
  // belongs to this form alone.
  file.resize(0);
  file.seek(0);
  pack.toFile_MeOnly(file);
  const qint64 end = file.pos();
  file.seek(0);
  Qldata_pack back;
  back.fromFile_MeOnly(file, 53);
  // Reading has to stop exactly where writing stopped, or whatever follows in the same file would
  // be read from the wrong place.
  EXPECT_EQ(file.pos(), end);
  ASSERT_EQ(back.sub_packs.size(), 2u);
  qltest::expectSameBasetime(*dynamic_cast<Basetime_qldata_pack*>(back.get_sub_data_ptr_by_type(QLDATA_BASETIME)), bt);
  qltest::expectSameTrajectoryInfo(
      *dynamic_cast<Trajectory_info_qldata_pack*>(back.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO)), ti);

  // Read into a pack that already holds type 10: the held one stays and the
  // block is read past.
  Qldata_pack holder;
  Trajectory_info_qldata_pack mine;
  // A base time of 5 tells the held part from the one in the stream.
  mine.base_time = 5;
  holder.readd_sub_data_by_copy(&mine);
  file.seek(0);
  holder.fromFile_MeOnly(file, 53);
  EXPECT_EQ(file.pos(), end);
  EXPECT_EQ(dynamic_cast<Trajectory_info_qldata_pack*>(holder.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO))->base_time,
            5u);
  EXPECT_NE(holder.get_sub_data_ptr_by_type(QLDATA_BASETIME), nullptr);
}

TEST(QldataPack, DataStreamUnknownTypeAndEarlyEnd) {
  ScratchDir dir;
  const auto bt = qltest::sampleBasetime();
  Qldata_pack one;
  one.readd_sub_data_by_copy(&bt);
  {
    // The inner scope closes the file, so all its bytes are on disk when they are read back.
    QFile f(qpath(dir / "one.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    one.toFile_MeOnly(f);
  }
  const std::string form = readFile(dir / "one.bin");

  // Count 3: type 1, then type 99, then bytes that are never read.
  std::string unknown = form;
  // QDataStream writes big-endian by default, so the low byte of the count is byte 3. The form
  // holds one sub-pack and now claims three.
  unknown[3] = '\x03';
  // The type is an 8-byte big-endian integer, and 0x63 is 99. The explicit length is needed
  // because the literal would otherwise end at its first zero byte.
  unknown += std::string("\0\0\0\0\0\0\0\x63", 8) + "never read";
  writeFile(dir / "unknown.bin", unknown);
  QFile f(qpath(dir / "unknown.bin"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  Qldata_pack pack;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(pack.fromFile_MeOnly(f, 53));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(pack.sub_packs.size(), 1u);
  EXPECT_NE(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME), nullptr);
  // The eight bytes of the unknown type are consumed and nothing after them. Parts read earlier
  // stay in the pack, so a false answer does not mean an empty pack.
  EXPECT_EQ(f.pos(), static_cast<qint64>(form.size() + 8));

  // Count 1000 where one sub-pack is held: stops at the stream's end.
  std::string longer = form;
  // 0x03E8 is 3 * 256 + 232 = 1000, again in big-endian order.
  longer.replace(0, 4, std::string("\0\0\x03\xE8", 4));
  writeFile(dir / "longer.bin", longer);
  QFile g(qpath(dir / "longer.bin"));
  ASSERT_TRUE(g.open(QIODevice::ReadOnly));
  Qldata_pack pack2;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(pack2.fromFile_MeOnly(g, 53));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ends after 1 of 1000"), std::string::npos);
  ASSERT_EQ(pack2.sub_packs.size(), 1u);
  EXPECT_EQ(dynamic_cast<Basetime_qldata_pack*>(pack2.get_sub_data_ptr_by_type(QLDATA_BASETIME))->dq_basetime_data.size(),
            2u);
}

// YAML text that the parser refuses (an unclosed flow list and map).
const char* const kNotYaml = "a: [1, 2\nb: {\n";

TEST(QldataPack, YamlPartsThatAreNoYamlLoadEmptyAndTheRestLoads) {
  ScratchDir dir;
  makeFixture(dir, "fx.qldata");
  writeFile(dir / "bad.yaml", kNotYaml);
  {
    Qldata_codec codec;
    testing::internal::CaptureStdout();
    // Adding a part does not parse it, so text that is no YAML goes into the container without
    // complaint and fails only when the pack is loaded.
    ASSERT_TRUE(codec.add_single_file_to_qldata(QLDATA_SLAM_STATUS_YAML, dir.w("bad.yaml"), dir.w("fx.qldata")));
    ASSERT_TRUE(codec.add_single_file_to_qldata(QLDATA_CALIB_PARAMS, dir.w("bad.yaml"), dir.w("fx.qldata")));
    testing::internal::GetCapturedStdout();
  }
  // The constructor and a reload of a default-constructed pack alike.
  for (const bool by_constructor : {true, false}) {
    // Separate folders, since the second load would otherwise find the first one's extracted parts
    // and be skipped.
    const std::string work = by_constructor ? "work_ctor" : "work_reload";
    fs::create_directories(dir / work);
    std::unique_ptr<Qldata_pack> pack;
    testing::internal::CaptureStdout();
    ASSERT_NO_THROW({
      if (by_constructor) {
        pack = std::make_unique<Qldata_pack>(dir.w("fx.qldata"), dir.w(work));
      } else {
        pack = std::make_unique<Qldata_pack>();
        pack->reload_data_from_qldata_file(dir.w("fx.qldata"), dir.w(work));
      }
    });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("> cannot load part 6 of "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Calib_params_pack::load_data 2153 "), std::string::npos) << printed;
    for (const auto type : {QLDATA_BASETIME, QLDATA_RTK, QLDATA_TRAJECTORY_INFO})
      EXPECT_NE(pack->get_sub_data_ptr_by_type(type), nullptr) << type;
    auto* status = dynamic_cast<Slam_status_yaml_qldata_pack*>(pack->get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
    auto* calib = dynamic_cast<Calib_params_pack*>(pack->get_sub_data_ptr_by_type(QLDATA_CALIB_PARAMS));
    ASSERT_NE(status, nullptr);
    ASSERT_NE(calib, nullptr);
    // The sub-pack exists but its node is null, so a non-null pointer does not tell a caller that
    // there is YAML to use.
    EXPECT_TRUE(status->node.IsNull());
    EXPECT_TRUE(calib->node.IsNull());
  }
}

TEST(QldataPack, DataStreamWithYamlBlocksThatAreNoYamlReadsOnAndAnswersFalse) {
  ScratchDir dir;
  const auto bt = qltest::sampleBasetime();
  Qldata_pack good;
  good.readd_sub_data_by_copy(&bt);
  QFile file(qpath(dir / "form.bin"));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
  good.toFile_MeOnly(file);
  file.seek(0);
  Qldata_pack back;
  // The whole form answers true, which gives the false answers below their meaning.
  EXPECT_TRUE(back.fromFile_MeOnly(file, 53));

  // Count 3: a status block and a calibration block holding no YAML, then
  // the basetime block.
  const std::string basetime_form = readFile(dir / "form.bin").substr(4);
  file.resize(0);
  file.seek(0);
  {
    QDataStream out(&file);
    out << qint32(3);
    // A block starts with its type twice, each as a 64-bit integer, followed here by the text as a
    // QString.
    for (const qint64 type : {qint64(6), qint64(15)}) out << type << type << QString(kNotYaml);
  }
  file.write(basetime_form.data(), static_cast<qint64>(basetime_form.size()));
  const qint64 end = file.pos();
  file.seek(0);
  Qldata_pack pack;
  testing::internal::CaptureStdout();
  // Starts as true, so the false expected below can only come from the call itself.
  bool whole = true;
  EXPECT_NO_THROW(whole = pack.fromFile_MeOnly(file, 53));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(whole);
  EXPECT_NE(printed.find("> cannot read sub pack type 6 from data stream: "), std::string::npos) << printed;
  EXPECT_NE(printed.find("> cannot read sub pack type 15 from data stream: "), std::string::npos) << printed;
  // The bad text is consumed in full although it cannot be parsed. The stream therefore stands at
  // the start of the next block, and the basetime part behind the two bad ones still loads.
  EXPECT_EQ(file.pos(), end);
  qltest::expectSameBasetime(*dynamic_cast<Basetime_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_BASETIME)), bt);
  auto* status = dynamic_cast<Slam_status_yaml_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->node.IsNull());

  // A form cut short in a block answers false too.
  file.resize(4 + 8);
  file.seek(0);
  Qldata_pack cut;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(cut.fromFile_MeOnly(file, 53));
  testing::internal::GetCapturedStdout();
}
