#include "run/SharedTextMapping.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ql_test/RunCommand.h"

namespace {

// The section name of these tests, set through the product setting's
// environment variable, and removed again with the section.
class SharedStatusSection {
 public:
  explicit SharedStatusSection(const std::string& name) : name_(name) {
    ql::platform::win::unlinkSharedMemory(name_);
    ::setenv("QLX_SLAM_STATUS_SECTION_NAME", name_.c_str(), 1);
  }
  ~SharedStatusSection() {
    ::unsetenv("QLX_SLAM_STATUS_SECTION_NAME");
    ql::platform::win::unlinkSharedMemory(name_);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The text up to the NUL, as another process maps it.
std::string pythonSharedText(const std::string& name) {
  const ql_test::CommandResult r = ql_test::runPythonCode(
      "import mmap, os, sys\n"
      "fd = os.open('/dev/shm/' + sys.argv[1], os.O_RDONLY)\n"
      "m = mmap.mmap(fd, 0, prot=mmap.PROT_READ)\n"
      "sys.stdout.write(m[:m.find(b'\\0')].decode())\n",
      {name});
  return r.exitCode == 0 ? r.out : "python failed: " + r.err;
}

}  // namespace

TEST(SharedStatusText, TextIsReadByAnotherProcessWhileHeldAndAfterRelease) {
  SharedStatusSection section("qlslam_status_test_" + std::to_string(::getpid()));
  ql::qlslam_mapper::SharedTextMapping mapping;
  ql::qlslam_mapper::writeSharedStatusText(mapping, "5,1,0");
  ASSERT_TRUE(mapping.view);
  EXPECT_EQ(mapping.name, section.name());
  EXPECT_EQ(pythonSharedText(section.name()), "5,1,0");
  ql::qlslam_mapper::releaseSharedStatusText(mapping);
  EXPECT_FALSE(mapping.view);
  EXPECT_EQ(mapping.name, "");
  EXPECT_EQ(pythonSharedText(section.name()), "5,1,0");

  // A later run reuses the section: a longer text is written whole.
  ql::qlslam_mapper::writeSharedStatusText(mapping, "5,100,3600");
  EXPECT_EQ(pythonSharedText(section.name()), "5,100,3600");
  ql::qlslam_mapper::releaseSharedStatusText(mapping);
}

TEST(SharedStatusText, NameThatCannotBeCreatedLeavesTheMappingEmpty) {
  SharedStatusSection section("qlslam/bad");
  ql::qlslam_mapper::SharedTextMapping mapping;
  ql::qlslam_mapper::writeSharedStatusText(mapping, "5,1,0");
  EXPECT_FALSE(mapping.view);
  EXPECT_EQ(mapping.name, "");
  ql::qlslam_mapper::releaseSharedStatusText(mapping);
  EXPECT_FALSE(mapping.view);
}
