#include "run/shared_progress_writer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "RunTestSupport.h"
#include "platform_win/SharedMemory.h"
#include "run/MappingProcess.h"
#include "run/qltransmissionmanager.h"

namespace win = ql::platform::win;
using run_test::readSectionInOtherProcess;
using run_test::waitFor;

namespace {

// A progress writer on a run of its own, with a section name of this test,
// a short cycle and a recorder of the percentages it sends to the host.
class FakeRun {
 public:
  explicit FakeRun(const std::string& tag)
      : section_("qlx_status_test_" + tag + "_" + std::to_string(::getpid())), run_(std::make_unique<MappingProcess>()) {
    win::unlinkSharedMemory(section_);
    connection_ = QObject::connect(
        QLTransmissionManager::instance(), &QLTransmissionManager::sendPercentData, &context_,
        [this](int percent) {
          std::lock_guard<std::mutex> lock(mutex_);
          percents_.push_back(percent);
        },
        Qt::DirectConnection);
  }
  ~FakeRun() {
    stop();
    QObject::disconnect(connection_);
    win::unlinkSharedMemory(section_);
  }

  MappingProcess& run() { return *run_; }
  const std::string& section() const { return section_; }
  // A new job in the same process: a new run object, the same section.
  void newJob() { run_ = std::make_unique<MappingProcess>(); }

  void start() {
    finished_ = false;
    thread_ = std::thread([this] {
      shared_progress_writer(run_.get(), section_, std::chrono::milliseconds(10));
      finished_ = true;
    });
  }
  // Sets stop_flag and waits (bounded) for the writer to end.
  bool stop() {
    if (!thread_.joinable()) return true;
    run_->stop_flag = true;
    const bool ended = waitFor([this] { return finished_.load(); });
    if (ended) thread_.join();
    return ended;
  }
  bool waitFinished() {
    const bool ended = waitFor([this] { return finished_.load(); });
    if (ended) thread_.join();
    return ended;
  }

  std::string text() const {
    win::SharedMemoryView view = win::openSharedMemoryReadOnly(section_);
    if (!view) return "<missing>";
    std::string t(static_cast<const char*>(view.data));
    win::closeSharedMemoryView(view);
    return t;
  }
  std::vector<int> percents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return percents_;
  }

 private:
  std::string section_;
  std::unique_ptr<MappingProcess> run_;
  QObject context_;
  QMetaObject::Connection connection_;
  std::mutex mutex_;
  std::vector<int> percents_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

bool allEqual(const std::vector<int>& values, int v) {
  for (int x : values)
    if (x != v) return false;
  return !values.empty();
}

// Percentages of a writer stopped from outside: every cycle sent v, except that
// a stop landing between the writer's pause and its next cycle's check lets
// that one last cycle send 100.
bool allEqualUntilStop(std::vector<int> values, int v) {
  if (values.size() > 1 && values.back() == 100) values.pop_back();
  return allEqual(values, v);
}

}  // namespace

TEST(SharedProgressWriter, StatusTextHasThreeCommaSeparatedIntegers) {
  struct Case {
    int percent;
    int round;
    const char* text;
  };
  const Case cases[] = {{1, 0, "5,1,0"}, {99, 12, "5,99,12"}, {100, 3600, "5,100,3600"}, {0, 2147483647, "5,0,2147483647"}};
  for (const auto& c : cases) EXPECT_EQ(format_slam_status_text(c.percent, c.round), c.text);
  if (!std::getenv("QLX_SLAM_STATUS_SECTION_NAME")) EXPECT_EQ(slam_status_section_name(), "Nexorimqlslam");
}

TEST(SharedProgressWriter, JobThatFailsAtTheProductCheckStillPublishesPercentOne) {
  FakeRun job("fail");
  job.run().progress_percent = 1;
  job.start();
  // Any round: on a busy machine the writer may have gone round more than once
  // before the text is first read.
  ASSERT_TRUE(waitFor([&] { return std::regex_match(job.text(), std::regex("5,1,[0-9]+")); }));
  // The product check fails: stop_flag while the writer pauses.
  ASSERT_TRUE(job.stop());
  EXPECT_TRUE(allEqualUntilStop(job.percents(), 1));
  EXPECT_EQ(job.run().last_percent_written, 1);
  EXPECT_TRUE(std::regex_match(readSectionInOtherProcess(job.section()), std::regex("5,1,[0-9]+")));
}

TEST(SharedProgressWriter, RunningJobIsCappedAt99AndTheLastTextStaysThere) {
  FakeRun job("running");
  job.run().progress_percent = 100;  // the mapping thread is done, stop_flag not yet set
  job.start();
  ASSERT_TRUE(waitFor([&] { return job.text().rfind("5,99,", 0) == 0 && job.percents().size() >= 2; }));
  ASSERT_TRUE(job.stop());  // set during the writer's pause: no further cycle
  const std::vector<int> percents = job.percents();
  EXPECT_TRUE(allEqualUntilStop(percents, 99));
  const std::string seen = readSectionInOtherProcess(job.section());
  std::smatch m;
  const char* expected = percents.back() == 100 ? "5,100,([0-9]+)" : "5,99,([0-9]+)";
  ASSERT_TRUE(std::regex_match(seen, m, std::regex(expected))) << seen;
  // n is the count of cycles before the last one written.
  EXPECT_EQ(std::stoi(m[1]) + 1, job.run().status_round_count);
  EXPECT_EQ(job.run().last_percent_written, 100);
}

TEST(SharedProgressWriter, StopBeforeTheCycleWritesTheFullPercentageOnceAndEnds) {
  FakeRun job("stopped");
  // An earlier writer made a section too small for this job's texts.
  win::SharedMemoryView small = win::openOrCreateSharedMemory(job.section(), 4);
  ASSERT_TRUE(small);
  win::closeSharedMemoryView(small);

  job.run().progress_percent = 100;
  job.run().stop_flag = true;
  job.start();
  ASSERT_TRUE(job.waitFinished());
  EXPECT_EQ(job.percents(), std::vector<int>{100});
  EXPECT_EQ(job.run().status_round_count, 1);
  EXPECT_EQ(readSectionInOtherProcess(job.section()), "5,100,0");
}

TEST(SharedProgressWriter, SecondJobReplacesThePreviousJobsLastText) {
  FakeRun job("second");
  job.run().progress_percent = 100;
  job.start();
  ASSERT_TRUE(waitFor([&] { return job.text().rfind("5,99,", 0) == 0; }));
  ASSERT_TRUE(job.stop());
  // The section outlives the job.
  EXPECT_EQ(readSectionInOtherProcess(job.section()).rfind("5,99,", 0), 0u);

  job.newJob();
  job.run().progress_percent = 1;
  job.start();
  // Any round: on a busy machine the writer may have gone round more than once
  // before the text is first read.
  ASSERT_TRUE(waitFor([&] { return std::regex_match(job.text(), std::regex("5,1,[0-9]+")); }));
  ASSERT_TRUE(job.stop());
  EXPECT_TRUE(std::regex_match(readSectionInOtherProcess(job.section()), std::regex("5,1,[0-9]+")));
}

TEST(SharedProgressWriter, UnusableSectionSkipsTheCopyAndTheWriterGoesOn) {
  FakeRun job("unusable");
  job.run().progress_percent = 7;
  std::atomic<bool> finished{false};
  std::thread writer([&] {
    shared_progress_writer(&job.run(), "bad/name", std::chrono::milliseconds(10));
    finished = true;
  });
  ASSERT_TRUE(waitFor([&] { return job.percents().size() >= 2; }));  // cycles go on
  job.run().stop_flag = true;
  ASSERT_TRUE(waitFor([&] { return finished.load(); }));
  writer.join();
  EXPECT_TRUE(allEqualUntilStop(job.percents(), 7));
  EXPECT_FALSE(write_slam_status_text("bad/name", "5,7,0"));
}
