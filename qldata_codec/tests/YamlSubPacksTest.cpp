// Status and calibration YAML sub-packs.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>

#include "TestSupport.h"
#include "qldata_codec/Calib_params_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

using qltest::readFile;
using qltest::ScratchDir;
using qltest::writeFile;
namespace fs = std::filesystem;

namespace {

using qltest::qpath;

// Has nested maps, a boolean and a flow list. Its lines end in LF alone, so a CR in a written file
// comes from the writer.
const char* kStatus = "device:\n  model: K7\n  work_mode: 2\npost_proc:\n  merged_cloud: false\nlist: [1, 2]\n";

}  // namespace

// Loads the same text into both packs and compares what they write. They differ in two points: a
// null status creates no file while a null calibration creates an empty one, and only the status
// file ends with a line end.
TEST(YamlSubPacks, WrittenFilesAndNullDocuments) {
  ScratchDir dir;
  Slam_status_yaml_qldata_pack status;
  Calib_params_pack calib;
  status.write_to_file(dir.w("status_null.yaml"));
  EXPECT_FALSE(fs::exists(dir / "status_null.yaml"));
  calib.write_to_file(dir.w("calib_null.yaml"));
  ASSERT_TRUE(fs::exists(dir / "calib_null.yaml"));
  EXPECT_EQ(fs::file_size(dir / "calib_null.yaml"), 0u);

  writeFile(dir / "in.yaml", kStatus);
  status.load_data(dir.w("in.yaml"));
  calib.load_data(dir.w("in.yaml"));
  status.write_to_file(dir.w("status.yaml"));
  calib.write_to_file(dir.w("calib.yaml"));
  const std::string s = readFile(dir / "status.yaml");
  const std::string c = readFile(dir / "calib.yaml");
  EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
  EXPECT_NE(c.back(), '\n');
  EXPECT_EQ(s, c + "\r\n");
  // The first LF must directly follow the first CR, so line ends inside the document are converted
  // too, not just the last one.
  EXPECT_EQ(s.find('\n'), s.find("\r\n") + 1);

  // An independent YAML reader sees the same document.
  const std::string seen = qltest::run(
      "/usr/bin/python3 -c \"import yaml,sys; d=yaml.safe_load(open(sys.argv[1],'rb')); "
      "print(d['device']['model'], d['device']['work_mode'], d['post_proc']['merged_cloud'], d['list'])\" " +
      qltest::quote(dir / "status.yaml"));
  // Python prints False and an unquoted list only if the boolean and the numbers kept their types
  // on the way through the file.
  EXPECT_EQ(seen, "K7 2 False [1, 2]\n");

  // A missing status file keeps the document.
  status.load_data(dir.w("missing.yaml"));
  EXPECT_EQ(status.node["device"]["model"].as<std::string>(), "K7");
  calib.load_data(dir.w("missing.yaml"));
  EXPECT_EQ(calib.node["device"]["model"].as<std::string>(), "K7");
}

// The packs treat a broken file differently: the calibration pack catches the error and prints one
// line, the status pack lets the parser's exception out. In both cases the document loaded before
// must survive.
TEST(YamlSubPacks, SyntaxErrors) {
  ScratchDir dir;
  writeFile(dir / "good.yaml", "a: 1\n");
  writeFile(dir / "bad.yaml", "a: [1, 2\nb: {\n");
  Calib_params_pack calib;
  calib.load_data(dir.w("good.yaml"));
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(calib.load_data(dir.w("bad.yaml")));
  const std::string printed = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the start, so this is a prefix test; the parser's own
  // message after it may vary.
  EXPECT_EQ(printed.rfind("Calib_params_pack::load_data 2153 ", 0), 0u) << printed;
  EXPECT_EQ(printed.substr(printed.size() - 2), "\r\n");
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  EXPECT_EQ(calib.node["a"].as<int>(), 1);

  Slam_status_yaml_qldata_pack status;
  status.load_data(dir.w("good.yaml"));
  EXPECT_THROW(status.load_data(dir.w("bad.yaml")), YAML::ParserException);
  EXPECT_EQ(status.node["a"].as<int>(), 1);
}

// A YAML::Node is a handle, so copying or assigning one shares the tree behind it, and a change
// through one copy shows in the other. The copy a Qldata_pack takes must be independent, or
// editing the pack would alter the caller's document.
TEST(YamlSubPacks, CopiesShareTheDocumentExceptThePacksCopy) {
  Slam_status_yaml_qldata_pack source;
  source.node = YAML::Load(kStatus);
  Slam_status_yaml_qldata_pack copy(source);
  copy.node["post_proc"]["already_convert_to_big_coord"] = true;
  EXPECT_TRUE(source.node["post_proc"]["already_convert_to_big_coord"].IsDefined());

  Qldata_pack pack;
  pack.readd_sub_data_by_copy(&source);
  auto* held = dynamic_cast<Slam_status_yaml_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->default_file_name, L"slam_status.yaml");
  EXPECT_EQ(held->node["device"]["model"].as<std::string>(), "K7");
  held->node["device"]["model"] = "changed";
  EXPECT_EQ(source.node["device"]["model"].as<std::string>(), "K7");
  // The pack's own sub-pack given back to it.
  pack.readd_sub_data_by_copy(pack.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
  // The pointer is fetched again because adding the sub-pack may have replaced the object held
  // pointed to. The text must still be "changed", which requires the copy to be complete before
  // the old sub-pack goes away.
  held = dynamic_cast<Slam_status_yaml_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
  EXPECT_EQ(held->node["device"]["model"].as<std::string>(), "changed");

  Calib_params_pack calib;
  calib.node = YAML::Load("k: 1");
  Calib_params_pack calib_copy;
  calib_copy = calib;
  calib_copy.node["k"] = 2;
  EXPECT_EQ(calib.node["k"].as<int>(), 2);
}

// Takes one awkward value along three routes: the pack's copy, the text file and the data stream
// block. Each must give back the same value.
TEST(YamlSubPacks, AStatusTheEmitterWritesPlainIsCopiedWrittenAndReadBack) {
  // A ':' before a carriage return: the emitter writes the value plain, and
  // the parser refuses what it wrote.
  const std::string odd("a: \"b:\r\"\nc: 1\n", 14);
  ScratchDir dir;
  writeFile(dir / "odd.yaml", odd);
  Slam_status_yaml_qldata_pack source;
  source.load_data(dir.w("odd.yaml"));
  ASSERT_EQ(source.node["a"].as<std::string>(), "b:\r");

  Qldata_pack pack;
  pack.readd_sub_data_by_copy(&source);
  auto* held = dynamic_cast<Slam_status_yaml_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
  ASSERT_NE(held, nullptr);
  // A copy made by dumping the document and parsing the text again would fail on this value.
  EXPECT_EQ(held->node["a"].as<std::string>(), "b:\r");

  held->write_to_file(dir.w("copy.yaml"));
  Slam_status_yaml_qldata_pack from_file;
  from_file.load_data(dir.w("copy.yaml"));
  EXPECT_EQ(from_file.node["a"].as<std::string>(), "b:\r");
  // The key after the awkward value shows that the document does not break off at the carriage
  // return.
  EXPECT_EQ(from_file.node["c"].as<int>(), 1);

  QFile f(qpath(dir / "block.bin"));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
  held->toFile_MeOnly(f);
  f.seek(0);
  Slam_status_yaml_qldata_pack from_block;
  from_block.fromFile_MeOnly(f, 53);
  EXPECT_EQ(from_block.node["a"].as<std::string>(), "b:\r");
}

TEST(YamlSubPacks, DataStreamBlocks) {
  ScratchDir dir;
  Slam_status_yaml_qldata_pack status;
  status.node = YAML::Load(kStatus);
  Calib_params_pack calib;
  QFile f(qpath(dir / "s.bin"));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
  status.toFile_MeOnly(f);
  const qint64 after_status = f.pos();
  calib.toFile_MeOnly(f);
  // The file is read next through a separate handle, which sees only what QFile has passed on from
  // its buffer.
  f.flush();
  // No line end is added to the stored text: its last UTF-16 unit is no LF.
  const std::string bytes = readFile(dir / "s.bin");
  // An LF in big-endian UTF-16 is the bytes 00 0A. The length 2 is passed because the literal
  // begins with a NUL, which would otherwise end the string at once.
  EXPECT_NE(bytes.substr(after_status - 2, 2), std::string("\0\n", 2));
  f.seek(0);
  Slam_status_yaml_qldata_pack old;
  old.fromFile_MeOnly(f, 52);
  EXPECT_EQ(f.pos(), 0);
  EXPECT_TRUE(old.node.IsNull());
  Slam_status_yaml_qldata_pack back;
  back.fromFile_MeOnly(f, 53);
  // The dumps are compared because == on two nodes asks whether they are the same node, not
  // whether their contents match.
  EXPECT_EQ(YAML::Dump(back.node), YAML::Dump(status.node));
  Calib_params_pack calib_back;
  // The node is filled first to show that reading a null document's block replaces it rather than
  // leaving it alone.
  calib_back.node = YAML::Load("x: 1");
  calib_back.fromFile_MeOnly(f, 53);
  EXPECT_TRUE(calib_back.node.IsNull());
  EXPECT_TRUE(f.atEnd());

  // A stored text that is no YAML raises the parser's exception.
  Slam_status_yaml_qldata_pack bad;
  bad.node = YAML::Load("a: 1");
  f.resize(0);
  f.seek(0);
  {
    QDataStream out(&f);
    out << qint64(6) << QString("a: [1, 2\nb: {");
  }
  f.seek(0);
  EXPECT_THROW(bad.fromFile_MeOnly(f, 53), YAML::ParserException);
  // The exception must leave the earlier document in place.
  EXPECT_EQ(bad.node["a"].as<int>(), 1);
}
