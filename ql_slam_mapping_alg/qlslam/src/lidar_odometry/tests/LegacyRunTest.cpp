// The legacy run entry: small project folders without a recording for the
// failures, the status file and the sweep, and runs on the frames of one
// generated legacy survey (the plain run, and a host stop with and without
// queue mode; the sweep keeps the recording, so each run converts it again).
#include <gtest/gtest.h>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <yaml-cpp/yaml.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "QlslamMessageCapture.h"
#include "QlslamParamFixture.h"
#include "common/ProductSettings.h"
#include "config/ParamServer.h"
#include "platform_win/SharedMemory.h"
#include "ql_fileworker/Qlslam_data_tool.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/WaitUntil.h"
#include "qlslam_mapper/QLOldTransmissionManager.h"
#include "qlslam_mapper/startOldSlamMapping.h"
#include "run/TemporarySweep.h"
#include "survey_synth/SurveyGenerator.h"

namespace legacyrun_test {

using ql::qlslam_mapper::ParamServer;

// Threads of the process. The first thread a process starts may bring a
// lasting helper thread of the runtime (the thread sanitizer's), so one
// thread is started and joined before the first count.
// The loop thread pauses loopfreq seconds in every cycle and a save waits
// for the cycle; the fixture's value (hundreds of seconds) is cut short.
qlslam_test::FixtureCase shortLoopPause(qlslam_test::FixtureCase c) {
  qlslam_test::setEntry(c.tuning, "loopfreq", "0.01");
  return c;
}

std::size_t runThreadCount() {
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// True once the process holds at most that many threads. A joined thread
// can stay listed for a moment after its join returned, so the count is
// read again, a bounded number of times.
bool threadsAtMost(std::size_t count) {
  for (int i = 0; i < 100000; ++i) {
    if (runThreadCount() <= count) return true;
    std::this_thread::yield();
  }
  return false;
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// What the host channel sent during a run, through direct connections (the
// run's threads call the handlers); an optional action on every percentage.
class HostRecorder {
 public:
  explicit HostRecorder(std::function<void(int)> on_percent = {}) : on_percent_(std::move(on_percent)) {
    QLOldTransmissionManager* host = QLOldTransmissionManager::instance();
    log_ = QObject::connect(host, &QLOldTransmissionManager::sendLogData, [this](const QString& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text.toStdString());
    });
    percent_ = QObject::connect(host, &QLOldTransmissionManager::sendPercentData, [this](int percent) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        percents_.push_back(percent);
      }
      if (on_percent_) on_percent_(percent);
    });
  }
  ~HostRecorder() {
    QObject::disconnect(log_);
    QObject::disconnect(percent_);
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::vector<int> percents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return percents_;
  }

 private:
  std::function<void(int)> on_percent_;
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<int> percents_;
  QMetaObject::Connection log_, percent_;
};

// The text of the status section, or empty when there is none.
std::string statusSectionText() {
  const std::string name = ql::common::productSetting(ql::common::settings::kSlamStatusSectionName);
  ql::platform::win::SharedMemoryView view = ql::platform::win::openSharedMemoryReadOnly(name);
  if (!view) return "";
  const std::string text(static_cast<const char*>(view.data), strnlen(static_cast<const char*>(view.data), view.size));
  ql::platform::win::closeSharedMemoryView(view);
  return text;
}

class LegacyRun : public testing::Test {
 protected:
  void SetUp() override {
    QLOldTransmissionManager::instance()->setProcessState(false);
    QLOldTransmissionManager::instance()->setIsQueueMode(false);
  }
  void TearDown() override {
    QLOldTransmissionManager::instance()->setProcessState(false);
    QLOldTransmissionManager::instance()->setIsQueueMode(false);
    ParamServer::releaseInstance();
  }
};

}  // namespace legacyrun_test

namespace legacyrun_test {

// One table of small project folders (task and tuning files, no recording):
// the result, the run log and what the console shows.
TEST_F(LegacyRun, SmallProjectsEndWithTheirResult) {
  test_support::TempDir dir("legacy_run");
  struct Case {
    const char* name;
    std::function<void(qlslam_test::FixtureCase&)> edit;
    int result;
    std::vector<std::string> log_has;
    std::vector<std::string> console_has;
    bool started;  // the algorithm threads ran
    // Files (relative to the project folder) and whether they exist after.
    std::vector<std::pair<std::string, bool>> files_after = {};
  };
  const std::vector<Case> cases = {
      {"a plain run", {}, 1, {"QLSLAM ALG started", "QLSLAM ALG end"}, {"> SLAM_STATUS - motor: run\r\n"}, true},
      {"no task file",
       [](qlslam_test::FixtureCase& c) { c.task.clear(); },
       -1,
       {"failed to open yaml.", "legacy run not carried out: \"task file"},
       {},
       false},
      {"task file without project_tempPath",
       [](qlslam_test::FixtureCase& c) { qlslam_test::removeEntry(c.task, "project_tempPath"); },
       -1,
       {"legacy run not carried out: \"task file"},
       {},
       false},
      {"tuning file without a key",
       [](qlslam_test::FixtureCase& c) { qlslam_test::removeEntry(c.tuning, "imu_tp"); },
       -1,
       {"legacy run not carried out: \"parameters"},
       {},
       false},
      {"motor stopped",
       [](qlslam_test::FixtureCase& c) {
         c.texts = {{"temp/slam_status_log.yaml", "lidar_type: XT16\nmotor_status: 2\n"}};
       },
       1,
       {"QLSLAM ALG end"},
       {"> SLAM_STATUS - motor: stop\r\n", "lidar type: PandarXT-16"},
       true},
      {"an XT32 head",
       [](qlslam_test::FixtureCase& c) {
         c.texts = {{"temp/slam_status_log.yaml", "lidar_type: XT32\nmotor_status: 1\n"}};
       },
       1,
       {"QLSLAM ALG end"},
       {"lidar type: PandarXT-32"},
       true},
      {"the save folder is the temporary folder",
       [](qlslam_test::FixtureCase& c) {
         qlslam_test::setEntry(c.task, "project_savePath", qlslam_test::jsonText(c.folder + "temp/"));
         for (const char* name : {"temp/工程B.las", "temp/工程B.trajectory.las", "temp/工程B.MARK.txt",
                                  "temp/工程B.info.qldata", "temp/other.info.qldata", "temp/5.pcd"})
           c.texts.emplace_back(name, "x");
       },
       1,
       {"QLSLAM ALG end"},
       {},
       true,
       {{"temp/工程B.las", true},
        {"temp/工程B.trajectory.las", true},
        {"temp/工程B.MARK.txt", true},
        {"temp/工程B.info.qldata", true},
        {"temp/other.info.qldata", false},
        {"temp/5.pcd", false},
        {"temp/slam_status_log.yaml", true}}},
      {"no temporary folder",
       [](qlslam_test::FixtureCase& c) { c.texts.clear(); },
       0,
       {"QLSLAM ALG end"},
       {},
       true},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir.str() + "/p" + std::to_string(k++) + "/";
    qlslam_test::FixtureCase fc = shortLoopPause(qlslam_test::standardCase(folder, 1));
    if (c.edit) c.edit(fc);
    std::string why;
    if (fc.task.empty()) {
      fc.task = {{"unused", "1"}};
      ASSERT_TRUE(qlslam_test::writeFixtures({fc}, dir.path, why)) << why;
      std::filesystem::remove(folder + "mapconfig.yaml");
    } else {
      ASSERT_TRUE(qlslam_test::writeFixtures({fc}, dir.path, why)) << why;
    }
    const std::size_t threads_before = runThreadCount();
    qlslam_test::QlslamMessageCapture log;
    HostRecorder host;
    testing::internal::CaptureStdout();
    const int result = startOldSlamMapping(folder);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    const std::string text = log.text();
    const std::vector<qlslam_test::CapturedMessage> messages = log.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.front().text.find("===== start qlslamexe success! ====="), std::string::npos);
    for (const std::string& s : c.log_has) EXPECT_NE(text.find(s), std::string::npos) << s << "\n"
                                                                                      << text;
    for (const std::string& s : c.console_has) EXPECT_NE(console.find(s), std::string::npos) << s << "\n"
                                                                                             << console;
    EXPECT_EQ(text.find("QLSLAM ALG started") != std::string::npos, c.started);
    const std::vector<std::string> sent = host.texts();
    EXPECT_EQ(sent, c.started ? std::vector<std::string>{"finish"} : std::vector<std::string>{});
    EXPECT_TRUE(threadsAtMost(threads_before)) << runThreadCount() << " threads, " << threads_before << " before";
    for (const auto& [name, exists] : c.files_after)
      EXPECT_EQ(std::filesystem::exists(std::filesystem::u8path(folder + name)), exists) << name;
    // The record is released: a new one starts empty.
    EXPECT_TRUE(ParamServer::instance()->project_tempPath.empty());
    ParamServer::releaseInstance();
  }

  // Two plain runs in a row, each on a record of its own.
  const std::string folder = dir.str() + "/twice/";
  std::string why;
  ASSERT_TRUE(qlslam_test::writeFixtures({shortLoopPause(qlslam_test::standardCase(folder, 1))}, dir.path, why)) << why;
  qlslam_test::QlslamMessageCapture log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(startOldSlamMapping(folder), 1);
  EXPECT_EQ(startOldSlamMapping(folder), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(countOf(log.text(), "QLSLAM ALG end"), 2u);
}

// One table of names at the top level of the temporary folder and in a
// subfolder: what the sweep removes and what stays.
TEST_F(LegacyRun, SweepRemovesTheRunsFilesOnly) {
  test_support::TempDir dir("legacy_sweep");
  const std::string temp = dir.str() + "/";
  struct Entry {
    const char* name;
    bool stays;
  };
  const std::vector<Entry> entries = {
      {"scan.txt.bak", false},
      {"a.pcd.old", false},
      {"temp_1.qldata", false},
      {"post_data.lidar.pcap", false},
      {"post_data.imudata.txt", false},
      {"correction.csv", false},
      {"2.pcd", false},
      {"SCAN.PCD", true},
      {"notes.yaml", true},
      {"survey.qlslam", true},
      {"slam_status_log.yaml", true},
      {"sub/inner.pcd", true},
      {"job.las", true},
      {"job.trajectory.las", true},
      {"job.MARK.txt", true},
      {"job.info.qldata", true},
      {"other.info.qldata", false},
  };
  std::filesystem::create_directories(temp + "sub");
  for (const Entry& e : entries) test_support::writeBytes(temp + e.name, "x");
  // The run's own outputs (project "job") were saved into this folder.
  EXPECT_EQ(ql::qlslam_mapper::sweepTemporaryFolder(
                temp, {"job.las", "job.trajectory.las", "job.MARK.txt", "job.info.qldata"}),
            1);
  for (const Entry& e : entries) EXPECT_EQ(std::filesystem::exists(temp + e.name), e.stays) << e.name;
  EXPECT_EQ(ql::qlslam_mapper::sweepTemporaryFolder(temp + "missing/"), 0);
  EXPECT_EQ(ql::qlslam_mapper::sweepTemporaryFolder(temp + "sub/"), 1);
}

// A generated 16 s legacy survey, run four times: plain, stopped by the
// host at 20 % or later, stopped in queue mode, and stopped while the
// conversion is still running (held after frame 60 until the run asks it to
// end). Each run converts the recording again (the sweep keeps it).
TEST_F(LegacyRun, GeneratedSurveyRunsToItsEndOrToTheHostsStop) {
  test_support::TempDir dir("legacy_run_survey");
  ql::survey::SurveyOptions o;
  o.output_dir = dir.str();
  o.legacy = true;
  // A shorter walk leaves no room for the three marks of a legacy survey.
  o.duration_s = 16.0;
  o.truth_spacing_m = 0.0;
  // One thread: the generator's OpenMP team meets inside libgomp, which the
  // thread sanitizer cannot see, and these tests run under it.
  o.threads = 1;
  ql::survey::SurveyResult generated;
  std::string why;
  ASSERT_TRUE(ql::survey::generateSurvey(o, &generated, &why)) << why;
  const std::string legacy = generated.legacy_dir;
  const std::string temp = legacy + "temp/";

  struct Case {
    const char* name;
    bool stop, queue;
    std::size_t saves;
    bool hold_conversion = false;
  };
  int whole_total = 0;
  for (const Case c : {Case{"to the end", false, false, 1}, Case{"host stop", true, false, 1},
                       Case{"host stop in queue mode", true, true, 0},
                       Case{"host stop during the conversion", true, false, 1, true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> held_until_stop{false};
    if (c.hold_conversion)
      ql::fileworker::setFrameWrittenHook([&held_until_stop](int item) {
        if (item == 60)
          held_until_stop = ql_test::waitUntil([] { return ql::fileworker::frameConversionStopRequested(); },
                                               std::chrono::seconds(300));
      });
    QLOldTransmissionManager::instance()->setProcessState(false);
    QLOldTransmissionManager::instance()->setIsQueueMode(c.queue);
    const std::size_t threads_before = runThreadCount();
    std::mutex section_mutex;
    std::string section_during;
    qlslam_test::QlslamMessageCapture log;
    HostRecorder host([&](int percent) {
      {
        std::lock_guard<std::mutex> lock(section_mutex);
        if (section_during.empty()) section_during = statusSectionText();
      }
      if (c.stop && percent >= 20) QLOldTransmissionManager::instance()->setProcessState(true);
    });
    testing::internal::CaptureStdout();
    const int result = startOldSlamMapping(legacy);
    testing::internal::GetCapturedStdout();
    ql::fileworker::setFrameWrittenHook({});
    EXPECT_EQ(result, 1);
    EXPECT_EQ(host.texts(), std::vector<std::string>{"finish"});
    EXPECT_EQ(section_during, "5,1,0");
    EXPECT_TRUE(threadsAtMost(threads_before)) << runThreadCount() << " threads, " << threads_before << " before";
    const std::string text = log.text();
    const std::size_t start = text.find("===== start qlslamexe success! =====");
    const std::size_t started = text.find("QLSLAM ALG started");
    const std::size_t end = text.find("QLSLAM ALG end");
    ASSERT_NE(start, std::string::npos);
    EXPECT_LT(start, started);
    EXPECT_NE(end, std::string::npos);
    EXPECT_LT(started, end);
    EXPECT_EQ(countOf(text, "savemap ok"), c.saves);
    // The host's flags stay as the host left them.
    EXPECT_EQ(QLOldTransmissionManager::instance()->getProcessState(), c.stop);
    EXPECT_TRUE(std::filesystem::exists(temp + "survey.qlslam"));
    EXPECT_FALSE(std::filesystem::exists(temp + "2.pcd"));

    std::vector<int> processed;
    const std::regex index_line("process pcd index:\\s+(\\d+)");
    for (std::sregex_iterator it(text.begin(), text.end(), index_line), last; it != last; ++it)
      processed.push_back(std::stoi((*it)[1]));
    ASSERT_FALSE(processed.empty());
    for (std::size_t k = 0; k < processed.size(); ++k) EXPECT_EQ(processed[k], static_cast<int>(k) + 2) << k;
    EXPECT_EQ(text.find("no_pcd_file!"), std::string::npos);
    const std::vector<int> percents = host.percents();
    ASSERT_FALSE(percents.empty());
    // The frames the conversion wrote before it ended (fewer than all when
    // the stop ended it early; the speeds decide, so it is only shown).
    const int total = YAML::LoadFile(legacy + "mapconfig.yaml")["total_pcdNum"].as<int>();
    std::printf("%s: %zu scans delivered, %d frames converted, last percentage %d\n", c.name, processed.size(), total,
                percents.back());
    if (!c.stop) whole_total = total;
    if (c.hold_conversion) {
      // The stop reached the conversion while it was running: it ended early
      // and was joined before the entry returned.
      EXPECT_TRUE(held_until_stop.load());
      EXPECT_GE(total, 60);
      EXPECT_LT(total, whole_total);
      EXPECT_LT(processed.back(), 60);
    }
    if (!c.stop) {
      // Up to the record that marks the end: the last three frames stay.
      EXPECT_GT(total, 100);
      EXPECT_EQ(processed.back(), total - 3);
      EXPECT_GE(percents.back(), 90);
    } else {
      EXPECT_GE(percents.back(), 20);
      EXPECT_LT(percents.back(), 90);
    }
  }
}

}  // namespace legacyrun_test
