// The job entry as the host calls it: a task file in, one end word out, the
// run log in its folder below the user's data location, complete and then
// scrambled; and the outcome rules that pick the end word.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "K7RecordingTestSupport.h"
#include "SlamJobTestSupport.h"
#include "qldata_record/Qlslam_header_info.h"
#include "run/MappingProcess.h"
#include "run/scramble_file_in_place.h"
#include "run/slam_job.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/mapping_run_state.h"
#include "wembo_refine/startNewSlamMapping.h"

namespace fs = std::filesystem;
using slam_job_test::DataHome;
using slam_job_test::read_file;
using slam_job_test::SentTexts;
using slam_job_test::split_lines;
using slam_job_test::TaskText;
using slam_job_test::write_profile;
using slam_job_test::write_text;

namespace {

const char* const kEndWords[] = {"insufficient memory", "cancel", "finish", "failed"};

class SlamEntry : public ::testing::Test {
 protected:
  // An M2 recording header that names more sources than M2 data have.
  void write_non_m2_recording() {
    ql::qldata_record::Qlslam_header_info header;
    header.source_data_num = 101;
    const auto bytes = header.to_bytes();
    k7_recording::write_bytes(home_.dir().file("site.qlslam"), std::string(bytes.begin(), bytes.end()));
  }
  // Runs one job from a new task and profile (the job uses both up).
  template <class Edit>
  int run_job(Edit edit) {
    profile_ = write_profile(home_);
    TaskText task(home_, profile_);
    edit(task);
    return startNewSlamMapping(home_.dir().write("task.yaml", task.render()));
  }
  std::string log_dir(const std::string& project = "site1") const { return home_.log_root() + project + "/"; }
  // The run log as written, and in plain text (scrambled back on a copy).
  std::string raw_log(const std::string& project = "site1") const {
    return read_file(log_dir(project) + "wembo_refine_log.txt");
  }
  std::vector<std::string> plain_log(const std::string& project = "site1") const {
    const std::string copy = home_.dir().file("log_copy.txt");
    write_text(copy, raw_log(project));
    EXPECT_TRUE(scramble_file_in_place(copy, copy));
    return split_lines(read_file(copy));
  }
  static int count(const std::vector<std::string>& lines, const std::string& needle) {
    int n = 0;
    for (const auto& l : lines) n += l.find(needle) != std::string::npos ? 1 : 0;
    return n;
  }
  static bool ends_with(const std::string& line, const std::string& tail) {
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  }
  // needles appear in this order, each on a later line than the one before.
  static void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& needles) {
    std::size_t at = 0;
    for (const auto& needle : needles) {
      while (at < lines.size() && lines[at].find(needle) == std::string::npos) ++at;
      EXPECT_LT(at, lines.size()) << "\"" << needle << "\" missing or out of order";
      ++at;
    }
  }
  void expect_one_end_word(const SentTexts& sent, const std::string& word) {
    for (const char* w : kEndWords) EXPECT_EQ(sent.count(w), w == word ? 1 : 0) << w;
  }

  DataHome home_;
  std::string profile_;
};

}  // namespace

TEST_F(SlamEntry, MissingTaskFileFailsWithoutLogFolder) {
  SentTexts sent;
  EXPECT_EQ(startNewSlamMapping(home_.dir().file("no_task.yaml")), 0);
  EXPECT_EQ(sent.texts(), std::vector<std::string>{"failed"});
  EXPECT_FALSE(fs::exists(fs::u8path(home_.log_root())));
}

TEST_F(SlamEntry, M2TaskWithOtherDataFailsAndScramblesItsTexts) {
  write_non_m2_recording();
  SentTexts sent;
  EXPECT_EQ(run_job([](TaskText&) {}), 0);

  expect_one_end_word(sent, "failed");
  EXPECT_EQ(sent.count("Mapping"), 1);
  EXPECT_FALSE(fs::exists(fs::u8path(profile_))) << "the profile is used up";

  const std::string raw = raw_log();
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.find("initialize success"), std::string::npos) << "the log is scrambled";
  const auto lines = plain_log();
  expect_in_order(lines, {"initialize success", "Please use M2 data!", "write_state.join() done",
                          "delete_pcd_thread.join() done", "finish mapping"});
  EXPECT_EQ(count(lines, "mapping.join() done"), 0) << "no model thread was started";
  EXPECT_EQ(count(lines, "thread_for_m2"), 0);
  // The result texts stayed empty; scrambled they still are.
  EXPECT_EQ(read_file(log_dir() + "lidar_frame_info.txt"), "");
  EXPECT_EQ(read_file(log_dir() + "match_result.txt"), "");
  // Scrambling once more gives the plain log back.
  const std::string log = log_dir() + "wembo_refine_log.txt";
  ASSERT_TRUE(scramble_file_in_place(log, log));
  EXPECT_NE(read_file(log).find("initialize success"), std::string::npos);
}

TEST_F(SlamEntry, UnknownProductTypeStartsNoModelThread) {
  SentTexts sent;
  run_job([](TaskText& t) { t.set("product_type", "2"); });
  expect_one_end_word(sent, "failed");
  const auto lines = plain_log();
  expect_in_order(lines, {"initialize success", "write_state.join() done", "delete_pcd_thread.join() done",
                          "finish mapping"});
  for (const char* model_line : {"mapping.join() done", "loop_thread.join() done", "dyn_thread.join() done",
                                 "exit_flag_to_sdk", "k7_data_wrapper->stop()", "Please use"})
    EXPECT_EQ(count(lines, model_line), 0) << model_line;
}

TEST_F(SlamEntry, K7RunWhoseSourceCheckFailsWritesNoJoinLine) {
  SentTexts sent;
  run_job([this](TaskText& t) {
    t.set("product_type", "0");
    t.set("QLXOrvikK7QlSlamPath", TaskText::quoted(home_.dir().file("missing.qlxslam")));
  });
  expect_one_end_word(sent, "failed");
  const auto lines = plain_log();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(count(lines, "Please use K7 data!"), 1);
  EXPECT_EQ(count(lines, "join() done"), 0);
  EXPECT_TRUE(ends_with(lines.back(), "finish mapping")) << lines.back();
}

TEST_F(SlamEntry, LogIsCompleteBeforeItIsScrambledAndEachJobWritesItsOwn) {
  write_non_m2_recording();
  for (int job = 1; job <= 2; ++job) {
    SCOPED_TRACE(job);
    SentTexts sent;
    run_job([](TaskText&) {});
    expect_one_end_word(sent, "failed");
    const auto lines = plain_log();
    ASSERT_FALSE(lines.empty());
    // Job 2 reuses the folder: its log starts afresh with its own first line.
    EXPECT_TRUE(ends_with(lines.front(), "initialize success")) << lines.front();
    EXPECT_EQ(count(lines, "initialize success"), 1);
    EXPECT_TRUE(ends_with(lines.back(), "finish mapping")) << lines.back();
    // The job's logger is gone; later messages go to a plain console logger.
    EXPECT_EQ(spdlog::get("QLSLAM"), nullptr);
    ASSERT_NE(spdlog::default_logger(), nullptr);
    EXPECT_NE(spdlog::default_logger()->name(), "QLSLAM");
  }
}

TEST_F(SlamEntry, LogFileThatCannotBeCreatedLeavesTheConsole) {
  write_non_m2_recording();
  fs::create_directories(fs::u8path(log_dir() + "wembo_refine_log.txt"));  // a folder in its place
  SentTexts sent;
  ::testing::internal::CaptureStdout();
  run_job([](TaskText&) {});
  const std::string console = ::testing::internal::GetCapturedStdout();
  expect_one_end_word(sent, "failed");
  EXPECT_NE(console.find("logging to the console only"), std::string::npos);
  EXPECT_NE(console.find("Please use M2 data!"), std::string::npos);
  EXPECT_NE(console.find("finish mapping"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(fs::u8path(log_dir() + "wembo_refine_log.txt")));
}

TEST(SlamEndWord, PriorityOfTheOutcomes) {
  struct Case {
    int type;
    bool memory, cancel, ok;
    const char* word;
  };
  const Case cases[] = {
      {1, true, true, true, "insufficient memory"},
      {1, false, true, true, "cancel"},
      {1, false, false, true, "finish"},
      {1, false, false, false, "failed"},
      {0, false, false, true, "finish"},
      {0, false, false, false, "failed"},
      {3, false, false, true, "finish"},
      {3, false, true, false, "cancel"},
      {2, false, false, true, "failed"},
      {2, true, false, true, "insufficient memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " type " + std::to_string(c.type));
    MappingProcess run;
    run.insufficient_memory_flag = c.memory;
    run.cancel_flag = c.cancel;
    // Only the model's own ok flag counts.
    run.m2_ok_flag = c.type == 1 ? c.ok : !c.ok;
    run.k7_ok_flag = c.type == 0 ? c.ok : !c.ok;
    run.m4_ok_flag = c.type == 3 ? c.ok : !c.ok;
    EXPECT_STREQ(slam_end_word(run, c.type), c.word);
  }
}

// What the not yet built threads and inputs do for now: the loop thread
// reports done. (The mapping thread's own cases are in Auto_saveMapTest.)
TEST(SlamThreadsForNow, LoopThreadReportsDone) {
  MappingProcess run;
  run.product_type = 0;
  mapping_finished_flag = true;

  MappingProcess::loop_thread(&run);
  EXPECT_TRUE(run.loop_thread_done_flag.load());
  MappingProcess::dyn_thread(&run);
  // A control-point file that does not open is reported through status 2.
  EXPECT_FALSE(run.control_point->loadControlPoints("/nonexistent/points.txt", true, false));
  EXPECT_EQ(run.control_point->status, 2);
  run.init_run_objects();
  EXPECT_FALSE(mapping_finished_flag.load());
}
