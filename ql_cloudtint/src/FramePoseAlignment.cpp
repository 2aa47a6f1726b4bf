/*
 * Matches video frames to trajectory poses by time and gives each kept frame a pose interpolated
 * at its own time. The matchers find the nearest pose, and interpolateMatchedPose then blends it
 * with a neighbour, linearly in position and by slerp in orientation. Matches travel as three
 * parallel lists (poses, trajectory indices, frame numbers), which must stay equal in length and
 * order through the distance thinning. Trajectory entry 0 is not a pose, so matched indices start
 * at 1. The trajectory itself is never changed; the pose transform works on a copy.
 */
#include "FramePoseAlignment.h"

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <opencv2/videoio.hpp>

#include "common/Utf8Path.h"
#include "platform_win/DebugOutput.h"
#include "qldata_codec/Video_info_qldata_pack.h"

namespace cloudtint {

namespace {

// A frame is matched to a pose closer than this (seconds).
constexpr double kMatchWindow = 0.2;
// A neighbouring pose takes part in the interpolation when it lies this close
// to the matched pose (seconds), searched at most this many entries away.
constexpr double kNeighbourWindow = 0.15;
constexpr std::size_t kMaxNeighbourSteps = 6;
// The grouped matcher looks at this many consecutive frames at a time.
constexpr std::int64_t kGroupSize = 5;
// Matches closer than this to the previously kept one are dropped (metres).
constexpr float kMinFrameSpacing = 0.5f;
// Above this dot product the slerp weights turn linear.
constexpr double kSlerpLinearAbove = 0.9999499917030334;

// The matchers index entry 1 .. n-1 as poses of eight values and read entry 0
// (the base time) in the neighbour test; a loop that never advances or a list
// without poses is refused before anything is appended.
void checkMatcherInput(const TrajectoryList& trajectory, std::int32_t interval) {
  if (interval < 1)
    throw std::invalid_argument("frame matching: the frame interval must be at least 1, got " +
                                std::to_string(interval));
  if (trajectory.size() < 2 || trajectory.front().empty())
    throw std::invalid_argument("frame matching: the trajectory list holds no pose");
  for (std::size_t k = 1; k < trajectory.size(); ++k)
    if (trajectory[k].size() < 8)
      throw std::invalid_argument("frame matching: trajectory entry " + std::to_string(k) +
                                  " holds fewer than eight values");
}

// T(j): time of trajectory entry j + 1 in single precision.
std::vector<float> poseTimes(const TrajectoryList& trajectory) {
  // Position j here is trajectory entry j + 1, and the matchers add the 1 back. Single precision
  // needs small, relative times: near 131072 s neighbouring floats are already 1/64 s apart, which
  // is coarse against a 0.2 s window.
  std::vector<float> times;
  times.reserve(trajectory.size() - 1);
  for (std::size_t k = 1; k < trajectory.size(); ++k)
    times.push_back(static_cast<float>(trajectory[k][0]));
  return times;
}

// Index j of the first smallest |frame - T(j)|; the difference is formed in
// double precision or in single precision as Diff says.
template <typename Diff>
std::size_t nearestPose(const std::vector<float>& times, float frame, Diff& smallest) {
  // Scans the whole list, so the times need not be sorted for this step. The strict comparison
  // below keeps the earlier pose when two are equally near.
  std::size_t best = 0;
  smallest = std::fabs(static_cast<Diff>(frame) - static_cast<Diff>(times[0]));
  for (std::size_t j = 1; j < times.size(); ++j) {
    const Diff d = std::fabs(static_cast<Diff>(frame) - static_cast<Diff>(times[j]));
    if (d < smallest) {
      smallest = d;
      best = j;
    }
  }
  return best;
}

FramePoseList buildPoseList(const TrajectoryList& trajectory, const PoseIndexList& poseIndices,
                            const FrameNumberList& frames, float offset) {
  FramePoseList poses;
  poses.reserve(poseIndices.size());
  for (std::size_t m = 0; m < poseIndices.size(); ++m)
    poses.push_back(interpolateMatchedPose(trajectory, poseIndices[m], frameTime(frames[m], offset)));
  return poses;
}

// Moves value 4 of the entry to the last place; blendEntries puts it back in front of the other
// three.
Quaternion4 entryQuaternion(const std::vector<double>& entry) { return {entry[5], entry[6], entry[7], entry[4]}; }

// Pose entry at time `time` between entries a and b at fraction u.
std::vector<double> blendEntries(double time, const std::vector<double>& a, const std::vector<double>& b, double u) {
  // Copies, because slerpQuaternion may flip the sign of its second quaternion and the trajectory
  // must stay as it is. u = 0 gives entry a and u = 1 entry b.
  Quaternion4 qa = entryQuaternion(a);
  Quaternion4 qb = entryQuaternion(b);
  Quaternion4 q{};
  slerpQuaternion(q, u, qa, qb);
  return {time,
          a[1] + (b[1] - a[1]) * u,
          a[2] + (b[2] - a[2]) * u,
          a[3] + (b[3] - a[3]) * u,
          q[3],
          q[0],
          q[1],
          q[2]};
}

}  // namespace

std::int32_t getVideoFrameCount(const std::string& path) {
  cv::VideoCapture video(path);
  if (!video.isOpened())
    return 0;
  // The upper limit keeps the cast below within 32 bits.
  const double count = video.get(cv::CAP_PROP_FRAME_COUNT);
  // Streams without a count report -1 or NaN; those count as no frames.
  if (!(count >= 1.0) || count >= 2147483648.0)
    return 0;
  return static_cast<std::int32_t>(count);
}

double getVideoStartStamp(const Video_info_qldata_pack& videoInfo, bool motorMode) {
  return motorMode ? static_cast<double>(videoInfo.x3_info.number)
                   : static_cast<double>(videoInfo.x3_k7_info.second_number);
}

float frameTime(std::int32_t frame, float offset) {
  // Frames are taken as 0.2 s apart: frame 7 with an offset of 1.5 lies at 2.9 s. The sum is
  // formed in double precision and rounded to float once.
  return static_cast<float>(0.2 * frame + static_cast<double>(offset));
}

FramePoseList matchFramesToPoses(const TrajectoryList& trajectory, float offset, std::int32_t frameCount,
                                 PoseIndexList& poseIndices, FrameNumberList& frames, std::int32_t interval) {
  checkMatcherInput(trajectory, interval);
  const std::vector<float> times = poseTimes(trajectory);
  PoseIndexList newPoses;
  FrameNumberList newFrames;
  // The counter is 64-bit so that adding the interval cannot overflow when frameCount is near the
  // 32-bit limit.
  for (std::int64_t i = 0; i < frameCount; i += interval) {
    const auto frame = static_cast<std::int32_t>(i);
    double diff = 0.0;
    // The difference is formed in double precision here and the window excludes its limit; the
    // grouped matcher uses single precision and an inclusive comparison.
    const std::size_t j = nearestPose(times, frameTime(frame, offset), diff);
    if (diff < kMatchWindow) {
      newPoses.push_back(static_cast<std::int32_t>(j + 1));
      newFrames.push_back(frame);
    }
  }
  // Matches are appended behind whatever the caller's lists already hold, while the returned poses
  // cover only the new ones. The three lists are therefore parallel only if the caller passed
  // empty lists or appends the poses in the same way.
  poseIndices.insert(poseIndices.end(), newPoses.begin(), newPoses.end());
  frames.insert(frames.end(), newFrames.begin(), newFrames.end());
  return buildPoseList(trajectory, newPoses, newFrames, offset);
}

// Looks at groups of five consecutive frames and keeps at most one match per group, the frame
// lying nearest to a pose. An accepted or empty group moves the start on by five intervals, a
// rejected one by a single frame. Matches are gathered locally and appended to the caller's lists
// only at the end.
FramePoseList matchFramesToPosesGrouped(const TrajectoryList& trajectory, float offset, std::int32_t frameCount,
                                        PoseIndexList& poseIndices, FrameNumberList& frames, std::int32_t interval) {
  checkMatcherInput(trajectory, interval);
  const std::vector<float> times = poseTimes(trajectory);
  const std::size_t n = trajectory.size();
  const auto t = [&](std::size_t k) { return trajectory[k][0]; };
  // The interval stretches the step between groups, not the spacing inside one: with interval 2,
  // frames 0 to 4 are examined and the next group starts at frame 10.
  const std::int64_t skip = kGroupSize * interval;

  struct Candidate {
    float diff;
    std::int32_t pose;
    std::int32_t frame;
  };
  PoseIndexList newPoses;
  FrameNumberList newFrames;
  std::int64_t f = 0;
  // Stops at the first group that starts at or after the last entry's time, which relies on the
  // trajectory being in time order.
  while (f < frameCount && frameTime(static_cast<std::int32_t>(f), offset) < times.back()) {
    std::vector<Candidate> candidates;
    bool pastEnd = false;
    for (std::int64_t k = 0; k < kGroupSize; ++k) {
      const std::int64_t g = f + k;
      if (g >= frameCount) {
        pastEnd = true;
        break;
      }
      float diff = 0.0f;
      const std::size_t j = nearestPose(times, frameTime(static_cast<std::int32_t>(g), offset), diff);
      // The float is widened for the comparison, and 0.2f is slightly larger than 0.2, so a
      // difference stored as 0.2f is already outside.
      if (diff <= kMatchWindow)
        candidates.push_back({diff, static_cast<std::int32_t>(j + 1), static_cast<std::int32_t>(g)});
    }
    if (pastEnd)
      break;  // an incomplete last group is discarded
    if (candidates.empty()) {
      f += skip;
      continue;
    }
    // A lone candidate is accepted without the neighbour test below. Among several, the strict
    // comparison keeps the earliest frame when differences are equal.
    Candidate best = candidates.front();
    bool accept = true;
    if (candidates.size() > 1) {
      for (const Candidate& c : candidates)
        if (c.diff < best.diff)
          best = c;
      // The best of several candidates must have the poses on both sides of
      // its time within the window.
      const auto k0 = static_cast<std::size_t>(best.pose);
      // The last pose has no successor and is accepted without the test. Otherwise, with the
      // matched pose at 10.0, the frame at 10.05 and the next pose at 10.5, the gap of 0.45
      // exceeds 0.2 and the match is refused, because the frame sits beside a hole in the
      // trajectory.
      if (k0 >= 1 && k0 <= n - 2) {
        const float h = frameTime(best.frame, offset);
        const double e = t(k0);
        const auto far = [](double a, double b) { return static_cast<float>(std::fabs(a - b)) > kMatchWindow; };
        // A frame later than its pose lies between k0 and k0 + 1, otherwise between k0 - 1 and k0;
        // only the two poses enclosing it are tested.
        if (h > e)
          accept = !(far(h, e) || far(t(k0 + 1), h));
        else
          accept = !(far(h, t(k0 - 1)) || far(e, h));
      }
    }
    if (accept) {
      newPoses.push_back(best.pose);
      newFrames.push_back(best.frame);
      f += skip;
    } else {
      // Moving by one frame makes the next group overlap this one, so after frames 0 to 4 the
      // frames 1 to 5 get their chance.
      f += 1;
    }
  }
  // The last kept match is dropped even when it is the only one, so a single match yields empty
  // results.
  if (!newPoses.empty()) {
    newPoses.pop_back();
    newFrames.pop_back();
  }
  poseIndices.insert(poseIndices.end(), newPoses.begin(), newPoses.end());
  frames.insert(frames.end(), newFrames.begin(), newFrames.end());
  return buildPoseList(trajectory, newPoses, newFrames, offset);
}

std::vector<double> interpolateMatchedPose(const TrajectoryList& trajectory, std::int32_t poseIndex,
                                           double frameTime) {
  // Only the matched entry's length is checked here. Its neighbours need eight values as well,
  // which checkMatcherInput has ensured for lists coming from the matchers.
  if (poseIndex < 1 || static_cast<std::size_t>(poseIndex) >= trajectory.size() ||
      trajectory[poseIndex].size() < 8)
    throw std::out_of_range("pose interpolation: pose index " + std::to_string(poseIndex) +
                            " names no pose of the trajectory list");
  const auto k = static_cast<std::size_t>(poseIndex);
  const std::vector<double>& P = trajectory[k];
  const std::size_t n = trajectory.size();
  const double e = P[0];
  const double h = frameTime;
  if (h > e) {
    // Walks forward to the first pose later than the frame. With the pose at 1.00, the frame at
    // 1.03 and the next pose at 1.10, s stays 1 and the fraction is 0.03 / 0.10 = 0.3.
    std::size_t s = 1;
    while (s < kMaxNeighbourSteps && k + s < n && trajectory[k + s][0] <= h)
      ++s;
    if (k + s < n && std::fabs(e - trajectory[k + s][0]) <= kNeighbourWindow) {
      const std::vector<double>& Q = trajectory[k + s];
      // Equal times would divide by zero; the matched pose stands then.
      if (Q[0] != e)
        return blendEntries(h, P, Q, (h - e) / (Q[0] - e));
    }
  } else if (h < e) {
    // The mirror case, where the earlier pose becomes the start of the blend: poses at 0.90 and
    // 1.00 and a frame at 0.98 give 0.08 / 0.10 = 0.8. The condition k > s keeps the search off
    // entry 0, so pose 1 has no earlier neighbour.
    std::size_t s = 1;
    while (s < kMaxNeighbourSteps && k > s && trajectory[k - s][0] >= h)
      ++s;
    if (k > s && std::fabs(e - trajectory[k - 1][0]) <= kNeighbourWindow) {
      const std::vector<double>& W = trajectory[k - s];
      if (W[0] != e)
        return blendEntries(h, W, P, (h - W[0]) / (e - W[0]));
    }
  }
  // Without a usable neighbour the matched pose is returned unchanged, including its own time, so
  // value 0 of the result is then not the frame's time.
  return P;
}

// q1 is changed in the caller when the dot product is negative. The result is built in a local
// first, so it may be the same object as q0 or q1.
void slerpQuaternion(Quaternion4& result, double t, const Quaternion4& q0, Quaternion4& q1) {
  double c = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
  // q and -q describe the same rotation; flipping one makes the blend take the shorter way round.
  if (c < 0.0) {
    for (double& v : q1)
      v = -v;
    c = -c;
  }
  double w0 = 1.0 - t;
  double w1 = t;
  // For nearly equal quaternions s approaches 0 and the divisions would lose their precision, or
  // fail if rounding pushed c above 1, so the linear weights stay. Otherwise, for c = 0 and t =
  // 0.5, theta is pi/2, s is 1 and both weights are 0.7071.
  if (c <= kSlerpLinearAbove) {
    const double s = std::sqrt(1.0 - c * c);
    const double theta = std::atan2(s, c);
    w0 = std::sin((1.0 - t) * theta) / s;
    w1 = std::sin(t * theta) / s;
  }
  Quaternion4 out{};
  for (std::size_t i = 0; i < 4; ++i)
    out[i] = w0 * q0[i] + w1 * q1[i];
  result = out;
}

// Thins the matches so that each kept one lies at least 0.5 m from the one kept before it.
// Distances use the matched trajectory entries, not the interpolated positions in `poses`. All
// checks come before the first removal, so an exception leaves the lists unchanged.
void filterFramesByDistance(const TrajectoryList& trajectory, FramePoseList& poses, PoseIndexList& poseIndices,
                            FrameNumberList& frames) {
  const auto start = std::chrono::steady_clock::now();
  if (poses.size() != poseIndices.size() || frames.size() != poseIndices.size())
    throw std::invalid_argument("distance thinning: the match lists differ in length");
  for (std::int32_t index : poseIndices)
    if (index < 0 || static_cast<std::size_t>(index) >= trajectory.size() || trajectory[index].size() < 4)
      throw std::out_of_range("distance thinning: pose index " + std::to_string(index) +
                              " names no pose of the trajectory list");
  std::size_t k = 1;
  // The first match always stays. After a removal k does not advance, because the next match has
  // moved into its place and k - 1 is still the last kept one. Positions 0, 0.3, 0.6 and 1.0 along
  // a line leave 0 and 0.6.
  while (k < poseIndices.size()) {
    const std::vector<double>& a = trajectory[poseIndices[k]];
    const std::vector<double>& b = trajectory[poseIndices[k - 1]];
    const auto d = static_cast<float>(std::sqrt((a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]) +
                                                (a[3] - b[3]) * (a[3] - b[3])));
    if (d < kMinFrameSpacing) {
      // The same position leaves all three lists; skipping one would pair later frames with the
      // wrong poses.
      poses.erase(poses.begin() + static_cast<std::ptrdiff_t>(k));
      poseIndices.erase(poseIndices.begin() + static_cast<std::ptrdiff_t>(k));
      frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      ++k;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char number[64];
  std::snprintf(number, sizeof number, "%f", seconds);
  const std::string text = std::string("\n距离筛选整体用时：") + number + "秒\n";
  ql::platform::win::OutputDebugStringA(text.c_str());
}

FramePoseList transformPoses(const FramePoseList& poses, const Eigen::Matrix4d& transform, Eigen::Vector3d& point) {
  FramePoseList moved = poses;
  for (std::vector<double>& entry : moved) {
    // Short entries are passed through instead of being removed, so the copy stays parallel to the
    // index and frame lists.
    if (entry.size() < 4)
      continue;
    // Only the position is transformed; the orientation in values 4 to 7 is copied as it was.
    const Eigen::Vector4d p = transform * Eigen::Vector4d(entry[1], entry[2], entry[3], 1.0);
    entry[1] = p.x();
    entry[2] = p.y();
    entry[3] = p.z();
  }
  // `point` is both input and output: it goes through the same transform, so it keeps its place
  // relative to the moved poses. A second call would move it again.
  point = (transform * point.homogeneous()).head<3>();
  return moved;
}

bool buildAlignmentTransform(const Eigen::Matrix4d& alignment, const Eigen::Vector3d& shift, Eigen::Matrix4d& result) {
  const Eigen::Matrix3d R = alignment.topLeftCorner<3, 3>();
  const Eigen::Vector3d t(alignment(0, 3), alignment(1, 3), alignment(2, 3));
  result.setIdentity();
  result.topLeftCorner<3, 3>() = R;
  // The result maps p to R * (p - shift) + t, taking the shift off before the alignment acts. With
  // R the identity, t = (1, 0, 0) and shift = (5, 0, 0) the translation is -4 in x, so a point at
  // x = 5 lands at 1.
  result.topRightCorner<3, 1>() = t - R * shift;
  return true;
}

std::wstring stringToWstring(const std::string& text) { return ql::common::utf8ToWideStrict(text); }

}  // namespace cloudtint
