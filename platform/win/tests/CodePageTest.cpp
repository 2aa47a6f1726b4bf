/*
 * Checks the conversion of UTF-16 text to the supported code pages, both the bytes produced and
 * the error codes reported. Expected bytes come from the iconv program or from literals, so the
 * converter is not compared with itself. `convert` sends text through the size call and then the
 * fill call, and most checks of the bytes go through it. The last test changes process-wide state,
 * the environment and the injected code page source, so a guard object clears the source and the
 * page variable at its end.
 */
#include "platform_win/CodePage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <string>

#include "common/ProductSettings.h"
#include "common/Utf8Path.h"

namespace win = ql::platform::win;
namespace fs = std::filesystem;

namespace {

// Independent oracle: glibc's iconv program run on the UTF-8 bytes.
std::string iconvOracle(const std::string& utf8, const std::string& target) {
  // The process id keeps test processes that run at the same time apart; within one process the
  // folder is removed before the next call reuses it.
  const fs::path dir = fs::temp_directory_path() / ("cp_oracle_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path in = dir / "in.txt", out = dir / "out.txt";
  { std::ofstream(in, std::ios::binary) << utf8; }
  const std::string cmd = "iconv -f UTF-8 -t " + target + " '" + in.string() + "' > '" + out.string() + "'";
  // A non-fatal check, because gtest's ASSERT macros need a function returning void and this one
  // returns the bytes.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  return bytes;
}

// The two-call pattern of the callers: size first, then fill.
std::string convert(unsigned int page, const std::u16string& text, const char* defaultChar = nullptr,
                    bool* usedDefault = nullptr) {
  // Length -1 means the text runs to its terminating zero, which is converted and counted too:
  // "a?b" needs 4 bytes. A null buffer of size 0 only asks for that count.
  const int needed = win::WideCharToMultiByte(page, 0, text.c_str(), -1, nullptr, 0, defaultChar, usedDefault);
  if (needed <= 0) return "<failed>";
  std::string buffer(static_cast<std::size_t>(needed), '\0');
  const int written =
      win::WideCharToMultiByte(page, 0, text.c_str(), -1, buffer.data(), needed, defaultChar, usedDefault);
  EXPECT_EQ(written, needed);
  EXPECT_EQ(buffer.back(), '\0') << "the terminating zero is part of the result";
  buffer.pop_back();
  return buffer;
}

// Clears the source and the variable however the test ends, so that later tests in this process
// find the default page.
struct AcpReset {
  ~AcpReset() {
    win::setAnsiCodePageSource({});
    ::unsetenv("QLX_SYSTEM_CODE_PAGE");
  }
};

}  // namespace

TEST(CodePage, ConvertsLikeIconvForEachSupportedPage) {
  struct Case {
    unsigned int page;
    const char* utf8;
    const char* iconvTarget;
  };
  const Case cases[] = {
      {win::CP_GBK, "D:/项目/点云_数据/config.yaml", "CP936"},
      {win::CP_GB18030, "路径/𠀀€/x", "GB18030"},  // U+20000 lies outside GBK
      {win::CP_EUC_KR, "C:/한국어/데이터", "EUC-KR"},
      {win::CP_UTF8, "路径/한국어/ü", "UTF-8"},
  };
  for (const auto& c : cases) {
    const std::u16string text = ql::common::utf8ToUtf16(c.utf8);
    EXPECT_EQ(convert(c.page, text), iconvOracle(c.utf8, c.iconvTarget)) << c.utf8 << " in " << c.page;
  }
}

TEST(CodePage, MissingCharactersBecomeTheDefaultCharacter) {
  bool used = false;
  EXPECT_EQ(convert(win::CP_GBK, u"a\U0001F600b", nullptr, &used), "a?b");
  EXPECT_TRUE(used);
  // U+4E2D exists in EUC-KR, so only the emoji is replaced, and its two UTF-16 units give a single
  // `*`.
  EXPECT_EQ(convert(win::CP_EUC_KR, u"x\u4E2Dy\U0001F600", "*", &used), iconvOracle("x中y", "EUC-KR") + "*");
  EXPECT_TRUE(used);
  // The flag is still true from the call before, so false here shows that a clean conversion
  // resets it.
  EXPECT_EQ(convert(win::CP_GBK, u"plain", nullptr, &used), "plain");
  EXPECT_FALSE(used);
  // UTF-8 cannot lack a character; an unpaired surrogate becomes U+FFFD.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  // The literal is split because `b` is a hex digit and would otherwise be read as part of the
  // `\xBD` escape.
  EXPECT_EQ(convert(win::CP_UTF8, lone),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(CodePage, ReportsBadArgumentsAndShortBuffers) {
  const char16_t text[] = u"中文";
  char small[3];
  // The two characters take 3 bytes each in UTF-8 and the terminator one more, so 7 bytes are
  // needed and 3 are offered.
  EXPECT_EQ(win::WideCharToMultiByte(win::CP_UTF8, 0, text, -1, small, sizeof small, nullptr, nullptr), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  // An explicit length converts exactly that many units, without a terminator.
  EXPECT_EQ(win::WideCharToMultiByte(win::CP_UTF8, 0, text, 1, nullptr, 0, nullptr, nullptr), 3);
  bool used = false;
  EXPECT_EQ(win::WideCharToMultiByte(win::CP_UTF8, 0, text, -1, nullptr, 0, "?", &used), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(win::WideCharToMultiByte(1252, 0, text, -1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(win::WideCharToMultiByte(win::CP_GBK, 0x400, text, -1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_FLAGS);
  EXPECT_EQ(win::WideCharToMultiByte(win::CP_GBK, 0, text, 0, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(win::IsValidCodePage(1252));
  EXPECT_TRUE(win::IsValidCodePage(win::CP_ACP));
}

TEST(CodePage, SystemCodePageIsUtf8UnlessSettingOrSourceSaysOtherwise) {
  AcpReset reset;
  ::unsetenv("QLX_SYSTEM_CODE_PAGE");
  ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
  // Read again from a path that does not exist, so that settings loaded earlier cannot choose the
  // page.
  ql::common::reloadProductSettingsFile();
  EXPECT_EQ(win::GetACP(), win::CP_UTF8);
  EXPECT_EQ(convert(win::CP_ACP, u"中文"), "中文");

  ::setenv("QLX_SYSTEM_CODE_PAGE", "936", 1);
  EXPECT_EQ(win::GetACP(), win::CP_GBK);
  EXPECT_EQ(convert(win::CP_ACP, u"中文"), iconvOracle("中文", "GBK"));
  ::setenv("QLX_SYSTEM_CODE_PAGE", "1252", 1);  // not served here: falls back to UTF-8
  EXPECT_EQ(win::GetACP(), win::CP_UTF8);

  // The variable still holds 1252 here; the injected source decides regardless.
  win::setAnsiCodePageSource([] { return win::CP_EUC_KR; });
  EXPECT_EQ(win::GetACP(), win::CP_EUC_KR);
  EXPECT_EQ(convert(win::CP_ACP, u"한"), iconvOracle("한", "EUC-KR"));
  win::setAnsiCodePageSource({});
  ::unsetenv("QLX_SYSTEM_CODE_PAGE");
  EXPECT_EQ(win::GetACP(), win::CP_UTF8);
}
