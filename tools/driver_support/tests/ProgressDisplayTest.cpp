#include "driver_support/ProgressDisplay.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

using ql::driver::ProgressDisplay;
using namespace std::chrono_literals;

// A job's events as the SLAM driver feeds them: the job's percentages (which
// start again at each step of the job) and the phases its log lines open.
struct Event {
  const char* phase;  // nullptr: a percentage
  double percent;
};

const Event kSlamJob[] = {
    {nullptr, 1},
    {nullptr, 1},
    {"start", 0},
    {nullptr, 3},
    {"odometry", 0},
    {nullptr, 20},
    {nullptr, 55},
    {nullptr, 88},
    {"loop search", 0},
    {nullptr, 99},
    {"map save", 0},
    {nullptr, 1},
    {nullptr, 7},
    {nullptr, 13},
    {nullptr, 37},
    {"odometry", 0},
    {nullptr, 95},
    {"reading", 0},
    {nullptr, 96},
    {"container", 0},
    {nullptr, 99},
    {nullptr, 100},
};

// A clock that moves only when the test moves it.
struct FakeClock {
  ProgressDisplay::Clock::time_point now{};
  ProgressDisplay::ClockFunction function() {
    return [this] { return now; };
  }
};

TEST(ProgressDisplay, NeverMovesBackwardsThroughAJobsPhases) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "plain");
    std::ostringstream out;
    FakeClock clock;
    ProgressDisplay display(out, terminal, ql::driver::slamJobPhases(), 3s, clock.function());
    int last = display.position();
    std::string phase = display.phase();
    EXPECT_EQ(phase, "reading");
    for (const Event& e : kSlamJob) {
      clock.now += 1s;
      if (e.phase)
        display.enterPhase(e.phase);
      else
        display.update(e.percent);
      EXPECT_GE(display.position(), last) << (e.phase ? e.phase : std::to_string(e.percent));
      last = display.position();
    }
    // The earlier phases fed late ("odometry", "reading") were ignored.
    EXPECT_EQ(display.phase(), "container");
    EXPECT_EQ(display.position(), 100);
    display.finish(true);
    if (terminal) {
      EXPECT_EQ(out.str().find("progress:"), std::string::npos);
      EXPECT_NE(out.str().find('\r'), std::string::npos);
      EXPECT_EQ(out.str().back(), '\n');
    }
  }
}

TEST(ProgressDisplay, PlainFormPrintsLinesAtPhaseChangesAndAtMostEveryInterval) {
  std::ostringstream out;
  FakeClock clock;
  ProgressDisplay display(out, false, {{"reading", 10}, {"work", 80}, {"save", 10}}, 3s, clock.function());
  display.update(50);  // first: shown at once
  clock.now += 1s;
  display.update(90);          // within the interval, 4 points on: not shown
  display.enterPhase("work");  // a phase change: shown at once
  clock.now += 1s;
  display.update(10);  // 8 points on: shown
  display.update(12);  // not shown
  clock.now += 3s;
  display.update(14);  // the interval has passed
  clock.now += 3s;
  display.update(14);             // no change: nothing to show
  display.enterPhase("reading");  // backwards: ignored
  display.enterPhase("save");
  display.finish(true);
  display.update(5);  // after the end: ignored
  EXPECT_EQ(out.str(),
            "progress: 5 % reading\n"
            "progress: 10 % work\n"
            "progress: 18 % work\n"
            "progress: 21 % work\n"
            "progress: 90 % save\n"
            "progress: 100 % save\n");
  const std::regex line("progress: [0-9]+ % [a-z ]+\n");
  std::istringstream lines(out.str());
  for (std::string l; std::getline(lines, l);) EXPECT_TRUE(std::regex_match(l + "\n", line)) << l;
}

TEST(ProgressDisplay, AnUnfinishedJobLeavesTheBarWhereItWas) {
  std::ostringstream out;
  FakeClock clock;
  ProgressDisplay display(out, false, {{"merge", 1}}, 3s, clock.function());
  display.update(40);
  display.finish(false);
  EXPECT_EQ(display.position(), 40);
  EXPECT_EQ(out.str(), "progress: 40 % merge\n");
}

TEST(ProgressDisplay, IsABarOnATerminalAndLinesOtherwise) {
  std::ostringstream plain, bar;
  FakeClock clock;
  ProgressDisplay lines(plain, false, {{"merge", 1}}, 0s, clock.function());
  ProgressDisplay terminal(bar, true, {{"merge", 1}}, 0s, clock.function());
  for (int p : {0, 0, 5, 5, 120}) {
    lines.update(p);
    terminal.update(p);
  }
  lines.finish(false);
  terminal.finish(false);
  EXPECT_EQ(plain.str(), "progress: 0 % merge\nprogress: 5 % merge\nprogress: 100 % merge\n");
  EXPECT_EQ(bar.str().find('\n'), bar.str().size() - 1);  // one line, rewritten in place
  EXPECT_NE(bar.str().find("[##"), std::string::npos);
  EXPECT_NE(bar.str().find("] 100 % merge"), std::string::npos);
}

TEST(SlamPhases, LogLinesThatOpenAPhase) {
  const struct {
    const char* line;
    const char* phase;
  } cases[] = {
      {"[2026-12-19 11:54:54.227] [QLSLAM] [info] first lidar time: 1797465600.1", "start"},
      {"[2026-12-19 11:54:54.246] [QLSLAM] [info] pose id in main thread: 0", "odometry"},
      {"[2026-12-19 11:53:59.845] [QLSLAM] [info] k7_data_wrapper->stop() done", "loop search"},
      {"[2026-12-19 11:54:59.845] [QLSLAM] [info] m2_data_wrapper->exit_flag_to_sdk(true) done", "loop search"},
      {"[2026-12-19 11:55:00.077] [QLSLAM] [debug] Detect loop closure at head and tail...", "loop search"},
      {"[2026-12-19 11:53:59.842] [QLSLAM] [info] k7_data_wrapper->stop()", ""},
      {"[2026-12-19 11:55:00.079] [QLSLAM] [info] start save las!", "map save"},
      {"[2026-12-19 11:55:03.059] [QLSLAM] [info] start saveQldata", "container"},
      {"[2026-12-19 11:55:03.059] [QLSLAM] [info] initialize success", ""},
      {"pose id in main thread: 0", ""},  // not a line of the job's logger
  };
  for (const auto& c : cases) EXPECT_EQ(ql::driver::slamPhaseOfLogLine(c.line), c.phase) << c.line;
  // Every phase a line opens is one of the bar's, in the bar's order.
  const auto phases = ql::driver::slamJobPhases();
  std::size_t at = 0;
  for (const auto& c : cases) {
    if (!*c.phase) continue;
    while (at < phases.size() && phases[at].name != c.phase) ++at;
    EXPECT_LT(at, phases.size()) << c.phase;
  }
}

}  // namespace
