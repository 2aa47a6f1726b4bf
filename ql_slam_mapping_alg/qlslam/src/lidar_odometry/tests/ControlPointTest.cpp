// Control points: the triangle match of the first three marks and the
// distance test of later ones, the rigid fit, and the correction at map
// saving on a synthetic drifting run.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <pcl/common/eigen.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"
#include "ql_test/RecordingTestSupport.h"
#include "qlslam_mapper/QLOldTransmissionManager.h"

namespace controlpoint_test {

using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::motor_DATA;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIRPYT;
using ql::qlslam_mapper::Position_DATA;

Position_DATA cpPos(float x, float y, float z) {
  Position_DATA p;
  p.x = x;
  p.y = y;
  p.z = z;
  return p;
}

class ControlPoints : public testing::Test {
 protected:
  void SetUp() override {
    ParamServer::releaseInstance();
    params = ParamServer::instance();
    params->surf_num = 5;
    params->scan_s_search_n = 5;
    params->ControlEnableFlag = true;
    params->lbRotation = Eigen::Matrix3d::Identity();
  }
  void TearDown() override { ParamServer::releaseInstance(); }

  // The survey, its distances and one pair per mark.
  static void survey(MAPOptimization& m, const std::vector<Position_DATA>& points, std::size_t marks) {
    m.ControlPoints_TruthValue = points;
    m.controlPointDistances.assign(points.size(), std::vector<double>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
      for (std::size_t j = 0; j < points.size(); ++j)
        m.controlPointDistances[i][j] = std::sqrt(std::pow(points[i].x - points[j].x, 2.0) +
                                                  std::pow(points[i].y - points[j].y, 2.0) +
                                                  std::pow(points[i].z - points[j].z, 2.0));
    m.controlPointPairs.assign(marks, MAPOptimization::ControlPointPair{});
  }
  // A mark passed at the given measured position.
  static void pass(MAPOptimization& m, const Eigen::Vector3f& at) {
    PointXYZIRPYT p{};
    p.getVector3fMap() = at;
    m.MarkPoses.push_back(p);
    m.getControlPoints_lidar_all();
  }

  ParamServer* params = nullptr;
  qlslam_test::QlslamMessageCapture log;
};

TEST_F(ControlPoints, TriangleOfTheFirstThreeMarks) {
  // Sides 12, 5 and 13 between the first three; no other three points of the
  // survey come near them.
  const std::vector<Position_DATA> scalene = {cpPos(0, 0, 0), cpPos(12, 0, 0), cpPos(0, 5, 0), cpPos(20, 14, 1),
                                              cpPos(-8, 26, 0)};
  const std::vector<Position_DATA> equilateral = {cpPos(0, 0, 0), cpPos(10, 0, 0), cpPos(5, 8.660254f, 0)};
  struct Case {
    const char* name;
    std::vector<Position_DATA> survey;
    std::vector<Eigen::Vector3f> marks;
    std::vector<std::int32_t> index;
    bool enabled;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"scalene, sides within 0.8 m",
       scalene,
       {{0.3f, 5.2f, 0.1f}, {0.2f, -0.3f, 0.0f}, {11.6f, 0.4f, 0.2f}},
       {2, 0, 1},
       true,
       " MarkPoses.size() = "},
      {"scalene, the ends the other way round", scalene, {{12, 0, 0}, {0, 5, 0}, {0, 0, 0}}, {1, 2, 0}, true, ""},
      {"equilateral survey", equilateral, {{0, 0, 0}, {10, 0, 0}, {5, 8.66f, 0}}, {}, false, "Error!!! Too many similarities!!"},
      {"sides nowhere in the survey", scalene, {{0, 0, 0}, {3, 0, 0}, {0, 40, 0}}, {}, false, "Error!!! Unable to find corresponding point pair!!"},
      {"two marks", scalene, {{0, 5, 0}, {0, 0, 0}}, {}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params->ControlEnableFlag = true;
    MAPOptimization m;
    survey(m, c.survey, 5);
    log.clear();
    for (const Eigen::Vector3f& at : c.marks) pass(m, at);
    EXPECT_EQ(m.index_TruthValue, c.index);
    EXPECT_EQ(params->ControlEnableFlag, c.enabled);
    EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    for (std::size_t i = 0; i < c.index.size(); ++i) {
      EXPECT_EQ(m.controlPointPairs[i].truthX, c.survey[static_cast<std::size_t>(c.index[i])].x);
      EXPECT_EQ(m.controlPointPairs[i].measuredX, c.marks[i].x());
    }
    if (c.index.empty()) EXPECT_TRUE(m.controlCorrection.matrix().isIdentity());
  }
}

// Later marks: accepted when every distance to the earlier marks matches the
// survey within 0.5 m per earlier mark (1.5 m for the fourth, 2.0 m for the
// fifth).
TEST_F(ControlPoints, LaterMarksWithinTheGrowingTolerance) {
  const std::vector<Position_DATA> points = {cpPos(0, 0, 0), cpPos(12, 0, 0), cpPos(0, 5, 0), cpPos(40, 0, 0),
                                             cpPos(0, 45, 0)};
  struct Case {
    // The fourth moved along x, the fifth along y, each away from the
    // earlier marks (by about that much in each distance).
    float fourthOff, fifthOff;
    std::vector<std::int32_t> index;
  };
  for (const Case c : {Case{1.4f, 0.0f, {0, 1, 2, 3, 4}}, Case{1.6f, 0.0f, {0, 1, 2, -1, 4}},
                       Case{0.0f, 1.9f, {0, 1, 2, 3, 4}}, Case{0.0f, 2.1f, {0, 1, 2, 3, -1}}}) {
    SCOPED_TRACE(testing::Message() << c.fourthOff << " " << c.fifthOff);
    MAPOptimization m;
    survey(m, points, 5);
    for (int i = 0; i < 3; ++i) pass(m, {points[i].x, points[i].y, points[i].z});
    pass(m, {40.0f + c.fourthOff, 0.0f, 0.0f});
    // The fifth lies straight above the others: y away from all of them.
    pass(m, {0.0f, 45.0f + c.fifthOff, 0.0f});
    EXPECT_EQ(m.index_TruthValue, c.index);
    EXPECT_TRUE(params->ControlEnableFlag);
  }
}

TEST_F(ControlPoints, RigidFitOfThreePairs) {
  const std::vector<Eigen::Vector3f> measured = {{1, 2, 0.5f}, {14, 1, 0.2f}, {5, 11, 1.0f}};
  struct Case {
    const char* name;
    Eigen::Affine3f truth;
  };
  Eigen::Affine3f turned = Eigen::Affine3f::Identity();
  turned.linear() = (Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitZ()) * Eigen::AngleAxisf(0.1f, Eigen::Vector3f::UnitX()))
                        .toRotationMatrix();
  turned.translation() = Eigen::Vector3f(-3.0f, 7.5f, 0.4f);
  Eigen::Affine3f shifted = Eigen::Affine3f::Identity();
  shifted.translation() = Eigen::Vector3f(2.5f, -1.0f, 0.3f);
  for (const Case& c : {Case{"pure translation", shifted}, Case{"rotation and translation", turned}}) {
    SCOPED_TRACE(c.name);
    MAPOptimization m;
    std::vector<MAPOptimization::ControlPointPair> pairs(3);
    Eigen::Matrix3d src, dst;
    for (int i = 0; i < 3; ++i) {
      const Eigen::Vector3f t = c.truth * measured[static_cast<std::size_t>(i)];
      pairs[static_cast<std::size_t>(i)] = {0.0, t.x(), t.y(), t.z(), measured[static_cast<std::size_t>(i)].x(),
                                            measured[static_cast<std::size_t>(i)].y(),
                                            measured[static_cast<std::size_t>(i)].z()};
      src.col(i) = measured[static_cast<std::size_t>(i)].cast<double>();
      dst.col(i) = t.cast<double>();
    }
    m.estimateControlCorrection(pairs);
    const Eigen::Matrix4d oracle = Eigen::umeyama(src, dst, false);
    EXPECT_LT((m.controlCorrection.matrix().cast<double>() - oracle).cwiseAbs().maxCoeff(), 1e-4)
        << m.controlCorrection.matrix() << "\n"
        << oracle;
    EXPECT_LT((m.controlCorrection.matrix() - c.truth.matrix()).cwiseAbs().maxCoeff(), 1e-4);
  }
}

// An L-shaped run (2 m/s along x for 8 s, then along y) whose odometry grows
// 3 % too long (0.3 m between marks 10 m apart): the correction at saving
// puts the key frames before the marks on their corrected poses (d_after
// below 1 cm); a mark whose key index is 0 takes no part.
TEST_F(ControlPoints, CorrectionAtSavingMeetsTheMarks) {
  test_support::TempDir dir("control_points");
  params->project_tempPath = dir.str() + "/";
  params->surroundingkeyframeAddingAngleThreshold = 0.2f;
  params->surroundingkeyframeAddingDistThreshold = 0.5f;
  params->cloudKeyIndexThreshold = 1.0f;
  params->slam_mode = 3;
  std::string motor;
  // Motor records between the key-frame times (a record exactly at a key
  // frame's time straddles nothing).
  for (int i = 0; i <= 3200; ++i) motor += std::to_string(99.005 + 0.01 * i) + " 90.0\n";
  test_support::writeBytes(dir.str() + "/loop_markinfo.txt", motor);
  const auto truePose = [](double t) {
    const double s = 2.0 * (t - 100.0);
    return s < 16.0 ? pcl::getTransformation(static_cast<float>(s), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f)
                    : pcl::getTransformation(16.0f, static_cast<float>(s - 16.0), 0.0f, 0.0f, 0.0f,
                                             static_cast<float>(M_PI / 2.0));
  };

  // Two ways for a mark to take no part: a key index of 0 (passed before the
  // second key frame), or no surveyed point (-1).
  for (const bool byIndex : {false, true}) {
    SCOPED_TRACE(byIndex ? "a mark without a surveyed point" : "a mark with key index 0");
    const std::size_t skipped = byIndex ? 1 : 3;
    MAPOptimization m;
    // No mark binds key frame 0, which its prior holds as tightly.
    const double markTimes[4] = {101.05, 105.05, 112.55, 115.05};
    std::vector<Position_DATA> truth;
    for (double t : markTimes) {
      motor_DATA mark;
      mark.timestamp = t;
      mark.angle = 90.0;
      m.MarksInfo.push_back(mark);
      PointXYZIRPYT p{};
      pcl::getTranslationAndEulerAngles(truePose(t), p.x, p.y, p.z, p.roll, p.pitch, p.yaw);
      m.lidarPoseToImuPose(p);
      truth.push_back(cpPos(p.x, p.y, p.z));
    }
    survey(m, truth, 4);
    for (int i = 0; i < 4; ++i) m.controlPointPairs[static_cast<std::size_t>(i)].markTime = markTimes[i];
    QLOldTransmissionManager::instance()->setIsQueueMode(true);
    Eigen::Affine3f chain = truePose(100.0);
    for (int k = 0; k <= 32; ++k) {
      const double t = 100.0 + 0.5 * k;
      if (k > 0) {
        Eigen::Affine3f step = truePose(t - 0.5).inverse() * truePose(t);
        step.translation() *= 1.03f;
        chain = chain * step;
      }
      m.scanTime = t;
      pcl::getTranslationAndEulerAngles(chain, m.currentPose[3], m.currentPose[4], m.currentPose[5], m.currentPose[0],
                                        m.currentPose[1], m.currentPose[2]);
      m.laserCloudLast.reset(new pcl::PointCloud<pcl::PointXYZI>);
      m.saveKeyFramesAndFactor();
    }
    QLOldTransmissionManager::instance()->setIsQueueMode(false);
    ASSERT_EQ(m.MarkPoses.size(), 4u);
    EXPECT_EQ(m.index_TruthValue, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_FALSE(m.controlCorrection.matrix().isIdentity(1e-6f));
    if (byIndex)
      m.index_TruthValue[skipped] = -1;
    else
      m.MarkPoses[skipped].intensity = 0.0f;
    std::vector<PointXYZIRPYT> before(m.cloudKeyPoses6D->points.begin(), m.cloudKeyPoses6D->points.end());
    testing::internal::CaptureStdout();
    ASSERT_NO_THROW(m.CorrectPosesbyControlPoints());
    EXPECT_EQ(m.ControlPoints_imu.size(), 3u);
    EXPECT_TRUE(m.poseCorrectionPending);
    m.correctPoses();
    const std::string console = testing::internal::GetCapturedStdout();
    const std::regex line("d_after = (\\S+)   (\\S+)   (\\S+)");
    int lines = 0;
    for (std::sregex_iterator it(console.begin(), console.end(), line), end; it != end; ++it, ++lines)
      for (int i = 1; i <= 3; ++i) EXPECT_LT(std::fabs(std::stod((*it)[i])), 0.01) << it->str();
    EXPECT_EQ(lines, 3) << console;
    // The key frames before the marks moved onto the corrected poses.
    for (std::size_t i = 0; i < m.controlPointKeys.size(); ++i) {
      const std::size_t key = static_cast<std::size_t>(m.controlPointKeys[i]);
      EXPECT_EQ(key + 1, static_cast<std::size_t>(m.MarkPoses[i < skipped ? i : i + 1].intensity));
      EXPECT_LT((m.cloudKeyPoses6D->points[key].getVector3fMap() - m.ControlPoints_imu[i].getVector3fMap()).norm(), 0.01f);
    }
    EXPECT_GT((m.cloudKeyPoses6D->points[22].getVector3fMap() - before[22].getVector3fMap()).norm(), 0.05f);
  }
}

}  // namespace controlpoint_test
