#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform_win/DebugOutput.h"
#include "ql_test/RecordingTestSupport.h"

using namespace ql::platform::win;

namespace {

// Captures everything sent while it lives and restores the default sink after.
// The string has no lock of its own: the output functions serialise the calls.
struct Capture {
  std::string text;
  Capture() {
    setDebugOutputSink([this](const std::string& t) { text += t; });
  }
  ~Capture() { setDebugOutputSink({}); }
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

}  // namespace

TEST(DebugOutput, PassesTextOnUnchangedAndWideAsUtf8) {
  Capture capture;
  OutputDebugStringA("frame 1 ");
  OutputDebugStringA(nullptr);
  OutputDebugStringW(nullptr);
  OutputDebugStringW(L"insv文件顺序反转\n");
  OutputDebugStringA("");
  EXPECT_EQ(capture.text,
            "frame 1 insv\xE6\x96\x87\xE4\xBB\xB6\xE9\xA1\xBA\xE5\xBA\x8F\xE5\x8F\x8D\xE8\xBD\xAC\n");
}

TEST(DebugOutput, LinesOfTwoThreadsArriveWholeAndInOrder) {
  constexpr int kLines = 10000;
  Capture capture;
  auto writer = [](char id, bool wide) {
    for (int i = 0; i < kLines; ++i) {
      // Long enough that an unserialised write would be likely to tear.
      const std::string line = std::string(1, id) + " " + std::to_string(i) + " " + std::string(40, id) + "\n";
      if (wide)
        OutputDebugStringW(std::wstring(line.begin(), line.end()).c_str());
      else
        OutputDebugStringA(line.c_str());
    }
  };
  std::thread a(writer, 'a', false);
  std::thread b(writer, 'b', true);
  a.join();
  b.join();

  const std::vector<std::string> lines = splitLines(capture.text);
  ASSERT_EQ(lines.size(), 2u * kLines);
  int next[2] = {0, 0};
  for (const std::string& line : lines) {
    ASSERT_FALSE(line.empty());
    const char id = line[0];
    ASSERT_TRUE(id == 'a' || id == 'b') << line;
    int& expected = next[id - 'a'];
    ASSERT_EQ(line, std::string(1, id) + " " + std::to_string(expected) + " " + std::string(40, id));
    ++expected;
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

TEST(DebugOutput, EnvironmentChoosesFileOrNothing) {
  test_support::TempDir dir("debug_output");
  const std::string file = dir.file("debug out.txt");
  const char* old = std::getenv("QLX_DEBUG_OUTPUT");
  const std::string saved = old ? old : "";

  ::setenv("QLX_DEBUG_OUTPUT", file.c_str(), 1);
  setDebugOutputSink({});
  OutputDebugStringA("one\n");
  OutputDebugStringW(L"two\n");
  EXPECT_EQ(test_support::readBytes(file), "one\ntwo\n");

  // Dropped: neither the file nor anything else receives the text.
  ::unsetenv("QLX_DEBUG_OUTPUT");
  setDebugOutputSink({});
  OutputDebugStringA("three\n");
  EXPECT_EQ(test_support::readBytes(file), "one\ntwo\n");

  // A file that cannot be created drops the text instead of failing the caller.
  ::setenv("QLX_DEBUG_OUTPUT", dir.file("missing/folder.txt").c_str(), 1);
  setDebugOutputSink({});
  OutputDebugStringA("four\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));

  if (old)
    ::setenv("QLX_DEBUG_OUTPUT", saved.c_str(), 1);
  else
    ::unsetenv("QLX_DEBUG_OUTPUT");
  setDebugOutputSink({});
}
