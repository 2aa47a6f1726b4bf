/*
 * Apart from make(), each function is static and takes the object under test, so the probe holds
 * no state of its own and the effects land in that object. A test builds an object, fills it
 * through load() or by writing into the returned references, runs a single step, and reads the
 * outcome back the same way. The references point into the object, so it must outlive them. No
 * call order is enforced here.
 */
#pragma once
// White-box access to Video_optical_flow for the library's tests: its private
// steps and state, reached through the friend declaration of the class.
#include "clipoffset/Video_optical_flow.h"

#include "Features_to_nn.h"

#include <memory>
#include <string>
#include <vector>

struct Video_optical_flow_probe {
  // An estimate object with the given tracking parameters and paths.
  static std::unique_ptr<Video_optical_flow> make(const std::string& imu_path = "", const std::string& output_path = "",
                                                  unsigned min_points = 10, unsigned min_stable_frames = 3,
                                                  unsigned max_point_change = 10, const std::string& video_path = "") {
    // The constructor takes the video path first, while make() takes it last so that callers can
    // leave it out; mind the swap when changing either list.
    return std::make_unique<Video_optical_flow>(video_path, imu_path, output_path, 100, 0.01, 5.0, min_points, 1u,
                                                min_stable_frames, max_point_change, 10.0f, 0.5f);
  }

  static Video_optical_flow& state(Video_optical_flow& v) { return v; }

  static std::vector<Imu_origin_sample>& imu(Video_optical_flow& v) { return v.imu_origin_data; }
  static std::vector<Imu_extreme_point>& extremes(Video_optical_flow& v) { return v.imu_extreme_points; }
  static std::vector<Video_move_action>& moves(Video_optical_flow& v) { return v.video_move_actions; }
  static std::vector<Video_move_action>& matched(Video_optical_flow& v) { return v.matched_move_actions; }
  // The index i is passed on without a check here.
  static std::vector<cv::Point2f>& points(Video_optical_flow& v, int i) { return v.points[i]; }
  static std::vector<unsigned char>& status(Video_optical_flow& v) { return v.track_status; }
  static float& diff(Video_optical_flow& v) { return v.diff_time_data; }

  static void load(Video_optical_flow& v) { v.load_imu_origin_data(); }
  static void extremePoints(Video_optical_flow& v) { v.get_imu_extreme_points(); }
  static float pitchHead(Video_optical_flow& v, unsigned n) { return v.return_imu_pitch_avg_in_head_data(n); }
  // The list comes back by value, so changing it does not touch the one extremes() exposes.
  static std::vector<Imu_extreme_point> pitchExtremes(Video_optical_flow& v, float x) { return v.return_pitch_extreme_point(x); }
  static int direction(Video_optical_flow& v, cv::Point2f p) { return v.return_mode_direction(p); }
  static void pack(Video_optical_flow& v, const Video_move_action& m) { v.pack_video_move_action(m); }
  static bool accept(Video_optical_flow& v, size_t i) { return v.accept_tracked_point(i); }
  static bool needPoints(Video_optical_flow& v) { return v.need_add_new_points(); }
  static void setFrame(Video_optical_flow& v, int width, int height, float fps) {
    v.frame_width = width;
    v.frame_height = height;
    v.fps = fps;
    // make_mask() takes no arguments, so the frame values it may need have to be stored first.
    v.make_mask();
  }
  static cv::Mat& mask(Video_optical_flow& v) { return v.mask; }
  static void track(Video_optical_flow& v, const cv::Mat& frame) {
    // Passed as tracking()'s first argument and dropped on return; tests see results only through
    // v's state.
    cv::Mat scratch;
    v.tracking(scratch, frame);
  }
  static float offset(Video_optical_flow& v) { return v.return_d_time_between_video_and_imu(); }
  // records is a non-const reference, so the call may change the caller's vector.
  static float average(Video_optical_flow& v, std::vector<Features_to_nn>& records, float ori_avg) {
    return v.return_avg_d_time(records, ori_avg);
  }
};
