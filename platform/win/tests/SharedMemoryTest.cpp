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

// The handle calls: a new section is made in whole pages with mode 0600, an
// existing one keeps its size (even a smaller one), opening needs an
// existing section, and views stay valid after the handle is closed.
TEST(SharedMemory, HandlesMakeWholePagesAndNeverResize) {
  SectionName name("handle");
  EXPECT_EQ(win::openSharedMemoryHandle(name.str()), win::kNoSharedMemoryHandle);

  const int created = win::createOrOpenSharedMemoryHandle(name.str(), 1);
  ASSERT_NE(created, win::kNoSharedMemoryHandle);
  win::SharedMemoryView view = win::mapSharedMemoryHandle(created);
  ASSERT_TRUE(view);
  EXPECT_EQ(view.size, 4096u);
  EXPECT_TRUE(view.writable);
  std::memcpy(view.data, "5,10,3", 7);
  win::closeSharedMemoryHandle(created);
  EXPECT_STREQ(static_cast<const char*>(view.data), "5,10,3");
  EXPECT_EQ(readTextInOtherProcess(name.str()), "5,10,3|4096");
  EXPECT_EQ(ql_test::runPythonCode("import os,stat,sys; print(oct(stat.S_IMODE(os.stat('/dev/shm/'+sys.argv[1]).st_mode)))",
                                   {name.str()})
                .out,
            "0o600\n");

  // Asking for more than a page of an existing section changes nothing.
  const int reopened = win::createOrOpenSharedMemoryHandle(name.str(), 10000);
  win::SharedMemoryView again = win::mapSharedMemoryHandle(reopened);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.size, 4096u);
  EXPECT_STREQ(static_cast<const char*>(again.data), "5,10,3");
  win::closeSharedMemoryView(again);
  win::closeSharedMemoryHandle(reopened);

  // A small section made by another writer keeps its size.
  SectionName small("handle_small");
  win::SharedMemoryView writer = win::openOrCreateSharedMemory(small.str(), 64);
  ASSERT_TRUE(writer);
  const int opened = win::openSharedMemoryHandle(small.str());
  win::SharedMemoryView reader = win::mapSharedMemoryHandle(opened);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader.size, 64u);
  EXPECT_TRUE(reader.writable);
  win::closeSharedMemoryView(reader);
  win::closeSharedMemoryHandle(opened);
  win::closeSharedMemoryView(writer);
  win::closeSharedMemoryView(view);

  EXPECT_FALSE(win::mapSharedMemoryHandle(win::kNoSharedMemoryHandle));
  EXPECT_EQ(win::createOrOpenSharedMemoryHandle("a/b", 16), win::kNoSharedMemoryHandle);
}
