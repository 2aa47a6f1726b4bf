/*
 * Turns percentages that start again in each phase into one position that never falls, drawn as a
 * bar on a terminal or as plain lines elsewhere. The constructor gives each phase a stretch of the
 * range 0 to 1 by its share; enterPhase() moves to a later stretch, update() moves within the
 * current one, and show() decides whether to print. finish() closes the display, after which calls
 * change nothing. The public methods take mutex_, while show() and positionLocked() expect it to
 * be held.
 */
#include "driver_support/ProgressDisplay.h"

#include <algorithm>
#include <cmath>

namespace ql::driver {

namespace {
// A plain line comes sooner than the interval when the bar has moved this far.
constexpr int kPlainStep = 5;
}  // namespace

ProgressDisplay::ProgressDisplay(std::ostream& out, bool terminal, std::vector<ProgressPhase> phases,
                                 std::chrono::milliseconds plain_interval, ClockFunction clock)
    : out_(out), terminal_(terminal), phases_(std::move(phases)), plain_interval_(plain_interval), clock_(std::move(clock)) {
  // The other methods index phases_[phase_], so the list must have an entry.
  if (phases_.empty()) phases_.push_back({"job", 1.0});
  for (const ProgressPhase& p : phases_) {
    starts_.push_back(total_share_);
    // A negative share counts as zero, here and in update(), so the starts never run backwards.
    total_share_ += std::max(p.share, 0.0);
  }
  // Avoids a division by zero; with no shares the bar stays at 0 until finish(true).
  if (total_share_ <= 0.0) total_share_ = 1.0;
  for (double& s : starts_) s /= total_share_;
}

void ProgressDisplay::enterPhase(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  // The search begins after the current phase, so an earlier, repeated or unknown name is ignored.
  for (std::size_t i = phase_ + 1; i < phases_.size(); ++i) {
    if (phases_[i].name != name) continue;
    phase_ = i;
    reached_ = std::max(reached_, starts_[i]);
    show(true);
    return;
  }
}

void ProgressDisplay::update(double percent) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  // clamp cannot order a NaN, and an infinity would pass for 0 or 100.
  if (!std::isfinite(percent)) return;
  percent = std::clamp(percent, 0.0, 100.0);
  const double width = std::max(phases_[phase_].share, 0.0) / total_share_;
  // With the phases of slamJobPhases(), 50 % of odometry gives 0.10 + 0.55 * 0.5 = 0.375, shown as
  // 37. A lower percentage later leaves the bar where it is.
  reached_ = std::max(reached_, starts_[phase_] + width * percent / 100.0);
  show(false);
}

void ProgressDisplay::finish(bool complete) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  if (complete) {
    reached_ = 1.0;
    show(true);
  }
  finished_ = true;
  // Redraws leave the cursor on the bar's line, so the line is ended here if a bar was drawn.
  if (terminal_ && shown_once_) out_ << "\n"
                                     << std::flush;
}

int ProgressDisplay::position() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return positionLocked();
}

std::string ProgressDisplay::phase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phases_[phase_].name;
}

int ProgressDisplay::positionLocked() const {
  // The small addition makes up for rounding: 0.29 * 100 comes out just below 29 and would be
  // floored to 28.
  return std::clamp(static_cast<int>(std::floor(reached_ * 100.0 + 1e-9)), 0, 100);
}

void ProgressDisplay::show(bool phase_changed) {
  const int percent = positionLocked();
  if (!phase_changed && percent == shown_) return;
  const std::string& name = phases_[phase_].name;
  if (terminal_) {
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    // Padded, so a shorter phase name leaves nothing of a longer one behind.
    std::string label = name;
    label.resize(std::max<std::size_t>(label.size(), 12), ' ');
    out_ << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, ' ') << "] " << (percent < 10 ? "  " : percent < 100 ? " "
                                                                                                                                   : "")
         << percent << " % " << label << std::flush;
  } else {
    const Clock::time_point now = clock_();
    // With 10 shown last, 14 waits for the interval and 15 prints at once. shown_ keeps the last
    // printed value, so small steps add up.
    if (!phase_changed && shown_once_ && now - last_plain_ < plain_interval_ && percent < shown_ + kPlainStep) return;
    last_plain_ = now;
    out_ << "progress: " << percent << " % " << name << "\n"
         << std::flush;
  }
  shown_ = percent;
  shown_once_ = true;
}

std::vector<ProgressPhase> slamJobPhases() {
  // Shares after the time each phase takes on the default surveys.
  return {{"reading", 5}, {"start", 5}, {"odometry", 55}, {"loop search", 5}, {"map save", 25}, {"container", 5}};
}

// The first mark found decides, and other lines give an empty name. The phase names must match
// those of slamJobPhases(), since enterPhase() ignores a name it does not find.
std::string slamPhaseOfLogLine(const std::string& line) {
  // The job's log lines that open its phases (the job logs them once each).
  static const struct {
    const char* text;
    const char* phase;
  } kMarks[] = {
      {"] first lidar time: ", "start"},
      {"] pose id in main thread: ", "odometry"},
      // The reader has stopped: the loop search drains its queue.
      {"] k7_data_wrapper->stop() done", "loop search"},
      {"] m2_data_wrapper->exit_flag_to_sdk(true) done", "loop search"},
      {"] m4_data_wrapper->exit_flag_to_sdk(true) done", "loop search"},
      {"] Detect loop closure at head and tail", "loop search"},
      {"] start save las!", "map save"},
      {"] start saveQldata", "container"},
  };
  for (const auto& m : kMarks)
    if (line.find(m.text) != std::string::npos) return m.phase;
  return {};
}

}  // namespace ql::driver
