// Video side of the time offset: corners tracked from frame to frame with
// pyramidal Lucas-Kanade optical flow; runs of steady frames become camera
// moves, and two opposite moves close in time mark a reversal of the swing.
#include "clipoffset/Video_optical_flow.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Two consecutive moves further apart than this are no reversal.
constexpr float kMaxReversalGap_s = 5.0f;

const char* direction_name_of(int direction) {
  switch (direction) {
    case MOVE_LEFT: return "MOVE_LEFT";
    case MOVE_RIGHT: return "MOVE_RIGHT";
    case MOVE_UP: return "MOVE_UP";
    default: return "MOVE_DOWN";
  }
}

const char* extreme_name_of(int code) {
  switch (code) {
    case LEFT_TO_RIGHT: return "LEFT_TO_RIGHT";
    case RIGHT_TO_LEFT: return "RIGHT_TO_LEFT";
    case UP_TO_DOWN: return "UP_TO_DOWN";
    case DOWN_TO_UP: return "DOWN_TO_UP";
    default: return "NOT_EXTREME_POINT";
  }
}

}  // namespace

Key_points_frame::Key_points_frame(int index, int count, float rate, const std::vector<cv::Point2f>& initial,
                                   const std::vector<cv::Point2f>& current)
    : frame_index(index), initial_points(initial), current_points(current), frame_count(count), fps(rate) {
  // Frame indices count from 0, so at 25 fps index 50 lies at 2 s.
  relative_time = (1.0f / fps) * static_cast<float>(frame_index);
  update_avg_vec();
}

// The vector runs from where each point was first found to where it is now, so it adds up over the
// frames instead of showing one frame's step.
void Key_points_frame::update_avg_vec() {
  const size_t n = std::min(initial_points.size(), current_points.size());
  float sx = 0.0f, sy = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    sx += current_points[i].x - initial_points[i].x;
    sy += current_points[i].y - initial_points[i].y;
  }
  const float count = static_cast<float>(n);
  cur_avg_vec = cv::Point2f(sx / count, sy / count);
}

void Video_optical_flow::make_mask() {
  mask = cv::Mat::zeros(frame_height, frame_width, CV_8UC1);
  // Corners only in the central half of the columns, every row but the last.
  mask(cv::Rect(frame_width / 4, 0, frame_width / 2, frame_height - 1)).setTo(255);
}

bool Video_optical_flow::need_add_new_points() { return points[0].size() <= min_points; }

// A point must be found again and move by more than min_move_pixels in |dx| + |dy|: with a limit
// of 2, a step of (1, 1) is dropped. Points that stand still are dropped as well.
bool Video_optical_flow::accept_tracked_point(size_t i) {
  const float moved = std::fabs(points[0][i].x - points[1][i].x) + std::fabs(points[0][i].y - points[1][i].y);
  return track_status[i] != 0 && moved > static_cast<float>(min_move_pixels);
}

// Picture content moves against the camera: content going right means a move left, and as image y
// grows downward, content going down means a move up. Equal components count as vertical, so (3,
// -3) gives MOVE_DOWN.
int Video_optical_flow::return_mode_direction(const cv::Point2f& v) {
  if (std::fabs(v.x) > std::fabs(v.y)) return v.x > 0 ? MOVE_LEFT : MOVE_RIGHT;
  return v.y > 0 ? MOVE_UP : MOVE_DOWN;
}

void Video_optical_flow::pack_video_move_action(Video_move_action move) {
  if (video_move_actions.empty()) {
    move.is_extreme = false;
    move.extreme_type = NOT_EXTREME_POINT;
    video_move_actions.push_back(move);
    return;
  }
  video_move_actions.push_back(move);
  // Both references are taken after push_back, which may move the elements to new storage.
  const Video_move_action& previous = video_move_actions[video_move_actions.size() - 2];
  Video_move_action& current = video_move_actions.back();
  // Doubling the earlier direction keeps the order apart: for unequal a and b, 2a + b differs from
  // 2b + a.
  const int code = 2 * previous.direction + current.direction;
  const bool reversal = code == LEFT_TO_RIGHT || code == RIGHT_TO_LEFT || code == UP_TO_DOWN || code == DOWN_TO_UP;
  const float gap = previous.cur_time - current.cur_time;
  if (reversal && std::fabs(gap) <= kMaxReversalGap_s) {
    current.is_extreme = true;
    current.extreme_type = code;
    current.extreme_name = extreme_name_of(code);
    std::printf("\n");
  } else {
    current.is_extreme = false;
    current.extreme_type = NOT_EXTREME_POINT;
    current.extreme_name = extreme_name_of(NOT_EXTREME_POINT);
  }
}

void Video_optical_flow::tracking(cv::Mat& /*output*/, const cv::Mat& frame) {
  ++processed_frames;
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
  if (need_add_new_points()) {
    cv::goodFeaturesToTrack(gray, new_features, max_corners, quality_level, min_distance, mask, 3, false, 0.04);
    // New corners go into both lists together, because initial_points[i] must stay the starting
    // place of points[0][i].
    points[0].insert(points[0].end(), new_features.begin(), new_features.end());
    initial_points.insert(initial_points.end(), new_features.begin(), new_features.end());
  }
  // The first frame has nothing to be compared with, so it only supplies corners and becomes the
  // previous picture.
  if (gray_prev.empty()) {
    gray.copyTo(gray_prev);
    prev_key_points_num = static_cast<int>(points[0].size());
    stable_frame_num = 0;
    return;
  }
  points[1].clear();
  if (!points[0].empty()) {
    cv::calcOpticalFlowPyrLK(gray_prev, gray, points[0], points[1], track_status, track_error, cv::Size(21, 21), 3,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 0.0001);
  } else {
    track_status.clear();
    track_error.clear();
  }
  // Kept points are packed to the front in place. k never passes i, so no entry is overwritten
  // before it is read: with point 1 of 0, 1, 2 rejected, point 2 moves to slot 1 in both lists.
  size_t k = 0;
  for (size_t i = 0; i < points[1].size(); ++i) {
    if (!accept_tracked_point(i)) continue;
    initial_points[k] = initial_points[i];
    points[1][k++] = points[1][i];
  }
  points[1].resize(k);
  initial_points.resize(k);

  const int kept = static_cast<int>(k);
  std::printf("> cur_frame_index: %d / %d, t: %f, cur_key_points_num: %d, stable_frame_num: %d\n\r",
              static_cast<int>(processed_frames - 1), frame_count, static_cast<double>(processed_frames - 1) / fps, kept,
              static_cast<int>(stable_frame_num));
  cur_key_points_num = kept;

  // The count is compared with what the previous frame kept, not with the list after a top-up.
  // Many fresh corners surviving at once therefore end a run just as a sudden loss does.
  const bool unsteady = static_cast<unsigned>(std::abs(kept - prev_key_points_num)) > max_point_change ||
                        kept < static_cast<int>(min_points);
  if (!unsteady) {
    ++stable_frame_num;
    deq_key_points_saver.emplace_back(static_cast<int>(processed_frames - 1), frame_count, fps, initial_points,
                                      points[1]);
  } else {
    // A run becomes a move only here, when an unsteady frame ends it. Shorter runs are discarded
    // without trace.
    if (stable_frame_num >= min_stable_frames && !deq_key_points_saver.empty()) close_stable_run();
    deq_key_points_saver.clear();
    stable_frame_num = 0;
  }
  prev_key_points_num = cur_key_points_num;
  // Swapping makes this frame the previous one without copying pixels; the old buffers are
  // overwritten by the next call.
  std::swap(points[0], points[1]);
  std::swap(gray, gray_prev);
}

void Video_optical_flow::close_stable_run() {
  std::printf("> flag_deq_key_points_saver_iter: %d\r\n", flag_deq_key_points_saver_iter ? 1 : 0);
  const bool has_previous = flag_deq_key_points_saver_iter;
  // Read before the insert below, after which back() would be the last frame of the run being
  // closed.
  const float previous_time = has_previous ? deq_stable_key_points.back().relative_time : 0.0f;
  if (has_previous) std::printf("> In deq_stable_key_points.rbegin()->relative_time: %f\n\r", previous_time);
  const Key_points_frame& first = deq_key_points_saver.front();
  const Key_points_frame& last = deq_key_points_saver.back();
  std::printf("> In deq_key_points_saver.begin()->relative_time: %f\n\r", first.relative_time);
  deq_stable_key_points.insert(deq_stable_key_points.end(), deq_key_points_saver.begin(), deq_key_points_saver.end());
  std::printf("> deq_stable_key_points was update with %ld eles.\n\r", static_cast<long>(deq_key_points_saver.size()));

  Video_move_action move;
  move.cur_time = first.relative_time;
  // The time comes from the run's first frame but the direction from its last, where the
  // displacement has had the whole run to build up.
  move.direction = return_mode_direction(last.cur_avg_vec);
  move.direction_name = direction_name_of(move.direction);
  move.stable_frame_num = static_cast<int>(stable_frame_num);
  move.avg_vec_x = last.cur_avg_vec.x;
  move.avg_vec_y = last.cur_avg_vec.y;
  if (has_previous) {
    // The pause between the runs: one ending at 2.0 s and the next starting at 2.4 s give 0.4 s.
    move.video_key_frame_time_dis = first.relative_time - previous_time;
    move.las_time = previous_time;
  }
  pack_video_move_action(move);
  flag_deq_key_points_saver_iter = true;
}
