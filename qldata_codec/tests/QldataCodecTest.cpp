// Record codec: encode and decode of every part type, start offsets, single
// parts, replacing parts, byte-range copies and corrupt containers.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "TestSupport.h"
#include "common/ByteOrder.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_record/RecordReader.h"

using qltest::readFile;
using qltest::ScratchDir;
using qltest::writeFile;
namespace fs = std::filesystem;

namespace {

std::string u64le(std::uint64_t v) { return ql::common::le_bytes(v); }

// Builds a record with a 24-byte header of three little-endian 64-bit words: total size including
// the header, type, and payload size. The payload "first" with type 3 gives 29, 3, 5 and then the
// five bytes.
std::string genericRecord(std::uint64_t type, const std::string& payload) {
  return u64le(payload.size() + 24) + u64le(type) + u64le(payload.size()) + payload;
}

// Returns the types in the order they are stored, so tests can check the record order as well as
// which parts are present.
std::vector<std::uint64_t> recordTypes(const fs::path& qldata) {
  ql::qldata_record::RecordReader reader(qldata);
  std::vector<std::uint64_t> types;
  ql::qldata_record::RecordInfo r;
  while (reader.next(r)) types.push_back(r.type);
  return types;
}

// This is the exact form extraction produces: a lone CR after the base time, CRLF after each row,
// six decimals. Part 1 is parsed and printed again, so just this form can come back byte for byte.
const char* kBasetimeExtracted =
    "1700000000\r0.100000 1.000000 2.000000 3.000000 0.010000 0.020000 0.030000\r\n"
    "0.200000 1.500000 2.500000 3.500000 0.040000 0.050000 0.060000\r\n";

// Part files of all fifteen types in a folder: index by type.
struct Parts {
  // Slot 0 stays empty so that the index equals the record type.
  std::wstring in[16];
  std::wstring out[16];
};

// Writes one input file per type. Part 12 is 1048577 bytes, one byte over a full copy chunk of
// 1048576, so its copy has to handle a remainder. The other opaque parts differ in length and in
// their first line, so swapped parts would be noticed.
Parts makeParts(const ScratchDir& dir) {
  Parts p;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  for (int t = 1; t <= 15; ++t) {
    const std::string name = "part" + std::to_string(t);
    p.in[t] = dir.w("in/" + name);
    p.out[t] = dir.w("out/" + name);
    std::string bytes;
    if (t == 1)
      bytes = kBasetimeExtracted;
    else if (t == 12)
      bytes = qltest::patternBytes(1048577, 12);
    else
      bytes = "type " + std::to_string(t) + " line\r\n" + qltest::patternBytes(100 + t, t);
    writeFile(dir / ("in/" + name), bytes);
  }
  return p;
}

// encode takes type 8 third, right after types 1 and 2, so the arguments are not in numeric order.
// All of them are wide strings, and a swap would compile without complaint.
bool encodeParts(Qldata_codec& codec, const std::wstring& out, const std::wstring* in) {
  return codec.encode(out, in[1], in[2], in[8], in[3], in[4], in[5], in[6], in[7], in[9], in[10], in[11], in[12],
                      in[13], in[14], in[15]);
}

// decode places type 8 after type 13, unlike encode, so the two argument lists must not be copied
// from one another.
void decodeParts(Qldata_codec& codec, const std::wstring& qldata, const std::wstring* out, std::uint64_t offset) {
  codec.decode(qldata, out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[9], out[10], out[11], out[12],
               out[13], out[8], out[14], out[15], offset);
}

}  // namespace

TEST(QldataCodec, BasetimeTextEncodesToRecordAndBack) {
  ScratchDir dir;
  Qldata_codec codec;
  writeFile(dir / "b.txt", "123 1 2 3 4 5 6 7");
  EXPECT_TRUE(codec.add_single_file_to_qldata(1, dir.w("b.txt"), dir.w("c.qldata")));
  // The record starts with size, type, base time and row count, 32 bytes in all. One row of seven
  // doubles adds 56, which gives 88.
  const std::string expected = u64le(88) + u64le(1) + u64le(123) + u64le(1);
  EXPECT_EQ(readFile(dir / "c.qldata").substr(0, 32), expected);
  EXPECT_TRUE(codec.get_single_file_from_qldata(1, dir.w("back.txt"), dir.w("c.qldata")));
  EXPECT_EQ(readFile(dir / "back.txt"), "123\r1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000\r\n");

  // Only a base time: a 32-byte record with no rows.
  writeFile(dir / "b0.txt", "123\r\n");
  EXPECT_TRUE(codec.add_single_file_to_qldata(1, dir.w("b0.txt"), dir.w("c0.qldata")));
  EXPECT_EQ(readFile(dir / "c0.qldata"), u64le(32) + u64le(1) + u64le(123) + u64le(0));
  EXPECT_TRUE(codec.get_single_file_from_qldata(1, dir.w("back0.txt"), dir.w("c0.qldata")));
  EXPECT_EQ(readFile(dir / "back0.txt"), "123\r");
}

TEST(QldataCodec, EncodeDecodeAllFifteenTypesByteIdentical) {
  ScratchDir dir;
  Qldata_codec codec;
  const Parts p = makeParts(dir);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(encodeParts(codec, dir.w("c.qldata"), p.in));
  const std::string printed = testing::internal::GetCapturedStdout();
  // Of all fifteen parts, type 11 alone announces itself on standard output when encoding
  // succeeds.
  EXPECT_EQ(printed, "> " + ql::common::wideToUtf8(p.in[11]) + " to " + ql::common::wideToUtf8(dir.w("c.qldata")) +
                         "\r\n");
  // Type 11 is stored last, after type 15, and the others follow in ascending order.
  EXPECT_EQ(recordTypes(dir / "c.qldata"),
            (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 11}));

  decodeParts(codec, dir.w("c.qldata"), p.out, 0);
  for (int t = 1; t <= 15; ++t)
    EXPECT_TRUE(qltest::cmpSame(dir / ("in/part" + std::to_string(t)), dir / ("out/part" + std::to_string(t))))
        << "type " << t;

  // The same container after 1000 bytes of other data, decoded at its offset.
  writeFile(dir / "joined.bin", qltest::patternBytes(1000, 99) + readFile(dir / "c.qldata"));
  // The folder is emptied first, because files left from the decode above would let the comparison
  // pass even if nothing were written.
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  decodeParts(codec, dir.w("joined.bin"), p.out, 1000);
  for (int t = 1; t <= 15; ++t)
    EXPECT_TRUE(qltest::cmpSame(dir / ("in/part" + std::to_string(t)), dir / ("out/part" + std::to_string(t))))
        << "offset 1000, type " << t;
}

TEST(QldataCodec, BasetimeComesBackInExtractionForm) {
  ScratchDir dir;
  Qldata_codec codec;
  // The input has plain LF line ends and 7.0000004, which six decimals print as 7.000000. The text
  // is therefore normalised and not kept as it was.
  writeFile(dir / "b.txt", "42\n1 2 3 4 5 6 7.0000004\n0.5 0.25 0 0 0 0 -1\n");
  EXPECT_TRUE(codec.add_single_file_to_qldata(1, dir.w("b.txt"), dir.w("c.qldata")));
  EXPECT_TRUE(codec.get_single_file_from_qldata(1, dir.w("o.txt"), dir.w("c.qldata")));
  EXPECT_EQ(readFile(dir / "o.txt"),
            "42\r1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000\r\n"
            "0.500000 0.250000 0.000000 0.000000 0.000000 0.000000 -1.000000\r\n");
}

TEST(QldataCodec, EncodeMessagesForMissingInputs) {
  ScratchDir dir;
  Qldata_codec codec;
  writeFile(dir / "b.txt", "1 1 2 3 4 5 6 7");
  // The old content shows whether a refused encode touches an existing container.
  writeFile(dir / "c.qldata", "old");
  std::wstring in[16];
  for (int t = 2; t <= 15; ++t) in[t] = dir.w("missing" + std::to_string(t));

  // The basetime part is mandatory. Without it encode stops at once, names the missing file and
  // leaves the container as it was.
  in[1] = dir.w("no_basetime.txt");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(encodeParts(codec, dir.w("c.qldata"), in));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "In Qldata_codec::encode, Miss " + ql::common::wideToUtf8(in[1]) + ", return directly\r\n");
  EXPECT_EQ(readFile(dir / "c.qldata"), "old");

  in[1] = dir.w("b.txt");
  testing::internal::CaptureStdout();
  // The other fourteen parts are optional. Each missing one is reported and skipped, and the call
  // still succeeds with a container that holds just the basetime record in place of the old
  // content.
  EXPECT_TRUE(encodeParts(codec, dir.w("c.qldata"), in));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(recordTypes(dir / "c.qldata"), std::vector<std::uint64_t>{1});
  std::size_t misses = 0;
  // Stepping pos past each match makes the next search find a new one. Types 2 to 15 are missing,
  // hence 14 messages.
  for (std::size_t pos = 0; (pos = printed.find(", Miss ", pos)) != std::string::npos; ++pos) ++misses;
  EXPECT_EQ(misses, 14u);
  // A missing type 11 file is reported under a different function name from the one in the
  // basetime message.
  EXPECT_NE(printed.find("In Qldata_codec::encode_tiny_info_qldata, Miss " + ql::common::wideToUtf8(in[11]) + "\r\n"),
            std::string::npos);
}

TEST(QldataCodec, AddSingleFileRefusals) {
  ScratchDir dir;
  Qldata_codec codec;
  writeFile(dir / "b.txt", "1 1 2 3 4 5 6 7");
  writeFile(dir / "rtk.txt", "rtk\r\n");
  // The GBK bytes of the refusal, converted by iconv.
  const std::string gbk = qltest::run("printf '> 编码basetime文件时需要作为qldata文件的起始\\r\\n' | iconv -f UTF-8 -t GBK");
  // Stops here if the command gave no output, since the refusal case below would otherwise be
  // compared with an empty text.
  ASSERT_FALSE(gbk.empty());
  struct Case {
    std::uint64_t type;
    const char* source;
    bool result;
    std::string printed;
  };
  // The cases share one container and depend on their order. The first call of type 1 creates it
  // and the first call of type 3 appends to it, so repeating either call is refused. Types 0 and
  // 16 lie just outside the valid range of 1 to 15.
  const Case cases[] = {
      {1, "b.txt", true, ""},
      {1, "b.txt", false, gbk},
      {3, "rtk.txt", true, ""},
      {3, "rtk.txt", false, "> qldata file exist same type sub file\r\n"},
      {16, "rtk.txt", false, "> error file type\r\n"},
      {0, "rtk.txt", false, "> error file type\r\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(codec.add_single_file_to_qldata(c.type, dir.w(c.source), dir.w("c.qldata")), c.result) << c.type;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.type;
  }
  // The refused calls must have added nothing, so just the two successful ones show up.
  EXPECT_EQ(recordTypes(dir / "c.qldata"), (std::vector<std::uint64_t>{1, 3}));
  // A container that cannot be written is no success.
  EXPECT_FALSE(codec.add_single_file_to_qldata(2, dir.w("rtk.txt"), dir.w("no_folder/c.qldata")));
}

TEST(QldataCodec, RecordWalkRules) {
  ScratchDir dir;
  Qldata_codec codec;
  // Two records of type 3: decode keeps the second, get_single_file the first.
  writeFile(dir / "two.qldata", genericRecord(3, "first") + genericRecord(3, "second") + genericRecord(11, "raw"));
  // Paths left empty mean that the part is not wanted. Here only type 3 gets an output file.
  std::wstring out[16];
  out[3] = dir.w("rtk.txt");
  testing::internal::CaptureStdout();
  codec.decode(dir.w("two.qldata"), out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[9], out[10], out[11],
               out[12], out[13], out[8], out[14], out[15], 0);
  // The type 11 record with its raw payload is reported as an error, yet the type 3 part is still
  // written.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "> File type 11, error in " + ql::common::wideToUtf8(dir.w("two.qldata")) + "\r\n");
  EXPECT_EQ(readFile(dir / "rtk.txt"), "second");
  EXPECT_TRUE(codec.get_single_file_from_qldata(3, dir.w("first.txt"), dir.w("two.qldata")));
  EXPECT_EQ(readFile(dir / "first.txt"), "first");
  // This lookup goes by the record type alone, so the type 11 record that decode complained about
  // still counts as present.
  EXPECT_TRUE(codec.qldata_already_has_file_with_type(11, dir.w("two.qldata")));
  EXPECT_FALSE(codec.qldata_already_has_file_with_type(9, dir.w("two.qldata")));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(codec.get_single_file_from_qldata(9, dir.w("x.txt"), dir.w("two.qldata")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "> no aim file_type in qldata file\r\n");

  // An empty payload creates no file and leaves an older one alone.
  writeFile(dir / "empty.qldata", genericRecord(4, ""));
  writeFile(dir / "loop.txt", "older");
  // Clearing the type 3 path leaves type 4 as the only part asked for.
  out[3].clear();
  out[4] = dir.w("loop.txt");
  codec.decode(dir.w("empty.qldata"), out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[9], out[10],
               out[11], out[12], out[13], out[8], out[14], out[15], 0);
  EXPECT_EQ(readFile(dir / "loop.txt"), "older");

  // A record type outside 1..15 found by get_single_file.
  writeFile(dir / "odd.qldata", genericRecord(99, "x"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(codec.get_single_file_from_qldata(99, dir.w("x.txt"), dir.w("odd.qldata")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "> file_type error for not defineds\r\n");
}

TEST(QldataCodec, CorruptContainerIsReportedWithoutRunawayOutput) {
  ScratchDir dir;
  Qldata_codec codec;
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t type;
    std::size_t max_bytes;
  };
  // In the first case the two sizes agree with each other, and only the file's end shows that they
  // are wrong: three bytes follow the header. In the second, 2^61 rows of 56 bytes wrap to 0 in
  // 64-bit arithmetic, so a check that multiplies would miss it. One row does fit, and its text is
  // 2 bytes for the base time plus 64 for the row, 66 in all and within the limit of 70.
  const Case cases[] = {
      {"payload past the end", u64le(1ull << 40) + u64le(2) + u64le((1ull << 40) - 24) + "abc", 2, 3},
      {"row count larger than the record",
       u64le(32 + 56) + u64le(1) + u64le(5) + u64le(1ull << 61) + std::string(56, '\0'), 1, 70},
  };
  for (const auto& c : cases) {
    writeFile(dir / "bad.qldata", c.bytes);
    std::wstring out[16];
    out[1] = dir.w("b.txt");
    out[2] = dir.w("imu.txt");
    testing::internal::CaptureStdout();
    codec.decode(dir.w("bad.qldata"), out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[9], out[10],
                 out[11], out[12], out[13], out[8], out[14], out[15], 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    // decode returns no result that this test could check, so the printed message is what shows
    // the error.
    EXPECT_NE(printed.find("> qldata error in " + ql::common::wideToUtf8(dir.w("bad.qldata"))), std::string::npos)
        << c.name;
    const fs::path written = c.type == 1 ? dir / "b.txt" : dir / "imu.txt";
    // file_size throws when the file is missing, so the output must exist, but it may hold no more
    // than the bytes that were really there.
    EXPECT_LE(fs::file_size(written), c.max_bytes) << c.name;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(codec.get_single_file_from_qldata(c.type, dir.w("single.txt"), dir.w("bad.qldata"))) << c.name;
    // The text is not needed, but the call also ends the capture, which has to happen before the
    // next one starts.
    testing::internal::GetCapturedStdout();
    EXPECT_LE(fs::file_size(dir / "single.txt"), c.max_bytes) << c.name;
    testing::internal::CaptureStdout();
    // The last argument, 1048592, is far larger than either container, which are 27 and 88 bytes
    // long, so the call must fail.
    EXPECT_FALSE(codec.decode_basetime_file(dir.w("bt.txt"), dir.w("bad.qldata"), 16 + (1ull << 20))) << c.name;
    testing::internal::GetCapturedStdout();
  }
}

TEST(QldataCodec, ReAddReplacesOneTypeAndKeepsOthers) {
  ScratchDir dir;
  Qldata_codec codec;
  const Parts p = makeParts(dir);
  // Seven decimals are used on purpose, so that the rounding checked at the end of the test
  // becomes visible.
  writeFile(dir / "in/part1", "77 0.1234567 1 2 3 4 5 6\n");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(encodeParts(codec, dir.w("src.qldata"), p.in));
  fs::create_directories(dir / "work");
  writeFile(dir / "new.las", qltest::patternBytes(5000, 7));
  // The map gives the new file for each type to replace. Here type 12 changes, and the remaining
  // parts are taken from the source container.
  EXPECT_TRUE(codec.re_add_file_to_qldata(dir.w("out.qldata"), dir.w("src.qldata"), {{12, dir.w("new.las")}},
                                          dir.w("work/")));
  testing::internal::GetCapturedStdout();
  // The result has the same record order as a fresh encode, with type 11 last.
  EXPECT_EQ(recordTypes(dir / "out.qldata"),
            (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 11}));
  // The working files stay in the folder.
  EXPECT_TRUE(fs::exists(dir / "work/cloud_trajectory.las"));
  EXPECT_TRUE(fs::exists(dir / "work/slam_status_log.yaml"));
  decodeParts(codec, dir.w("out.qldata"), p.out, 0);
  // The new file is 5000 bytes against the old part's 1048577, so both content and record size
  // have to change.
  EXPECT_TRUE(qltest::cmpSame(dir / "out/part12", dir / "new.las"));
  for (int t = 2; t <= 15; ++t)
    if (t != 12)
      EXPECT_TRUE(qltest::cmpSame(dir / ("in/part" + std::to_string(t)), dir / ("out/part" + std::to_string(t))))
          << t;
  // The basetime passes through its text form: rounded to six decimals.
  EXPECT_EQ(readFile(dir / "out/part1"), "77\r0.123457 1.000000 2.000000 3.000000 4.000000 5.000000 6.000000\r\n");
}

TEST(QldataCodec, ReAddRefusals) {
  ScratchDir dir;
  Qldata_codec codec;
  writeFile(dir / "src.qldata", genericRecord(3, "rtk"));
  writeFile(dir / "r.txt", "rtk2");
  fs::create_directories(dir / "full");
  writeFile(dir / "full/file", "x");
  fs::create_directories(dir / "work");
  struct Case {
    const char* name;
    std::map<std::uint64_t, std::wstring> files;
    const char* work;
    std::string printed;
  };
  // Each case breaks one precondition: an empty work folder, at least one file to replace, valid
  // types, and files that exist. An empty map is refused without any message, and the text for
  // type 0 has no line end.
  const Case cases[] = {
      {"non-empty work folder", {{3, dir.w("r.txt")}}, "full/", "> error, need a empty folder as temp\r\n"},
      {"empty map", {}, "work/", ""},
      {"type 0", {{0, dir.w("r.txt")}}, "work/", "> error file type"},
      {"missing file", {{3, dir.w("nope.txt")}}, "work/", "> error for " + ql::common::wideToUtf8(dir.w("nope.txt")) + " not exist\r\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(codec.re_add_file_to_qldata(dir.w("out.qldata"), dir.w("src.qldata"), c.files, dir.w(c.work)))
        << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
    // Refusals happen before anything is written, so neither an output container nor working files
    // may appear. This also keeps the work folder empty for the next case.
    EXPECT_FALSE(fs::exists(dir / "out.qldata")) << c.name;
    EXPECT_TRUE(fs::is_empty(dir / "work")) << c.name;
  }
  // Neither the source nor the map has a basetime part: nothing is written,
  // which is no success.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(codec.re_add_file_to_qldata(dir.w("out.qldata"), dir.w("src.qldata"), {{3, dir.w("r.txt")}},
                                           dir.w("work/")));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(dir / "out.qldata"));
  // A corrupt source container is refused, not re-encoded as if whole.
  writeFile(dir / "b.txt", "1 1 2 3 4 5 6 7");
  // The second record claims 1000 bytes, which agrees with 24 for the header plus 976 of payload,
  // but only three bytes follow. The map supplies a basetime file, so a missing basetime cannot be
  // the reason for the refusal.
  writeFile(dir / "bad.qldata", genericRecord(3, "rtk") + u64le(1000) + u64le(2) + u64le(976) + "cut");
  // The folder is made anew because files left by the call above would trigger the refusal for a
  // non-empty work folder and hide the one tested here.
  fs::remove_all(dir / "work");
  fs::create_directories(dir / "work");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(codec.re_add_file_to_qldata(dir.w("out.qldata"), dir.w("bad.qldata"), {{1, dir.w("b.txt")}},
                                           dir.w("work/")));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("> qldata error in "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out.qldata"));
  // A work folder that does not exist raises the file-system error.
  EXPECT_THROW(codec.re_add_file_to_qldata(dir.w("out.qldata"), dir.w("src.qldata"), {{3, dir.w("r.txt")}},
                                           dir.w("no_such/")),
               fs::filesystem_error);
}

TEST(QldataCodec, ByteRangeCopies) {
  ScratchDir dir;
  Qldata_codec codec;
  // The length is chosen so that a copy of 1048577 bytes from offset 10 ends exactly at the end of
  // the source.
  const std::string src = qltest::patternBytes(1048577 + 10, 3);
  writeFile(dir / "src.bin", src);
  struct Case {
    std::uint64_t offset, length;
    bool result;
    std::size_t copied;
  };
  const Case cases[] = {
      {10, 1048576, true, 1048576},     // one full chunk
      {10, 1048577, true, 1048577},     // one chunk and a remainder of one byte
      {src.size() - 3, 100, false, 3},  // stops at the end of the source
      {src.size() + 5, 10, false, 0},
  };
  for (const auto& c : cases) {
    // The old content must be gone after each copy. Even a copy that starts past the end of the
    // source and returns false leaves an empty file.
    writeFile(dir / "dst.bin", "old content");
    EXPECT_EQ(codec.read_from_file_with_binary(dir.w("dst.bin"), dir.w("src.bin"), c.offset, c.length), c.result);
    // substr throws when its start lies past the end, so the offset is limited to the source size.
    // For the last case this gives an empty string.
    EXPECT_EQ(readFile(dir / "dst.bin"), src.substr(std::min<std::size_t>(c.offset, src.size()), c.copied));
  }
  // Length 0 neither creates nor truncates.
  EXPECT_TRUE(codec.read_from_file_with_binary(dir.w("none.bin"), dir.w("src.bin"), 0, 0));
  EXPECT_FALSE(fs::exists(dir / "none.bin"));

  writeFile(dir / "100.bin", std::string(100, 'a'));
  EXPECT_EQ(codec.return_file_left_byte_len(dir.w("100.bin"), 40), 60u);
  EXPECT_EQ(codec.return_file_left_byte_len(dir.w("100.bin"), 100), 0u);
  // An offset past the end gives 0. A plain unsigned 100 - 101 would wrap to a huge length.
  EXPECT_EQ(codec.return_file_left_byte_len(dir.w("100.bin"), 101), 0u);
  writeFile(dir / "5.bin", "\x01\x02\x03\x04\x05");
  // Eight bytes are wanted but only five exist. The bytes are taken as little-endian and the
  // missing high ones count as zero, so offset 4 yields just 0x05.
  EXPECT_EQ(codec.return_read_single_uint64_data(dir.w("5.bin"), 0), 0x0504030201ull);
  EXPECT_EQ(codec.return_read_single_uint64_data(dir.w("5.bin"), 4), 0x05ull);
  EXPECT_FALSE(codec.file_exist(dir.w("missing")));
  EXPECT_FALSE(codec.file_exist(dir.w()));

  // A copy has a buffer of its own and works the same.
  Qldata_codec copy(codec);
  copy = codec;
  // The call with true starts the file and the one with false appends to it, so the result is both
  // sources in a row.
  EXPECT_TRUE(copy.write_to_file_with_binary(dir.w("whole.bin"), dir.w("src.bin"), true));
  EXPECT_TRUE(copy.write_to_file_with_binary(dir.w("whole.bin"), dir.w("100.bin"), false));
  EXPECT_EQ(readFile(dir / "whole.bin"), src + std::string(100, 'a'));
}

TEST(QldataCodec, WideAndUtf8Conversions) {
  EXPECT_EQ(Qldata_codec::string_to_wstring("数据/a.qldata"), L"数据/a.qldata");
  EXPECT_EQ(Qldata_codec::wstring_to_string(L"数据/a.qldata"), "数据/a.qldata");
  // The bad inputs are a byte that never occurs in UTF-8, an overlong form of the slash, a
  // three-byte character cut after two bytes, and an encoded surrogate. Each must throw and not be
  // replaced or skipped.
  for (const char* bad : {"\xff", "\xc0\xaf", "\xe4\xb8", "\xed\xa0\x80"})
    EXPECT_THROW(Qldata_codec::string_to_wstring(bad), std::range_error) << bad;
  // A surrogate on its own is refused in this direction too, so no invalid UTF-8 can be produced
  // from it.
  EXPECT_THROW(Qldata_codec::wstring_to_string(std::wstring(1, static_cast<wchar_t>(0xD800))), std::range_error);
}
