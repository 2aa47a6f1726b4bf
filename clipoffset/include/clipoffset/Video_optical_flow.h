#pragma once
// Clock offset between a panoramic camera video and the scanner's IMU record
// (whose time base is the LiDAR time), measured on the operator's swings: each
// reversal of pitch or yaw shows in the IMU as an extreme and in the video as
// a change between opposite camera moves. Also reads frames out of videos.
//
// Progress goes to standard output in lines that begin with "> ". Failures
// print their message and are reported through the results (run() false,
// an empty picture, false); the process is never ended.
#include "clipoffset_export.h"

#include "clipoffset/Imu_extreme_point.h"
#include "clipoffset/Video_move_action.h"

#include <opencv2/core/mat.hpp>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class VideoCapture;
}
class Features_to_nn;

class CLIPOFFSET_EXPORT Video_optical_flow {
 public:
  // Paths are UTF-8. The parameters are kept for the whole estimate.
  Video_optical_flow(std::string video_path, std::string imu_path, std::string output_path, int max_corners,
                     double quality_level, double min_distance, unsigned min_points, unsigned min_move_pixels,
                     unsigned min_stable_frames, unsigned max_point_change, float video_seconds, float tag_value);
  ~Video_optical_flow();
  Video_optical_flow(const Video_optical_flow&) = delete;
  Video_optical_flow& operator=(const Video_optical_flow&) = delete;

  // Opens the video and reads its frame rate, count and size; false when the
  // video cannot be opened (nothing else is set then).
  bool openVideoCapture();
  // The whole estimate: tracks the first video_seconds of the video, finds
  // the IMU extremes, pairs them and leaves the offset in getDiffTimeData().
  // False (offset 0) when any step fails or not every IMU extreme found a
  // partner. One run per object.
  bool run();
  // Seconds to add to a video time to get the LiDAR time; 0 before run() and
  // after a failed run().
  float getDiffTimeData();

  // Frame count of a video; 0 when it cannot be opened or has no count.
  static int imageNum(std::string video_path);
  // Frame `frame_number` of the first video; an empty picture when the video
  // cannot be opened or the frame cannot be read.
  static cv::Mat extractEveryCirlePicture(std::vector<std::string> video_paths, int frame_number);
  // Appends the frame at position k + 1 of the first video for each number k,
  // in order; false at the first unreadable video or frame (the frames read
  // before it stay appended).
  static bool extractEveryCirlePicturePan(std::vector<std::string> video_paths, std::vector<int> frame_numbers,
                                          std::vector<cv::Mat>& frames);
  // Saves the frames with the given ascending numbers, counted across the
  // videos in list order, as "pic<number>.png" in output_folder. False when
  // the first video cannot be opened or a frame cannot be read or written;
  // false with end_flag set when a number lies beyond the last video.
  // Throws std::filesystem::filesystem_error when output_folder is not a
  // usable folder.
  static bool extractCorrespondingIndexPicture(std::vector<std::string> video_paths, std::vector<int> frame_numbers,
                                               std::string output_folder, bool& end_flag);

 private:
  friend struct Video_optical_flow_probe;  // white-box access for the library's tests

  // Tracking and camera moves.
  void make_mask();
  void tracking(cv::Mat& output, const cv::Mat& frame);
  bool need_add_new_points();
  bool accept_tracked_point(size_t i);
  int return_mode_direction(const cv::Point2f& v);
  void pack_video_move_action(Video_move_action move);
  void close_stable_run();

  // IMU extremes. Failures print their message and throw Offset_failure.
  void get_imu_extreme_points();
  void load_imu_origin_data();
  float return_imu_pitch_avg_in_head_data(unsigned n);
  float return_imu_yaw_avg_in_head_data(unsigned n);
  std::vector<Imu_extreme_point> return_pitch_extreme_point(float level_offset);
  std::vector<Imu_extreme_point> return_yaw_extreme_point(float level_offset);
  std::vector<Imu_extreme_point> return_axis_extreme_points(float level_offset, bool pitch_axis);

  // Pairing and averaging.
  float return_d_time_between_video_and_imu();
  // Plain average `ori_avg_d_time` or, where it agrees, the mean corrected
  // difference of the pairs near the median.
  float return_avg_d_time(std::vector<Features_to_nn>& records, float ori_avg_d_time);

  // Parameters.
  std::string video_path;
  std::string imu_path;
  std::string output_path;
  int max_corners;
  double quality_level;
  double min_distance;
  unsigned min_points;
  unsigned min_move_pixels;
  unsigned min_stable_frames;
  unsigned max_point_change;
  float video_seconds;
  float tag_value;

  // Video.
  std::unique_ptr<cv::VideoCapture> capture;
  float fps = 0.0f;
  int frame_count = 0;
  int frame_width = 0;
  int frame_height = 0;
  unsigned frame_limit = 0;

  // Tracking state.
  cv::Mat gray;
  cv::Mat gray_prev;
  std::vector<cv::Point2f> points[2];
  std::vector<cv::Point2f> initial_points;
  std::vector<cv::Point2f> new_features;
  std::vector<unsigned char> track_status;
  std::vector<float> track_error;
  cv::Mat mask;
  unsigned processed_frames = 0;
  int cur_key_points_num = 0;
  int prev_key_points_num = 0;
  unsigned stable_frame_num = 0;
  std::deque<Key_points_frame> deq_key_points_saver;
  std::deque<Key_points_frame> deq_stable_key_points;
  bool flag_deq_key_points_saver_iter = false;
  std::vector<Video_move_action> video_move_actions;

  // IMU state.
  std::vector<Imu_origin_sample> imu_origin_data;
  std::vector<Imu_extreme_point> imu_extreme_points;

  // Result.
  std::vector<Video_move_action> matched_move_actions;
  float diff_time_data = 0.0f;
  bool pairs_complete = false;  // every IMU extreme found a partner
};
