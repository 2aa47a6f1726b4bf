// Fuzz entry of the video tools' reader of the IMU text: the samples, their
// swing reversals and the pairing with the camera moves of the video side.
// The estimate's steps are private; Video_optical_flow_probe (its friend)
// reaches them here as it does for the library's tests.
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "Offset_failure.h"
#include "clipoffset/Video_optical_flow.h"
#include "ql_fuzz/FuzzTargets.h"

struct Video_optical_flow_probe {
  // run() after its video part: the IMU extremes, then the pairing with the
  // given camera moves.
  static void imuSide(Video_optical_flow& v, const std::vector<Video_move_action>& moves) {
    v.video_move_actions = moves;
    v.get_imu_extreme_points();
    v.return_d_time_between_video_and_imu();
  }
};

namespace ql_fuzz {
namespace {

// One camera reversal of each kind, in the order a swing makes them.
std::vector<Video_move_action> swingMoves() {
  std::vector<Video_move_action> moves;
  const int kinds[] = {UP_TO_DOWN, DOWN_TO_UP, LEFT_TO_RIGHT, RIGHT_TO_LEFT};
  float t = 1.0f;
  for (int kind : kinds) {
    Video_move_action m;
    m.cur_time = t;
    m.las_time = t - 0.2f;
    m.video_key_frame_time_dis = 0.2f;
    m.is_extreme = true;
    m.extreme_type = kind;
    m.stable_frame_num = 5;
    moves.push_back(m);
    t += 1.5f;
  }
  return moves;
}

}  // namespace

int clipoffset_imu(const std::uint8_t* data, std::size_t size) {
  Scratch s;
  if (!s.ok() || !s.write("imu.txt", data, size)) return 0;
  static const std::vector<Video_move_action> moves = swingMoves();
  Video_optical_flow flow("", s.utf8("imu.txt"), s.utf8("pairs.txt"), 100, 0.01, 5.0, 10, 1, 3, 10, 10.0f, 0.5f);
  try {
    Video_optical_flow_probe::imuSide(flow, moves);
  } catch (const Offset_failure&) {
    // Data that cannot give an offset: run() reports it as false.
  }
  flow.getDiffTimeData();
  return 0;
}

}  // namespace ql_fuzz
