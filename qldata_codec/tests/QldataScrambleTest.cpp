// Whole-file scramble with the product's two-byte key, and the header-line
// scramble.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "TestSupport.h"
#include "common/ProductSettings.h"
#include "qldata_codec/Qldata_codec.h"

using qltest::readFile;
using qltest::ScratchDir;
using qltest::writeFile;
namespace fs = std::filesystem;

TEST(QldataScramble, ScramblingTwiceRestoresTheFile) {
  ScratchDir dir;
  Qldata_codec codec;
  // 3 bytes: a remainder alone; 1 MiB: one chunk; 1 MiB + 1: chunk and remainder.
  for (std::size_t size : {std::size_t{3}, std::size_t{1048576}, std::size_t{1048577}}) {
    const std::string original = qltest::patternBytes(size, static_cast<unsigned>(size));
    writeFile(dir / "in.bin", original);
    EXPECT_TRUE(codec.encrypt_decrypt_file(dir.w("mid.bin"), dir.w("in.bin")));
    EXPECT_NE(readFile(dir / "mid.bin"), original);
    EXPECT_TRUE(codec.encrypt_decrypt_file(dir.w("back.bin"), dir.w("mid.bin")));
    EXPECT_TRUE(qltest::cmpSame(dir / "back.bin", dir / "in.bin")) << size;
    // In place, as the map merge scrambles its log.
    EXPECT_TRUE(codec.encrypt_decrypt_file(dir.w("in.bin"), dir.w("in.bin")));
    EXPECT_TRUE(qltest::cmpSame(dir / "in.bin", dir / "mid.bin")) << size;
    EXPECT_TRUE(codec.encrypt_decrypt_file(dir.w("in.bin"), dir.w("in.bin")));
    EXPECT_EQ(readFile(dir / "in.bin"), original) << size;
  }
}

TEST(QldataScramble, ZeroBytesShowTheKey) {
  ScratchDir dir;
  Qldata_codec codec;
  writeFile(dir / "zeros.bin", std::string(4, '\0'));
  ASSERT_TRUE(codec.encrypt_decrypt_file(dir.w("out.bin"), dir.w("zeros.bin")));
  const auto key = ql::common::scrambleKeyBytes();
  ASSERT_EQ(key.size(), 2u);
  const std::string k{static_cast<char>(key[0]), static_cast<char>(key[1])};
  EXPECT_EQ(readFile(dir / "out.bin"), k + k);
  if (!std::getenv("QLX_SCRAMBLE_KEY")) EXPECT_EQ(readFile(dir / "out.bin"), "\x5A\xC3\x5A\xC3");

  // The product setting overrides the built-in key.
  ::setenv("QLX_SCRAMBLE_KEY", "0x01,0x02", 1);
  ASSERT_TRUE(codec.encrypt_decrypt_file(dir.w("out2.bin"), dir.w("zeros.bin")));
  ::unsetenv("QLX_SCRAMBLE_KEY");
  EXPECT_EQ(readFile(dir / "out2.bin"), std::string("\x01\x02\x01\x02", 4));
}

TEST(QldataScramble, EmptyMissingAndUnwritableFiles) {
  ScratchDir dir;
  Qldata_codec codec;
  writeFile(dir / "empty.bin", "");
  EXPECT_TRUE(codec.encrypt_decrypt_file(dir.w("empty_out.bin"), dir.w("empty.bin")));
  ASSERT_TRUE(fs::exists(dir / "empty_out.bin"));
  EXPECT_EQ(fs::file_size(dir / "empty_out.bin"), 0u);

  writeFile(dir / "out.bin", "keep");
  EXPECT_FALSE(codec.encrypt_decrypt_file(dir.w("out.bin"), dir.w("missing.bin")));
  EXPECT_EQ(readFile(dir / "out.bin"), "keep");

  // An output that cannot be written is no success.
  writeFile(dir / "in.bin", "data");
  EXPECT_FALSE(codec.encrypt_decrypt_file(dir.w("no_folder/out.bin"), dir.w("in.bin")));
  // A folder as input: its size cannot be taken.
  EXPECT_THROW(codec.encrypt_decrypt_file(dir.w("out.bin"), dir.w()), fs::filesystem_error);
}

TEST(QldataScramble, HeaderLineScramble) {
  Qldata_codec codec;
  const std::int32_t table[7] = {0x111, 0x22, 0x33, 0x44, 0x55, 0x66, -0x89};
  std::string empty;
  codec.decode_header(empty, table);
  EXPECT_TRUE(empty.empty());

  std::string text = "ABCDEFGH";
  codec.decode_header(text, table);
  // Only the low byte of each entry takes part; byte 7 uses entry 0 again.
  EXPECT_EQ(static_cast<unsigned char>(text[0]), 'A' ^ 0x11);
  EXPECT_EQ(static_cast<unsigned char>(text[6]), 'G' ^ 0x77);
  EXPECT_EQ(static_cast<unsigned char>(text[7]), 'H' ^ 0x11);
  codec.decode_header(text, table);
  EXPECT_EQ(text, "ABCDEFGH");
}
