// One progress bar per job, labelled with the job's phase. The bar covers
// the job's phases in order, each with its share of the width; the job's own
// percentage moves the bar within the current phase. Neither goes backwards:
// a phase that comes earlier than the current one is ignored, and so is a
// percentage below the furthest point reached (a library starts its count
// again at each step). On a terminal the bar is redrawn in place; otherwise
// a plain line "progress: N % <phase>" is printed at each change of phase
// and, in between, when `plain_interval` has passed since the last one or the
// bar has moved 5 points since.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace ql::driver {

struct ProgressPhase {
  std::string name;
  double share = 1.0;  // relative width of the phase on the bar
};

class ProgressDisplay {
 public:
  using Clock = std::chrono::steady_clock;
  using ClockFunction = std::function<Clock::time_point()>;

  ProgressDisplay(
      std::ostream& out, bool terminal, std::vector<ProgressPhase> phases,
      std::chrono::milliseconds plain_interval = std::chrono::seconds(3),
      ClockFunction clock = [] { return Clock::now(); });

  // Moves to the named phase when it comes after the current one; an unknown
  // name changes nothing. The first phase is current from the start.
  void enterPhase(const std::string& name);
  // The job's percentage within the current phase (clamped to 0..100).
  void update(double percent);
  // Ends the bar's line on a terminal. `complete` fills it first.
  void finish(bool complete);

  // Where the bar stands, 0..100, and the current phase's name.
  int position() const;
  std::string phase() const;

 private:
  void show(bool phase_changed);
  int positionLocked() const;

  mutable std::mutex mutex_;
  std::ostream& out_;
  bool terminal_;
  std::vector<ProgressPhase> phases_;
  std::vector<double> starts_;  // each phase's start on the bar, 0..1
  double total_share_ = 0.0;
  std::chrono::milliseconds plain_interval_;
  ClockFunction clock_;
  std::size_t phase_ = 0;
  double reached_ = 0.0;  // 0..1 on the whole bar
  int shown_ = -1;
  bool shown_once_ = false;
  Clock::time_point last_plain_{};
  bool finished_ = false;
};

// The phases of a SLAM job and the log lines of the job that start them.
std::vector<ProgressPhase> slamJobPhases();
// The phase a line of the SLAM job's log starts; empty when it starts none.
std::string slamPhaseOfLogLine(const std::string& line);

}  // namespace ql::driver
