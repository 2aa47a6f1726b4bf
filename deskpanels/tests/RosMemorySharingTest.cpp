// The progress channel against other processes (python reading /dev/shm) and
// the SLAM writers' sections, and the class's small text rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

#include "deskpanels/RosMemorySharing.h"
#include "platform_win/SharedMemory.h"
#include "ql_test/RunCommand.h"

namespace {

using KT::Widgets::MappingModelDevice;
using KT::Widgets::RosMemorySharing;
namespace win = ql::platform::win;

// A section of this test process, named through the product setting's
// environment variable and removed at the end.
class ChannelSection {
 public:
  explicit ChannelSection(const char* tag) : name_(std::string("qlx_channel_") + tag + "_" + std::to_string(::getpid())) {
    win::unlinkSharedMemory(name_);
    ::setenv("QLX_SLAM_STATUS_SECTION_NAME", name_.c_str(), 1);
  }
  ~ChannelSection() {
    win::unlinkSharedMemory(name_);
    ::unsetenv("QLX_SLAM_STATUS_SECTION_NAME");
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The text and size of the section as another process reads them.
std::string readInPython(const std::string& name) {
  return ql_test::runPythonCode(
             "import mmap,os,sys\n"
             "fd=os.open('/dev/shm/'+sys.argv[1],os.O_RDONLY)\n"
             "m=mmap.mmap(fd,0,prot=mmap.PROT_READ)\n"
             "sys.stdout.write(m[:].split(b'\\0')[0].decode()+'|'+str(len(m)))",
             {name})
      .out;
}

std::string mapsLineOf(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/dev/shm/" + name) != std::string::npos) return line;
  return {};
}

TEST(RosMemorySharingChannel, TextsCrossProcessesInWholePagesAndAreCutToSmallSections) {
  ChannelSection section("cross");
  RosMemorySharing reader;
  EXPECT_STREQ(reader.getSharedMemory(), "Shared memory error!!!");
  reader.closeSharedMemory();  // nothing held: nothing to do
  reader.closeSharedMemory();

  RosMemorySharing writer;
  writer.setSharedMemory("5,37,128");
  EXPECT_EQ(readInPython(section.name()), "5,37,128|4096");
  const std::string maps = mapsLineOf(section.name());
  ASSERT_FALSE(maps.empty());
  EXPECT_NE(maps.find(" rw-s "), std::string::npos) << maps;

  char* text = reader.getSharedMemory();
  EXPECT_STREQ(text, "5,37,128");
  reader.closeSharedMemory();
  writer.closeSharedMemory();
  EXPECT_TRUE(mapsLineOf(section.name()).empty());

  // An empty text makes a section that a later text still fits (one page).
  win::unlinkSharedMemory(section.name());
  RosMemorySharing empty;
  empty.setSharedMemory("");
  EXPECT_EQ(readInPython(section.name()), "|4096");
  empty.setSharedMemory(std::string("5,10,3\0stale", 12));
  EXPECT_EQ(readInPython(section.name()), "5,10,3|4096");
  empty.closeSharedMemory();

  // A small section another writer made keeps its size; a longer text is cut
  // so that its terminator is the last byte.
  win::unlinkSharedMemory(section.name());
  win::SharedMemoryView small = win::openOrCreateSharedMemory(section.name(), 8);
  ASSERT_TRUE(small);
  RosMemorySharing cut;
  cut.setSharedMemory("5,100,123456");
  EXPECT_EQ(readInPython(section.name()), "5,100,1|8");
  EXPECT_EQ(static_cast<const char*>(small.data)[7], '\0');
  cut.closeSharedMemory();
  win::closeSharedMemoryView(small);
}

TEST(RosMemorySharingChannel, CopiesShareTheSectionAndOnlyOneCloses) {
  ChannelSection section("copies");
  RosMemorySharing first;
  first.setMappingModelDevice(KT::Widgets::MappingDeviceM2Vehicle);
  first.setSharedMemory("5,1,0");
  RosMemorySharing copy = first;
  RosMemorySharing moved = std::move(first);
  EXPECT_EQ(copy.mappingModelDevice(), KT::Widgets::MappingDeviceM2Vehicle);
  EXPECT_EQ(first.mappingModelDevice(), KT::Widgets::MappingDeviceM2Vehicle);  // NOLINT: a move copies
  EXPECT_EQ(moved.productType(), 1);
  copy.closeSharedMemory();
  EXPECT_TRUE(mapsLineOf(section.name()).empty());
}

TEST(RosMemorySharingRules, DeviceCodesTrailingNewlinesAndUtf8) {
  RosMemorySharing object;
  EXPECT_EQ(object.productType(), 0);
  object.setMappingModelDevice(static_cast<MappingModelDevice>(0x10));
  for (const int ignored : {0, 0x100}) {
    object.setMappingModelDevice(static_cast<MappingModelDevice>(ignored));
    EXPECT_EQ(object.mappingModelDevice(), 0x10) << ignored;
  }
  EXPECT_EQ(object.productType(), 1);
  object.setMappingModelDevice(static_cast<MappingModelDevice>(0x04));
  EXPECT_EQ(object.productType(), 0);

  const struct {
    std::string in, out;
  } lines[] = {{"a\n\n", "a\n"}, {"a\r", "a\r"}, {"", ""}, {"a\r\n", "a\r"}};
  for (const auto& c : lines) {
    std::string text = c.in;
    RosMemorySharing::removeTrailingNewline(text);
    EXPECT_EQ(text, c.out);
  }

  EXPECT_EQ(RosMemorySharing::UtfToGbk(""), std::wstring());
  EXPECT_EQ(RosMemorySharing::UtfToGbk("\xC3\x9C"), std::wstring(1, wchar_t(0x00DC)));
  EXPECT_EQ(RosMemorySharing::UtfToGbk(std::string("ab\0cd", 5)), L"ab");

  char destination[8];
  std::memset(destination, 'x', sizeof destination);
  char source[] = "5,1";
  RosMemorySharing::deepCopyChar(source, destination);
  EXPECT_EQ(std::string(destination, 4), "5,1x");  // no terminator copied
}

}  // namespace
