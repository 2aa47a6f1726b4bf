// The SLAM library's descriptor loop search on a generated survey: one lap of
// the street scene, back to the start, cut into 70 key frames the way the
// run's back end cuts them (sweeps accumulated until a key frame, the loop
// cloud a submap of the latest key frames in the key frame's LiDAR frame),
// built from the generator's emitted points in the truth LiDAR poses.
//
// Why the street and not the rooms: corners are the densest cells of a grid
// laid on each plane from the frame's own voxels, so a shift by part of a
// voxel keeps only a part of them (measured: 13-32 % of the corners come back
// within 0.5 m, in either scene). The search then lives on the number of
// corners. The rooms give about 8 corners and 22 plane voxels per key frame
// (2 m voxels in rooms 5 m wide), so after such a shift hardly one triangle
// survives, and the rooms turned half a turn about their centre land on
// themselves, furniture included, so a found place is as often the twin. The
// street gives about 30 corners and 1100 plane voxels per key frame and no
// such symmetry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "LoopKeyFrames.h"
#include "registration/point2plane_icp.h"

namespace {

namespace fs = std::filesystem;
using namespace survey_test;
using Cloud = LoopCloud;
using PoseList = LoopPoseList;
constexpr std::size_t kKeyFrames = kLoopKeyFrames;

Eigen::Isometry3d isometry(const RelativePose& pose) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = pose.rotation;
  t.translation() = pose.translation;
  return t;
}

// Translation (metres) and rotation (degrees) of a transform that should be
// the identity.
std::pair<double, double> offset(const Eigen::Isometry3d& t) {
  return {t.translation().norm(), Eigen::AngleAxisd(t.linear()).angle() * 180.0 / M_PI};
}

// One generated survey for the whole suite, with the generator's profile.
// Under CTest the survey's key frames are generated once for both cases
// (QL_LOOP_FRAMES_DIR, the fixture's folder); a case run on its own
// generates them in its temp folder.
class SurveyLoopSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No test is current here, so the folder is named after the suite.
    const fs::path dir = fs::temp_directory_path() / "survey_synth_SurveyLoopSearch";
    fs::remove_all(dir);
    fs::create_directories(dir);
    params_ = std::make_unique<ParamServer>();
    std::string error;
    ASSERT_TRUE(loadLoopProfile(dir / "profile.yaml", *params_, &error)) << error;
    auto frames = std::make_unique<KeyFrames>();
    const char* shared = std::getenv("QL_LOOP_FRAMES_DIR");
    const fs::path file = shared ? fs::u8path(shared) / "keyframes.bin" : fs::path();
    if (!shared || !fs::exists(file)) {
      ASSERT_TRUE(generateLoopKeyFrames(dir, *params_, *frames, &error)) << error;
    } else {
      ASSERT_TRUE(readKeyFrames(file, *frames)) << "cannot read " << file;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    key_frames_ = std::move(frames);
  }
  static void TearDownTestSuite() {
    key_frames_.reset();
    params_.reset();
  }

  // Fills the store with the first `count` key frames.
  static void addKeyFrames(LoopDescriptorDb& db, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<LoopDescriptor> d;
      db.generate_descriptors(key_frames_->clouds[i], d);
      db.add_descriptors(d);
    }
  }

  static std::unique_ptr<ParamServer> params_;
  static std::unique_ptr<KeyFrames> key_frames_;
};

std::unique_ptr<ParamServer> SurveyLoopSearch::params_;
std::unique_ptr<KeyFrames> SurveyLoopSearch::key_frames_;

// The last key frame, back at the start, finds a key frame of the start of the
// walk. As in a run, the loop the search reports is refined before it is
// accepted: point-to-plane matching of the two frames' plane clouds with the
// store's thresholds, then of the key frame's points onto the candidate's
// cloud, starting from the refined pose. With truth poses the accepted
// relative pose is the identity; the descriptors' own pose, solved from one
// triangle of corners, only needs to lie within the refinement's reach.
TEST_F(SurveyLoopSearch, LastKeyFrameFindsTheStart) {
  ASSERT_TRUE(key_frames_) << "the survey was not generated";
  const KeyFrames& kf = *key_frames_;
  ASSERT_EQ(kf.poses.size(), kKeyFrames);
  LoopDescriptorConfig config = params_->loop_descriptor_config;
  // Only frames more than 50 key frames older match, as in the hand-held
  // preset (the generated profile looks 8 back so that short walks close
  // loops): the last frame can only find one of the first 19.
  config.skip_near_num = 50;
  LoopDescriptorDb db(config);
  addKeyFrames(db, kKeyFrames - 1);
  std::vector<LoopDescriptor> query;
  db.generate_descriptors(kf.clouds.back(), query);
  LoopResult result;
  RelativePose pose;
  std::vector<LoopDescriptorPair> pairs;
  db.search_loop(query, kf.poses, result, pose, pairs);
  ASSERT_GE(result.frame_id, 0);
  const int last = static_cast<int>(kKeyFrames) - 1;
  const int found = result.frame_id;
  const Eigen::Vector3d here = kf.poses[last].topRightCorner<3, 1>();
  EXPECT_LT((kf.poses[found].topRightCorner<3, 1>() - here).norm(), 5.0) << found;

  point2plane_icp_verify(config.normal_threshold, config.dis_threshold,
                         transform_feature_cloud(*db.plane_clouds()[last], kf.poses[last]),
                         transform_feature_cloud(*db.plane_clouds()[found], kf.poses[found]), pose.translation,
                         pose.rotation);
  const Eigen::Affine3d accepted =
      point2plane_icp_align(*transformed(*kf.clouds[last], Eigen::Isometry3d(kf.poses[last])),
                            *transformed(*kf.clouds[found], Eigen::Isometry3d(kf.poses[found])),
                            Eigen::Affine3d(isometry(pose).matrix()));
  const auto [metres, degrees] = offset(Eigen::Isometry3d(accepted.matrix()));
  EXPECT_LT(metres, 0.05);
  EXPECT_LT(degrees, 0.5);
}

// A key frame's scene turned and shifted by a general rigid motion (not by
// whole voxels) is found again, and the reported relative pose undoes the
// motion in the map frame.
TEST_F(SurveyLoopSearch, SceneAfterARigidMotionIsFound) {
  ASSERT_TRUE(key_frames_) << "the survey was not generated";
  const KeyFrames& kf = *key_frames_;
  ASSERT_EQ(kf.poses.size(), kKeyFrames);
  LoopDescriptorDb db(params_->loop_descriptor_config);
  addKeyFrames(db, kKeyFrames);
  const std::size_t k = 20;
  Eigen::Isometry3d motion = Eigen::Isometry3d::Identity();
  motion.linear() = Eigen::AngleAxisd(0.35, Eigen::Vector3d(0.1, -0.2, 1.0).normalized()).toRotationMatrix();
  motion.translation() = Eigen::Vector3d(0.37, -0.61, 0.13);
  std::vector<LoopDescriptor> query;
  db.generate_descriptors(transformed(*kf.clouds[k], motion), query);
  PoseList poses = kf.poses;
  poses.push_back(kf.poses[k]);
  LoopResult result;
  RelativePose pose;
  std::vector<LoopDescriptorPair> pairs;
  db.search_loop(query, poses, result, pose, pairs);
  ASSERT_GE(result.frame_id, 0);
  EXPECT_GT(result.score, params_->loop_descriptor_config.icp_threshold);
  EXPECT_FALSE(pairs.empty());
  // Every key frame's loop cloud shows the same truth scene, so whichever
  // frame is found, the relative pose carries the moved scene back.
  const Eigen::Isometry3d placed(kf.poses[k]);
  const auto [metres, degrees] = offset(isometry(pose) * placed * motion * placed.inverse());
  EXPECT_LT(metres, 0.5);
  EXPECT_LT(degrees, 5.0);
}

}  // namespace
