// The time-offset estimate: video moves and IMU extremes paired by reversal
// type, their time differences refined by the correction network and
// averaged.
#include "clipoffset/Video_optical_flow.h"

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "Features_to_nn.h"
#include "Nn_model.h"
#include "Offset_failure.h"
#include "Video_file.h"
#include "common/Utf8Path.h"

namespace {

// A predicted correction larger than this is not trusted.
constexpr double kMaxCorrection_s = 1.5;
// Pair differences further than this from the median stay out of the network
// average.
constexpr double kMedianWindow_s = 1.5;
// The network average replaces the plain one only when they agree this well.
constexpr double kMaxAverageDisagreement_s = 8.0;
constexpr int kEscapeKey = 27;

}  // namespace

Video_optical_flow::Video_optical_flow(std::string video, std::string imu, std::string output, int corners,
                                       double quality, double distance, unsigned least_points, unsigned move_pixels,
                                       unsigned stable_frames, unsigned point_change, float seconds, float tag)
    : video_path(std::move(video)),
      imu_path(std::move(imu)),
      output_path(std::move(output)),
      max_corners(corners),
      quality_level(quality),
      min_distance(distance),
      min_points(least_points),
      min_move_pixels(move_pixels),
      min_stable_frames(stable_frames),
      max_point_change(point_change),
      video_seconds(seconds),
      tag_value(tag) {}

Video_optical_flow::~Video_optical_flow() = default;

bool Video_optical_flow::openVideoCapture() {
  try {
    // The capture is opened in a local and handed to the member only on success, so a file that
    // cannot be opened leaves an earlier capture in place.
    auto cap = std::make_unique<cv::VideoCapture>();
    if (!open_video_file(*cap, video_path)) {
      std::printf("> Video_optical_flow::openVideoCapture fail, cannot open %s\n\r", video_path.c_str());
      return false;
    }
    capture = std::move(cap);
    fps = static_cast<float>(capture->get(cv::CAP_PROP_FPS));
    frame_count = static_cast<int>(capture->get(cv::CAP_PROP_FRAME_COUNT));
    frame_width = static_cast<int>(capture->get(cv::CAP_PROP_FRAME_WIDTH));
    frame_height = static_cast<int>(capture->get(cv::CAP_PROP_FRAME_HEIGHT));
    // The rate is rounded to whole frames first: 29.97 fps over 60 s gives 30 * 60 = 1800 frames.
    // The test below turns a negative or not-a-number product into 0, since neither can be
    // converted to unsigned.
    const float limit = std::round(fps) * video_seconds;
    frame_limit = limit > 0.0f ? static_cast<unsigned>(limit) : 0u;
    return true;
  } catch (const std::exception& e) {
    std::printf("> Video_optical_flow::openVideoCapture fail, %s\n\r", e.what());
    capture.reset();
    return false;
  }
}

// Returns true only if the IMU extremes were each paired with a video move; the other ways out
// leave diff_time_data at 0. openVideoCapture() must have succeeded before, as the mask and the
// frame limit come from it.
bool Video_optical_flow::run() {
  try {
    pairs_complete = false;
    if (!capture) {
      std::printf("> Video_optical_flow::run fail, open the video first\n\r");
      diff_time_data = 0.0f;
      return false;
    }
    make_mask();
    cv::Mat frame, scratch;
    for (unsigned i = 0; i < frame_limit; ++i) {
      // Running out of frames before the limit is a normal end, and the estimate goes on with the
      // moves found so far.
      if (!capture->read(frame) || frame.empty()) {
        std::printf("> Video data play finish.!\n\r");
        break;
      }
      tracking(scratch, frame);
      // Without a key press waitKey gives -1, which the mask turns into 255 and not 27. Escape
      // stops the reading, not the estimate.
      if ((cv::waitKey(1) & 0xFF) == kEscapeKey) break;
    }
    // The pairing below walks the IMU extremes, so they have to be found first.
    get_imu_extreme_points();
    return_d_time_between_video_and_imu();
    std::fflush(stdout);
    if (!pairs_complete) diff_time_data = 0.0f;
    return pairs_complete;
  } catch (const Offset_failure&) {
  } catch (const std::exception& e) {
    std::printf("> Video_optical_flow::run fail, %s\n\r", e.what());
  } catch (...) {
    std::printf("> Video_optical_flow::run fail, unknown error\n\r");
  }
  std::fflush(stdout);
  diff_time_data = 0.0f;
  pairs_complete = false;
  return false;
}

float Video_optical_flow::getDiffTimeData() { return diff_time_data; }

float Video_optical_flow::return_d_time_between_video_and_imu() {
  if (imu_extreme_points.empty() || video_move_actions.empty()) {
    std::printf("%s fail, need imu and video extreme points data.\n\r", "Video_optical_flow::return_d_time_between_video_and_imu");
    std::fflush(stdout);
    throw Offset_failure("no extreme points");
  }
  // Both lists are walked in order. Moves that do not fit the awaited extreme are skipped, but an
  // extreme is not: for IMU types A, B and moves A, A, B the first and third moves match, while an
  // extreme without a partner blocks those after it.
  size_t cursor = 0;
  for (const Video_move_action& move : video_move_actions) {
    if (cursor >= imu_extreme_points.size()) break;
    if (move.is_extreme && move.extreme_type == imu_extreme_points[cursor].type) {
      // Since the cursor advances with each match, entry i here belongs to imu_extreme_points[i];
      // the loop further down relies on that.
      matched_move_actions.push_back(move);
      std::printf("> Matched %d extreme point\n\r", static_cast<int>(matched_move_actions.size()));
      ++cursor;
    }
  }

  // The pair file is written under a temporary name and renamed once complete,
  // so a failed estimate never leaves a half-written file in its place.
  const std::filesystem::path final_path = ql::common::pathFromUtf8(output_path);
  std::filesystem::path part_path = final_path;
  part_path += ".part";
  std::ofstream out;
  // With no output path the stream stays closed, and the is_open() tests below skip the writing.
  if (!output_path.empty()) out.open(part_path, std::ios::trunc);

  // Holds the running sum of the differences during the loop and becomes an average only after it.
  diff_time_data = 0.0f;
  Nn_model model;
  model.init_weights();
  std::vector<Features_to_nn> records;
  for (size_t i = 0; i < matched_move_actions.size(); ++i) {
    const Imu_extreme_point& p = imu_extreme_points[i];
    const Video_move_action& m = matched_move_actions[i];
    // IMU time minus video time: an extreme at 103.5 s paired with a move at 3.5 s gives 100 s.
    const double d = static_cast<double>(p.time - m.cur_time);
    std::printf(
        "> time_lidar - time_video = %f, \r\nvideo_key_frame_time_dis = %f, las_time = %f, cur_time = %f\n\rspeed_before_extreme = %f, peed_after_extreme = %f\n\r\n\r",
        d, m.video_key_frame_time_dis, m.las_time, m.cur_time, p.speed_before_extreme, p.speed_after_extreme);
    diff_time_data = static_cast<float>(static_cast<double>(diff_time_data) + d);
    if (out.is_open()) {
      out << max_corners << ' ' << quality_level << ' ' << min_distance << ' ' << min_points << ' ' << min_move_pixels
          << ' ' << min_stable_frames << ' ' << max_point_change << ' ' << video_seconds << ' ' << tag_value << ' ' << i
          << ' ' << m.las_time << ' ' << m.cur_time << ' ' << m.video_key_frame_time_dis << ' '
          << p.speed_before_extreme << ' ' << p.speed_after_extreme << ' ' << d << std::endl;
    }
    // The record is given the address of the local model, which is declared before the records and
    // so outlives them.
    Features_to_nn record(m, p, d, &model);
    record.nn_predict();
    const double c = record.nn_predict_true_time_dis;
    std::printf("> nn_predict_true_time_dis: %f\r\n", c);
    // A correction that is not a number (both IMU speeds zero) is not applied.
    record.nn_opt = std::isfinite(c) && std::fabs(c) <= kMaxCorrection_s ? d + c : d;
    records.push_back(record);
  }
  if (out.is_open()) {
    // Closing flushes the last data, so the stream test after it also sees a late write error;
    // only a fully written file is renamed.
    out.close();
    std::error_code ec;
    if (out)
      std::filesystem::rename(part_path, final_path, ec);
    // A failed write or rename is printed and the partial file removed, but the time offset is
    // still computed.
    if (!out || ec) {
      std::printf("> Video_optical_flow::return_d_time_between_video_and_imu, cannot write %s\n\r", output_path.c_str());
      std::filesystem::remove(part_path, ec);
    }
  }

  // A partial pairing counts as no result, even though its differences were already printed and
  // written.
  pairs_complete = !records.empty() && matched_move_actions.size() >= imu_extreme_points.size();
  if (!pairs_complete) {
    diff_time_data = 0.0f;
    std::fflush(stdout);
    return 0.0f;
  }
  // The sum over the count is the plain average, passed on as the fallback. The records cannot be
  // empty here, which return_avg_d_time needs for its size() - 1.
  diff_time_data = return_avg_d_time(records, diff_time_data / static_cast<float>(records.size()));
  std::fflush(stdout);
  return diff_time_data;
}

float Video_optical_flow::return_avg_d_time(std::vector<Features_to_nn>& records, float ori_avg_d_time) {
  std::sort(records.begin(), records.end());
  // The median of the pair differences for four pairs; a single pair or two
  // fall back on the middle ones they have.
  const size_t lo = std::min<size_t>(1, records.size() - 1);
  // With four differences 1.0, 1.2, 1.4 and 9.0 the reference is (1.2 + 1.4) / 2 = 1.3, and 9.0
  // falls outside the window. With two records both indices are 1, with one both are 0.
  const size_t hi = std::min<size_t>(2, records.size() - 1);
  const double reference = (records[lo].ori + records[hi].ori) / 2.0;
  double sum = 0.0;
  int members = 0;
  for (const Features_to_nn& r : records) {
    if (std::fabs(r.ori - reference) > kMedianWindow_s) continue;
    std::printf("> NN time_lidar - time_video: ori = %f, nn_opt = %f, \r\n", r.ori, r.nn_opt);
    sum += r.nn_opt;
    ++members;
  }
  // The not-a-number value only reaches the printout, as the test below looks at members first.
  const double nn_avg_d_time = members > 0 ? sum / members : std::nan("");
  std::printf("> ori_avg_d_time = %f, nn_avg_d_time = %f\r\n", ori_avg_d_time, nn_avg_d_time);
  float result = ori_avg_d_time;
  // No member in the window leaves no network average: the plain one stays.
  if (members == 0 || std::fabs(static_cast<double>(ori_avg_d_time) - nn_avg_d_time) > kMaxAverageDisagreement_s) {
    std::printf("> NN part invalid\r\n");
  } else {
    // In the example above, with no corrections, the plain average is 3.15 and the network one
    // 1.2. They differ by 1.95, within the limit, so 1.2 is taken and the outlier has no effect.
    std::printf("> NN part valid\r\n");
    result = static_cast<float>(nn_avg_d_time);
  }
  std::printf("> avg_d_time: %f\n\r", result);
  return result;
}
