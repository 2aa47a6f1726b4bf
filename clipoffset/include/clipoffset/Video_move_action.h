#pragma once
// Records of the video side of the video-to-IMU time offset: the steady frames
// of the optical-flow tracking and the camera moves made of them.
#include <opencv2/core/types.hpp>

#include <string>
#include <vector>

// Direction of a camera move. The values are chosen so that
// 2 x previous + current tells the four reversals apart.
enum Video_move_direction {
  MOVE_LEFT = 1,   // scene points move right in the image
  MOVE_RIGHT = 4,  // scene points move left
  MOVE_UP = 11,    // scene points move down
  MOVE_DOWN = 26,  // scene points move up
};

// Reversal codes, shared by the camera moves and the IMU extreme points.
enum Extreme_point_type {
  NOT_EXTREME_POINT = -1,
  LEFT_TO_RIGHT = 6,  // yaw maximum
  RIGHT_TO_LEFT = 9,  // yaw minimum
  UP_TO_DOWN = 48,    // pitch maximum
  DOWN_TO_UP = 63,    // pitch minimum
};

// One steady frame of a tracking run.
struct Key_points_frame {
  Key_points_frame() = default;
  Key_points_frame(int frame_index, int frame_count, float fps, const std::vector<cv::Point2f>& initial_points,
                   const std::vector<cv::Point2f>& current_points);

  // Mean displacement from detection to current position over the first
  // min(initial, current) points; 0 / 0 (not a number) when there are none.
  void update_avg_vec();

  int frame_index = 0;
  std::vector<cv::Point2f> initial_points;
  std::vector<cv::Point2f> current_points;
  cv::Point2f cur_avg_vec;
  float relative_time = 0.0f;  // seconds from the start of the video
  int frame_count = 0;
  float fps = 0.0f;
};

// One camera move: a run of steady frames with one direction.
struct Video_move_action {
  float cur_time = 0.0f;  // seconds, first steady frame of the run
  int direction = 0;      // Video_move_direction
  int stable_frame_num = 0;
  int extreme_type = NOT_EXTREME_POINT;
  bool is_extreme = false;
  float avg_vec_x = 0.0f;
  float avg_vec_y = 0.0f;
  std::string direction_name;
  std::string extreme_name;               // empty for the first move
  float video_key_frame_time_dis = 0.0f;  // seconds since the previous move's last steady frame
  float las_time = 0.0f;                  // seconds, previous move's last steady frame
};
