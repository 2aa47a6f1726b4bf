/*
 * Colours the cloud from video frames by projecting points into each frame with its pose and the
 * camera's extrinsic. refineExtrinsicGlobally may change camera.extrinsic, so it has to run before
 * the passes that use it. The first pass works on the prepared visible lists, the second on points
 * selected per frame through the matched poses, and colourUnseenPoints on what is left with
 * colorFlag 0. That flag is the state that links them: the second pass clears it for points its
 * frame does not show, and the last search fills those in.
 */
#include "ColoringPasses.h"

#include "FrameSizes.h"

#include <Eigen/Dense>

#include <cstdio>
#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <fstream>
#include <stdexcept>
#include <optional>
#include <utility>

#include "ExtrinsicRefinement.h"
#include "FrameBrightness.h"
#include "FrameColorWriters.h"
#include "FrameMask.h"
#include "FrameSight.h"
#include "OcclusionFilter.h"
#include "VisiblePoints.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/Insv2Mp4.h"

namespace cloudtint {
namespace {

// Video position of the single frame that refine matches the cloud against.
constexpr double kRefinementFramePosition = 1.0;

void debugLine(const std::string& text) { ql::platform::win::OutputDebugStringA(text.c_str()); }
void debugLine(const std::wstring& text) { ql::platform::win::OutputDebugStringW(text.c_str()); }

// T(t) Rz(a0) Ry(a1) Rx(a2) of six values (a0, a1, a2, t0, t1, t2).
Eigen::Matrix4d correctionTransform(const std::vector<double>& values) {
  return isometryFromXyzYpr(Eigen::Vector3d(values.at(0), values.at(1), values.at(2)),
                            Eigen::Vector3d(values.at(3), values.at(4), values.at(5)));
}

// A pose entry with position `position` and orientation q (x, y, z, w).
std::vector<double> poseEntry(const Eigen::Vector3d& position, const Quaternion4& q) {
  // The layout is time, x, y, z, qw, qx, qy, qz, while q keeps w last, hence q[3] comes before
  // q[0]. The time slot is filled with 0.
  return {0.0, position.x(), position.y(), position.z(), q[3], q[0], q[1], q[2]};
}

// Slot 0 of a pose is its time, so the position starts at slot 1; at() throws on a pose that is
// too short.
Eigen::Vector3d positionOf(const std::vector<double>& pose) { return {pose.at(1), pose.at(2), pose.at(3)}; }

// The passes call this before their loops, so lists of unequal length stop a pass before it has
// changed a colour.
void requireLength(std::size_t size, std::size_t expected, const char* pass, const char* name) {
  if (size != expected)
    throw std::invalid_argument(std::string(pass) + ": " + name + " holds " + std::to_string(size) +
                                " entries for " + std::to_string(expected) + " poses");
}

// Crops the cloud around the first position, keeps the points visible from there, and matches
// their intensities against one video frame. The extrinsic is changed only by the last step, so
// each earlier return leaves it as it was.
std::int32_t refine(const std::vector<ColoringPoint>& cloud, const ExtrinsicRefinementInputs& in,
                    ColoringCamera& camera, const FrameReaderFactory& readers, const DynamicMatchFunction& match) {
  const Eigen::Vector3d& p0 = in.firstPosition;
  const bool indoor = isIndoorPosition(cloud, p0);
  const SelectedIndexList crop = cropIndicesInBox(cloud, p0, indoor ? in.cropIndoor : in.cropOutdoor);
  // With no points near the first position there is nothing to match; this counts as done, with
  // the extrinsic unchanged.
  if (crop.empty()) return kRefinementDone;

  const Quaternion4 q = frameCameraRotation(camera.alignmentRotation, poseEntry(p0, in.firstOrientation),
                                            camera.motorMode, camera.motorVersion, in.firstMotorRotation);
  // q turns camera axes into world axes, so its inverse takes world directions into the camera.
  const Eigen::Matrix3d W = quaternionToRotationMatrix(q).inverse();
  SelectedIndexList inFront;
  // inFront is filled by this call and goes on together with cameraPoints. The selection made from
  // them again holds indices into the cloud, as buildCameraIntensityCloud needs.
  RepresentativeCloud::Ptr cameraPoints =
      transformCropToCameraPoints(cloud, crop, p0, W, camera.extrinsic, camera.motorMode, inFront);
  const SelectedIndexList visible = selectVisibleCameraPoints(inFront, std::move(cameraPoints), camera.motorMode);

  cv::Mat frame;
  {
    // The reader lives only in this block, so the video is released before the matching starts.
    std::unique_ptr<FrameReader> reader = readers();
    if (!reader || !reader->open(Insv2Mp4::wstringToString(in.videoPath))) {
      debugLine("\nextrinsic refinement: the video cannot be opened\n");
      return kRefinementNoFrame;
    }
    frame = readFrameAt(*reader, kRefinementFramePosition);
    reader->release();
  }
  if (!camera.fisheye) {
    // Panorama frames must have the exact expected size. An unreadable frame arrives here as an
    // empty one and is reported as 0 x 0.
    if (frame.empty() || frame.cols != kPanoramaCols || frame.rows != kPanoramaRows) {
      debugLine("\nextrinsic refinement: the first frame is no 5760 x 2880 panorama (" + std::to_string(frame.cols) +
                " x " + std::to_string(frame.rows) + ")\n");
      return kRefinementNoFrame;
    }
    // Only panoramas are gamma corrected; a fisheye frame goes to the match as read.
    adaptiveGammaCorrect(frame);
  }

  MatchCloud grey;
  buildCameraIntensityCloud(cloud, visible, p0, W, camera.extrinsic, grey, 0);
  std::vector<std::vector<double>> corrections = defaultExtrinsicCorrection();
  double score = 0.0;
  match(std::move(grey), frame, "0", corrections, in.config, camera.intrinsics, camera.calibrationOffsets, score,
        camera.fisheye);
  // The correction is multiplied from the left, so it acts after the calibrated extrinsic. The
  // first pass combines its per-frame corrections in the same order.
  camera.extrinsic = correctionTransform(corrections.at(0)) * camera.extrinsic;
  return kRefinementDone;
}

// Colours the cloud from one panorama frame; false when the frame is skipped
// for its exposure.
bool paintPanoramaFrame(std::vector<ColoringPoint>& cloud, const cv::Mat& frame, std::size_t i, const PixelList& pixels,
                        const SelectedIndexList& visible, const std::vector<bool>& indoorFlags,
                        const ColoringCamera& camera, FrameMaskInputs& masks) {
  // The correction works on a copy because the exposure check below needs both the raw and the
  // corrected frame.
  cv::Mat image = frame.clone();
  adaptiveGammaCorrect(image);
  const int index = static_cast<int>(i);
  if (Insv2Mp4::haveExposureIssues(frame, image, indoorFlags, index)) return false;
  const bool indoor = indoorFlags[i];
  // From here on the colours come from the image makeFrameMask returns, no longer from the
  // corrected frame itself.
  image = makeFrameMask(image, index, 0, masks.deviceType, masks.classNames, masks.nets, indoor);
  if (camera.motorMode) {
    if (indoor)
      applyFrameColorsIndoorMotor(pixels, image, cloud, visible, index);
    else
      applyFrameColorsOutdoorMotor(pixels, image, cloud, visible, index);
  } else if (indoor) {
    applyFrameColorsIndoor(pixels, image, cloud, visible, index);
  } else {
    applyFrameColorsOutdoor(pixels, image, cloud, visible, index);
  }
  return true;
}

// One frame's record below camera.frameRecords: "pass<p>_<entry>.txt".
void writeFrameRecord(const ColoringCamera& camera, int pass, std::size_t entry, double position, double poseTime,
                      const PixelList& pixels, const SelectedIndexList& indices,
                      const std::vector<ColoringPoint>& cloud) {
  // An empty folder path switches the records off.
  if (camera.frameRecords.empty()) return;
  char name[64];
  std::snprintf(name, sizeof name, "pass%d_%05zu.txt", pass, entry);
  std::ofstream out(camera.frameRecords / name);
  out << "# pass " << pass << " entry " << entry << " video_position " << static_cast<long long>(position)
      << " pose_time " << poseTime << "\n# index row col r g b flag\n";
  // Entry k of both lists describes the same point; the loop ends with the shorter list.
  for (std::size_t k = 0; k < pixels.size() && k < indices.size(); ++k) {
    const ColoringPoint& p = cloud[static_cast<std::size_t>(indices[k])];
    out << indices[k] << ' ' << pixels[k].row << ' ' << pixels[k].col << ' ' << p.red << ' ' << p.green << ' '
        << p.blue << ' ' << p.colorFlag << '\n';
  }
  if (!out) debugLine("\nframe record " + (camera.frameRecords / name).u8string() + " could not be written\n");
}

FrameView frameView(const ColoringCamera& camera, const Eigen::Vector3d& C, const Eigen::Matrix3d& W,
                    const Eigen::Matrix4d& E) {
  FrameView view;
  view.C = C;
  view.R = W;
  view.E = E;
  view.fisheye = camera.fisheye;
  view.intrinsics = camera.intrinsics;
  view.offsets = camera.calibrationOffsets;
  return view;
}

// Video position of the frame with matched number f. The panorama frame
// showing f's time lies at f + 1 in both passes. A fisheye frame lies at
// f - 1 in the first pass; the second pass reads a fisheye frame at f - 1
// too, as the first pass does (f + 1 there would show the scene 0.4 s after
// the pose it is projected with), unless the sight test is off.
double framePosition(const ColoringCamera& camera, std::int32_t f, bool firstPass) {
  // For matched number 10 a panorama is read at 11. A fisheye frame is read at 9 in the first
  // pass, and in the later ones at 9 with the sight test on or 11 with it off.
  if (!camera.fisheye) return f + 1.0;
  return firstPass || camera.sightTest ? f - 1.0 : f + 1.0;
}

// The best other frame found so far for a point its own frame does not show.
struct OtherFrame {
  // Infinity lets the first frame with a finite gap win; entry -1 means that no frame has been
  // found yet.
  float gap = std::numeric_limits<float>::infinity();  // |frame time - capture time|, seconds
  std::int32_t entry = -1;
  PixelPair pixel;
  std::array<std::uint8_t, 3> rgb{};
};

void reportUnreadableFrame(const char* pass, std::size_t entry, double position) {
  debugLine(std::string("\n") + pass + ": frame " + std::to_string(entry) + " at video position " +
            std::to_string(static_cast<long long>(position)) + " cannot be read, skipped\n");
}

}  // namespace

std::int32_t refineExtrinsicGlobally(const std::vector<ColoringPoint>& cloud, const ExtrinsicRefinementInputs& inputs,
                                     ColoringCamera& camera, const FrameReaderFactory& readers,
                                     const DynamicMatchFunction& match) {
  const Eigen::Matrix4d calibrated = camera.extrinsic;
  try {
    return refine(cloud, inputs, camera, readers, match);
  } catch (const std::exception& e) {
    // After a failure the caller continues with the extrinsic it passed in.
    camera.extrinsic = calibrated;
    try {
      // Building the message can itself throw, for instance when memory is short; that must not
      // replace the return code.
      debugLine(std::string("\nextrinsic refinement failed: ") + e.what() + "\n");
    } catch (...) {
    }
    return kRefinementFailed;
  }
}

// For each frame the visible points are projected, thinned to those the frame shows, and coloured.
// The thinning edits prepared.visible in place, so the caller's lists are shorter afterwards.
void runFirstColoringPass(std::vector<ColoringPoint>& cloud, const FramePoseList& poses, const FrameNumberList& frames,
                          FramePreparationResults& prepared, const ColoringCamera& camera, bool alignmentMode,
                          FrameMaskInputs& masks, FrameReader& video) {
  const std::size_t n = poses.size();
  const char* pass = "first colouring pass";
  requireLength(frames.size(), n, pass, "the frame number list");
  requireLength(prepared.indoor.size(), n, pass, "the indoor flag list");
  requireLength(prepared.rotations.size(), n, pass, "the camera rotation list");
  requireLength(prepared.visible.size(), n, pass, "the visible point list");
  requireLength(prepared.corrections.size(), n, pass, "the correction list");
  const std::vector<bool> indoorFlags(prepared.indoor.begin(), prepared.indoor.end());

  for (std::size_t k = 0; k < n; ++k) {
    // Alignment mode walks the frames backwards: with n = 5, k = 0 handles frame 4. i stays the
    // pose index, so every per-frame list is read with i and not with k.
    const std::size_t i = alignmentMode ? n - 1 - k : k;
    SelectedIndexList& visible = prepared.visible[i];
    if (visible.empty()) continue;

    const Eigen::Matrix3d W = quaternionToRotationMatrix(prepared.rotations[i]).inverse();
    // Each frame has its own correction on top of the shared extrinsic; the two later passes use
    // camera.extrinsic alone.
    const Eigen::Matrix4d Ti = correctionTransform(prepared.corrections[i].at(0)) * camera.extrinsic;
    CameraPointList cameraPoints;
    // pixels, cameraPoints and visible run in parallel, entry k of each being one point. A filter
    // that drops a point must drop it from all three, which is why they are handed on together.
    PixelList pixels = projectFramePointsKeepCamera(cloud, visible, positionOf(poses[i]), W, Ti, cameraPoints,
                                                    camera.fisheye, camera.intrinsics, camera.calibrationOffsets);
    // The pixel neighbourhood test below keeps a point hidden behind a nearer
    // surface whenever its neighbours in the image are hidden too, and the
    // fisheye model has none: points the frame does not show go first.
    if (camera.sightTest)
      FrameSight(cloud, frameView(camera, positionOf(poses[i]), W, Ti), FrameSight::Candidates::Skipped)
          .keepSeen(cloud, pixels, visible, &cameraPoints);
    if (!camera.fisheye) filterOccludedPoints(pixels, cameraPoints, visible);

    const double position = framePosition(camera, frames[i], true);
    const cv::Mat frame = readFrameAt(video, position);
    // An unreadable frame costs only its own colours; the pass goes on with the next one.
    if (frame.empty()) {
      reportUnreadableFrame(pass, i, position);
      continue;
    }
    if (camera.fisheye)
      applyFrameColorsFisheye(pixels, frame, cloud, visible, true);
    else if (!paintPanoramaFrame(cloud, frame, i, pixels, visible, indoorFlags, camera, masks))
      continue;
    writeFrameRecord(camera, 1, i, position, poses[i].at(0), pixels, visible, cloud);
    debugLine(L"\n第" + std::to_wstring(i + 1) + L"/" + std::to_wstring(n) + L"轮\n");
  }
}

namespace {

// The rotation from the world into the camera of frame `index`: the camera's
// rotation at the pose, with the motor's turn of that frame on a motor kit.
Eigen::Matrix3d worldToCamera(const ColoringCamera& camera, const std::vector<double>& pose,
                              const std::vector<Quaternion4>& motorRotations, std::size_t index) {
  // Without a motor the identity rotation stands in, so motorRotations is not indexed and may be
  // empty. This is why its length is checked only in motor mode.
  const Quaternion4 q =
      frameCameraRotation(camera.alignmentRotation, pose, camera.motorMode, camera.motorVersion,
                          camera.motorMode ? motorRotations[index] : Quaternion4{0.0, 0.0, 0.0, 1.0});
  return quaternionToRotationMatrix(q).inverse();
}

}  // namespace

// Points are chosen by matchedPoses but projected with poses, so entry j of both lists must belong
// to the same frame. Colours are applied first, and points the frame does not really show then
// lose their flag.
void runSecondColoringPass(std::vector<ColoringPoint>& cloud, const FramePoseList& poses,
                           const FramePoseList& matchedPoses, const FrameNumberList& frames,
                           const std::vector<Quaternion4>& motorRotations, std::size_t firstPassFrames,
                           const ColoringCamera& camera, FrameReader& video) {
  const std::size_t n = poses.size();
  const char* pass = "second colouring pass";
  requireLength(matchedPoses.size(), n, pass, "the matched pose list");
  requireLength(frames.size(), n, pass, "the frame number list");
  if (camera.motorMode) requireLength(motorRotations.size(), n, pass, "the motor rotation list");

  cv::Mat frame;  // one pixel buffer for the frames of the pass
  for (std::size_t j = 0; j < n; ++j) {
    const Eigen::Matrix3d W = worldToCamera(camera, poses[j], motorRotations, j);
    const double position = framePosition(camera, frames[j], false);
    readFrameInto(video, position, frame);
    const SelectedIndexList selected = selectFramePoints(cloud, matchedPoses, static_cast<int>(j));
    std::optional<FrameSight> sight;
    // The sight is built only when there are both a frame and points to test. The candidate list
    // is skipped because this pass asks sees about its own selected points.
    if (camera.sightTest && !frame.empty() && !selected.empty())
      sight.emplace(cloud, frameView(camera, positionOf(poses[j]), W, camera.extrinsic), FrameSight::Candidates::Skipped);
    if (!selected.empty()) {
      if (frame.empty()) {
        reportUnreadableFrame(pass, j, position);
      } else {
        CameraPointList cameraPoints;
        const PixelList pixels =
            projectFramePointsKeepCamera(cloud, selected, positionOf(poses[j]), W, camera.extrinsic, cameraPoints,
                                         camera.fisheye, camera.intrinsics, camera.calibrationOffsets);
        // This writer serves panorama frames here too, with the last argument telling the kinds
        // apart. The frame goes in as read, without the gamma correction and mask of the first
        // pass.
        applyFrameColorsFisheye(pixels, frame, cloud, selected, camera.fisheye);
        // A point this frame does not show keeps that colour only until a
        // frame that shows it is found: its flag stays 0.
        if (sight)
          for (std::size_t k = 0; k < selected.size(); ++k)
            if (!sight->sees(Eigen::Vector3d(cameraPoints[k][0], cameraPoints[k][1], cameraPoints[k][2]), pixels[k]))
              cloud[static_cast<std::size_t>(selected[k])].colorFlag = 0;
        writeFrameRecord(camera, 2, j, position, poses[j].at(0), pixels, selected, cloud);
      }
    }
    debugLine(L"根据GPS时间补色， 第" + std::to_wstring(j) + L"/" + std::to_wstring(firstPassFrames) + L"轮， 总共" +
              std::to_wstring(n) + L" 轮\n");
  }
}

// Goes through all frames once and remembers, for each point with colorFlag 0, the colour from the
// frame nearest in time that shows it. It has to follow the passes that set and clear the flag.
// Colours are written only after the last frame, so the flags stay constant while the parallel
// loop reads them.
void colourUnseenPoints(std::vector<ColoringPoint>& cloud, const FramePoseList& poses,
                        const FramePoseList& matchedPoses, const FrameNumberList& frames,
                        const std::vector<Quaternion4>& motorRotations, const ColoringCamera& camera,
                        FrameReader& video) {
  const std::size_t n = poses.size();
  const char* pass = "search for frames that show the points left";
  requireLength(matchedPoses.size(), n, pass, "the matched pose list");
  requireLength(frames.size(), n, pass, "the frame number list");
  if (camera.motorMode) requireLength(motorRotations.size(), n, pass, "the motor rotation list");
  // Leaves before a single frame is decoded when each point already has its colour.
  if (std::none_of(cloud.begin(), cloud.end(), [](const ColoringPoint& p) { return p.colorFlag == 0; })) return;

  // One slot per cloud point in each list: others holds frames that pass the strict sight test,
  // loosely those that pass only the looser one.
  std::vector<OtherFrame> others(cloud.size()), loosely(cloud.size());
  double following = -1.0;  // the position the reader stands at after its last read
  cv::Mat frame;            // one pixel buffer for the frames of the pass
  for (std::size_t k = 0; k < n; ++k) {
    const Eigen::Matrix3d W = worldToCamera(camera, poses[k], motorRotations, k);
    const double position = framePosition(camera, frames[k], false);
    // The frames follow each other: read on without seeking (a seek decodes
    // from the key frame before the position again).
    if (position == following) {
      // A failed read must empty the buffer, or the previous frame's picture would be used with
      // this frame's pose.
      if (!video.read(frame)) frame.release();
    } else {
      readFrameInto(video, position, frame);
    }
    // After a read at position 9 the reader stands at 10, so a next frame at 10 needs no seek.
    following = position + 1.0;
    if (frame.empty()) {
      reportUnreadableFrame(pass, k, position);
      // The reader's place is not known after a failed read, so the marker goes back to its
      // starting value.
      following = -1.0;
      continue;
    }
    const FrameSight sight(cloud, frameView(camera, positionOf(poses[k]), W, camera.extrinsic));
    // The time comes from the matched pose, as it is compared with the points' gpsTime below.
    const double time = matchedPoses[k].at(0);
    // A frame names each point once: its candidates touch distinct slots.
    const std::vector<FrameSight::Candidate>& candidates = sight.candidates();
    const auto count = static_cast<std::int64_t>(candidates.size());
#pragma omp parallel for schedule(static)
    for (std::int64_t m = 0; m < count; ++m) {
      const FrameSight::Candidate& c = candidates[static_cast<std::size_t>(m)];
      const ColoringPoint& p = cloud[static_cast<std::size_t>(c.index)];
      if (!c.seenLoosely || p.colorFlag != 0) continue;
      OtherFrame& o = (c.seen ? others : loosely)[static_cast<std::size_t>(c.index)];
      const auto gap = static_cast<float>(std::abs(time - p.gpsTime));
      // The strict comparison keeps the earlier frame on a tie: gaps of 0.4, 0.2 and 0.2 s at
      // entries 3, 4 and 5 leave entry 4. A NaN gap is never taken.
      if (!(gap < o.gap)) continue;
      // Pixels are three bytes in blue, green, red order, so column 10 starts at byte 30 of its
      // row.
      const uchar* bgr = frame.ptr<uchar>(c.pixel.row) + 3 * static_cast<std::ptrdiff_t>(c.pixel.col);
      // The colour is copied now, in red, green, blue order, because the next frame overwrites the
      // shared buffer.
      o = {gap, static_cast<std::int32_t>(k), c.pixel, {bgr[2], bgr[1], bgr[0]}};
    }
  }
  // Stays empty when no records are wanted, which also turns off the collecting below; otherwise
  // it has one slot per frame.
  std::vector<std::pair<PixelList, SelectedIndexList>> recorded(camera.frameRecords.empty() ? 0 : n);
  std::size_t taken = 0;
  for (std::size_t i = 0; i < others.size(); ++i) {
    ColoringPoint& p = cloud[i];
    // A strictly seen frame wins whatever its gap: one 5 s away is preferred to a loosely seen one
    // 0.1 s away.
    const OtherFrame& o = others[i].entry >= 0 ? others[i] : loosely[i];
    if (p.colorFlag != 0 || o.entry < 0) continue;
    p.red = o.rgb[0];
    p.green = o.rgb[1];
    p.blue = o.rgb[2];
    // Marks the point as coloured, so a later search would leave it alone.
    p.colorFlag = 1;
    ++taken;
    if (!recorded.empty()) {
      // Filed under the frame that gave the colour, with pixel and index pushed together so that
      // both lists stay parallel.
      recorded[static_cast<std::size_t>(o.entry)].first.push_back(o.pixel);
      recorded[static_cast<std::size_t>(o.entry)].second.push_back(static_cast<std::int32_t>(i));
    }
  }
  // The records come last because writeFrameRecord prints colours and flags from the cloud, which
  // must be final by then. Frames that gave no point get no record.
  for (std::size_t k = 0; k < recorded.size(); ++k)
    if (!recorded[k].first.empty())
      writeFrameRecord(camera, 3, k, framePosition(camera, frames[k], false), poses[k].at(0), recorded[k].first,
                       recorded[k].second, cloud);
  debugLine("\n" + std::string(pass) + ": " + std::to_string(taken) + " points coloured from the frame nearest in time that shows them\n");
}

}  // namespace cloudtint
