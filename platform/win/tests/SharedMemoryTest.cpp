#include "platform_win/SharedMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "ql_test/RunCommand.h"

namespace win = ql::platform::win;

namespace {

// A section name of this test process, removed again at the end of the test.
class SectionName {
 public:
  explicit SectionName(const char* tag)
      : name_(std::string("qlx_shm_test_") + tag + "_" + std::to_string(::getpid())) {
    win::unlinkSharedMemory(name_);
  }
  ~SectionName() { win::unlinkSharedMemory(name_); }
  const std::string& str() const { return name_; }

 private:
  std::string name_;
};

// Reads the NUL-terminated text of a section from another process: Debian's
// python reading the object under /dev/shm.
std::string readTextInOtherProcess(const std::string& name) {
  return ql_test::runPythonCode(
             "import sys; d=open('/dev/shm/' + sys.argv[1],'rb').read(); "
             "sys.stdout.write(d.split(b'\\0')[0].decode() + '|' + str(len(d)))",
             {name})
      .out;
}

}  // namespace

TEST(SharedMemory, TextWrittenIsReadByAnotherProcessAfterTheWriterUnmapped) {
  SectionName name("text");
  win::SharedMemoryView view = win::openOrCreateSharedMemory(name.str(), 64);
  ASSERT_TRUE(view);
  ASSERT_EQ(view.size, 64u);
  const char text[] = "5,99,12";
  std::memcpy(view.data, text, sizeof text);
  win::closeSharedMemoryView(view);
  EXPECT_FALSE(view);

  EXPECT_EQ(readTextInOtherProcess(name.str()), "5,99,12|64");

  win::SharedMemoryView reader = win::openSharedMemoryReadOnly(name.str());
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader.writable);
  EXPECT_STREQ(static_cast<const char*>(reader.data), "5,99,12");
  win::closeSharedMemoryView(reader);
}

TEST(SharedMemory, ReopeningKeepsContentAndGrowsButNeverShrinks) {
  SectionName name("grow");
  win::SharedMemoryView first = win::openOrCreateSharedMemory(name.str(), 4);
  ASSERT_TRUE(first);
  ASSERT_EQ(first.size, 4u);
  std::memcpy(first.data, "5,1", 4);

  // A later, longer text needs more room than the section an earlier writer made.
  win::SharedMemoryView bigger = win::openOrCreateSharedMemory(name.str(), 32);
  ASSERT_TRUE(bigger);
  EXPECT_EQ(bigger.size, 32u);
  EXPECT_STREQ(static_cast<const char*>(bigger.data), "5,1");
  const char* tail = static_cast<const char*>(bigger.data) + 4;
  EXPECT_EQ(std::string(tail, 28), std::string(28, '\0'));
  std::memcpy(bigger.data, "5,100,123456", 13);

  win::SharedMemoryView smaller = win::openOrCreateSharedMemory(name.str(), 8);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(smaller.size, 32u);
  EXPECT_STREQ(static_cast<const char*>(smaller.data), "5,100,123456");

  win::closeSharedMemoryView(first);
  win::closeSharedMemoryView(bigger);
  win::closeSharedMemoryView(smaller);
  EXPECT_EQ(readTextInOtherProcess(name.str()), "5,100,123456|32");
}

TEST(SharedMemory, RefusesInvalidNamesAndMissingSections) {
  struct Case {
    const char* what;
    std::string name;
    std::size_t size;
  };
  const Case cases[] = {
      {"empty name", "", 16},
      {"slash in name", "a/b", 16},
      {"zero size", "qlx_shm_test_zero_" + std::to_string(::getpid()), 0},
  };
  for (const auto& c : cases) {
    win::SharedMemoryView view = win::openOrCreateSharedMemory(c.name, c.size);
    EXPECT_FALSE(view) << c.what;
  }
  EXPECT_EQ(win::sharedMemoryObjectName("Nexorimqlslam"), "/Nexorimqlslam");
  EXPECT_EQ(win::sharedMemoryObjectName("x/y"), "");

  SectionName missing("missing");
  EXPECT_FALSE(win::openSharedMemoryReadOnly(missing.str()));
  EXPECT_FALSE(win::unlinkSharedMemory(missing.str()));
}
