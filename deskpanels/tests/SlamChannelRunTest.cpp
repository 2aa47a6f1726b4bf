// Task files written by the channel, run by qlx_slam on generated surveys,
// with the run's progress read from the section while it runs.
#include <gtest/gtest.h>

#include <QtCore/QMap>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "deskpanels/RosMemorySharing.h"
#include "platform_win/SharedMemory.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace {

using KT::Widgets::RosMemorySharing;
namespace fs = std::filesystem;

std::string binary(const char* name) {
  const char* dir = std::getenv("QLX_BIN_DIR");
  return dir ? std::string(dir) + "/" + name : std::string();
}

// The map LAS points' distances to the nearest trajectory position: prints
// the count of points farther than the limit, and the largest distance.
const char* kFarPoints = R"PY(
import struct, sys, numpy as np
from scipy.spatial import cKDTree
b = open(sys.argv[1], 'rb').read()
off, = struct.unpack_from('<I', b, 96); rec, = struct.unpack_from('<H', b, 105); n, = struct.unpack_from('<I', b, 107)
s = struct.unpack_from('<3d', b, 131); o = struct.unpack_from('<3d', b, 155)
p = np.frombuffer(b, dtype=np.dtype([('x', '<i4'), ('y', '<i4'), ('z', '<i4'), ('r', 'V%d' % (rec - 12))]), count=n, offset=off)
xyz = np.stack([p['x'] * s[0] + o[0], p['y'] * s[1] + o[1], p['z'] * s[2] + o[2]], 1)
t = np.loadtxt(sys.argv[2], skiprows=1)[:, 1:4]
d, _ = cKDTree(t).query(xyz)
print(n, int((d > float(sys.argv[3])).sum()), round(float(d.max()), 3))
)PY";

struct FarPoints {
  long points = 0, beyond = 0;
  double largest = 0;
};

FarPoints farPoints(const fs::path& job, double limit) {
  fs::path las, trajectory;
  for (const auto& e : fs::recursive_directory_iterator(job)) {
    const std::string name = e.path().filename().string();
    if (e.path().parent_path().filename() == "result" && e.path().extension() == ".las") las = e.path();
    if (name.size() > 15 && name.compare(name.size() - 15, 15, ".trajectory.txt") == 0) trajectory = e.path();
  }
  FarPoints far;
  if (las.empty() || trajectory.empty()) return far;
  const ql_test::CommandResult r = ql_test::runPythonCode(kFarPoints, {las.string(), trajectory.string(), std::to_string(limit)});
  std::istringstream out(r.out);
  if (!(out >> far.points >> far.beyond >> far.largest)) ADD_FAILURE() << r.err;
  return far;
}

// The files below a folder, for a failure message.
std::string listing(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    out += it->path().string() + "\n";
  return out;
}

// The job's own folder below --out (the only one there).
fs::path onlyJob(const fs::path& out) {
  for (const auto& e : fs::directory_iterator(out))
    if (e.is_directory()) return e.path();
  return {};
}

class SlamChannelRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("slam_channel");
    if (binary("qlx_survey").empty()) return;
    // The rooms: walls within 3 m of the walk and beyond 3.2 m alike (the
    // street's scanner sees next to nothing within 3 m).
    m2_ = ql_test::runCommand({binary("qlx_survey"), "generate", "--model", "M2", "--duration", "6", "--truth-spacing",
                               "0", "--out", dir_->file("m2")})
              .exitCode;
    k7_ = ql_test::runCommand({binary("qlx_survey"), "generate", "--model", "K7", "--duration", "4",
                               "--truth-spacing", "0", "--out", dir_->file("k7")})
              .exitCode;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (binary("qlx_slam").empty()) GTEST_SKIP() << "QLX_BIN_DIR is not set";
    ASSERT_EQ(m2_, 0);
    ASSERT_EQ(k7_, 0);
  }
  static test_support::TempDir* dir_;
  static int m2_, k7_;
};
test_support::TempDir* SlamChannelRun::dir_ = nullptr;
int SlamChannelRun::m2_ = -1;
int SlamChannelRun::k7_ = -1;

QMap<QString, QString> m2Task(const test_support::TempDir& dir, const std::string& name, const std::string& profile) {
  QMap<QString, QString> values;
  values["mapconfig.yaml"] = QString::fromStdString(dir.file(name + ".mapconfig.yaml"));
  values["NAME"] = QString::fromStdString(name);
  values["SAVE"] = QString::fromStdString(dir.file(name + "/result"));
  values["TEMPPATH"] = QString::fromStdString(dir.file(name + "/temp"));
  values["MappingParmYamleFilePath"] = QString::fromStdString(profile);
  values["QLXOrvikK7QlSlamPath"] = QString::fromStdString(dir.file("m2/survey.qlslam"));
  values["reconstruction_scope_min"] = "0.5";
  values["reconstruction_scope_max"] = "3";
  return values;
}

TEST_F(SlamChannelRun, M2TaskRunsToFinishWhileTheHostReadsItsProgress) {
  const std::string section = "qlx_channel_run_" + std::to_string(::getpid());
  ql::platform::win::unlinkSharedMemory(section);
  ::setenv("QLX_SLAM_STATUS_SECTION_NAME", section.c_str(), 1);

  fs::copy_file(dir_->file("m2/survey.profile.yaml"), dir_->file("m2-profile.yaml"), fs::copy_options::overwrite_existing);
  RosMemorySharing channel;
  channel.setMappingModelDevice(KT::Widgets::MappingDeviceM2Vehicle);
  ASSERT_TRUE(channel.createMainYamlFiles(m2Task(*dir_, "site", dir_->file("m2-profile.yaml"))));

  // The job runs on a thread of its own; this thread reads the section as
  // the host does until the job has ended.
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  ql_test::CommandResult job;
  std::thread runner([&] {
    ql_test::CommandResult r =
        ql_test::runCommand({binary("qlx_slam"), dir_->file("site.mapconfig.yaml"), "--out", dir_->file("site-jobs")});
    std::lock_guard<std::mutex> lock(mutex);
    job = std::move(r);
    done = true;
    ended.notify_all();
  });
  std::vector<std::string> texts;
  RosMemorySharing host;
  for (;;) {
    const std::string text = host.getSharedMemory();
    host.closeSharedMemory();
    if (text != "Shared memory error!!!" && (texts.empty() || texts.back() != text)) texts.push_back(text);
    std::unique_lock<std::mutex> lock(mutex);
    if (ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) break;
  }
  runner.join();
  ASSERT_EQ(job.exitCode, 0) << job.out << job.err;
  EXPECT_NE(job.out.find("end: finish"), std::string::npos) << job.out;

  // The last text stays readable after the run, in the section the SLAM
  // writer made (64 bytes).
  const std::string last = host.getSharedMemory();
  host.closeSharedMemory();
  EXPECT_EQ(fs::file_size("/dev/shm/" + section), 64u);
  if (texts.empty() || texts.back() != last) texts.push_back(last);
  int previous_seconds = -1;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    int code = 0, percent = 0, seconds = 0;
    char c1 = 0, c2 = 0;
    std::istringstream in(texts[i]);
    ASSERT_TRUE(in >> code >> c1 >> percent >> c2 >> seconds && c1 == ',' && c2 == ',' && in.peek() == EOF &&
                code == 5)
        << texts[i];
    EXPECT_GE(seconds, previous_seconds) << texts[i];
    previous_seconds = seconds;
    if (i + 1 < texts.size()) EXPECT_LE(percent, 99) << texts[i];
  }
  ql::platform::win::unlinkSharedMemory(section);
  ::unsetenv("QLX_SLAM_STATUS_SECTION_NAME");

  // The scope of 0.5 to 3 m reached the run through the rewritten profile;
  // the survey's own profile keeps farther points.
  const FarPoints scoped = farPoints(onlyJob(dir_->file("site-jobs")), 3.2);
  EXPECT_GT(scoped.points, 1000) << listing(dir_->file("site-jobs"));
  EXPECT_EQ(scoped.beyond, 0) << "largest distance " << scoped.largest;

  const ql_test::CommandResult own =
      ql_test::runCommand({binary("qlx_slam"), dir_->file("m2"), "--out", dir_->file("own-jobs")});
  ASSERT_EQ(own.exitCode, 0) << own.out << own.err;
  const FarPoints unscoped = farPoints(onlyJob(dir_->file("own-jobs")), 3.2);
  EXPECT_GT(unscoped.beyond, 0) << "largest distance " << unscoped.largest;
}

// A K7 task as the channel writes it names its model, so the run takes it as
// a K7 job and reads the K7 recording to the end.
TEST_F(SlamChannelRun, K7TaskRunsToFinishAsAK7Job) {
  fs::copy_file(dir_->file("k7/survey.profile.yaml"), dir_->file("k7-profile.yaml"), fs::copy_options::overwrite_existing);
  QMap<QString, QString> values;
  values["mapProfilePath"] = QString::fromStdString(dir_->file("k7.mapconfig.yaml"));
  values["ProjectName"] = "k7site";
  values["ProjectSavePath"] = QString::fromStdString(dir_->file("k7site/result/"));
  values["ProjectTempPath"] = QString::fromStdString(dir_->file("k7site/temp/"));
  values["QLXOrvikK7ProfilePath"] = QString::fromStdString(dir_->file("k7-profile.yaml"));
  values["QLXOrvikK7QlSlamPath"] = QString::fromStdString(dir_->file("k7/survey.qlxslam"));
  std::istringstream unused;
  RosMemorySharing().createK7YamlFiles(values, unused);
  const ql_test::CommandResult job =
      ql_test::runCommand({binary("qlx_slam"), dir_->file("k7.mapconfig.yaml"), "--out", dir_->file("k7-jobs")});
  ASSERT_EQ(job.exitCode, 0) << job.out << job.err;
  EXPECT_NE(job.out.find("job: K7 "), std::string::npos) << job.out;
  EXPECT_NE(job.out.find("end: finish"), std::string::npos) << job.out;

  // Without its product_type the same task is taken as an M2 job, and the
  // K7 recording is refused.
  std::string five_keys = test_support::readBytes(dir_->file("k7.mapconfig.yaml"));
  five_keys.resize(five_keys.rfind("\r\nproduct_type: 0"));
  test_support::writeBytes(dir_->file("k7-five.mapconfig.yaml"), five_keys);
  const ql_test::CommandResult as_m2 =
      ql_test::runCommand({binary("qlx_slam"), dir_->file("k7-five.mapconfig.yaml"), "--out", dir_->file("k7-jobs")});
  EXPECT_EQ(as_m2.exitCode, 2);
  EXPECT_NE((as_m2.out + as_m2.err).find("an M2 records a .qlslam file"), std::string::npos) << as_m2.out << as_m2.err;
}

}  // namespace
