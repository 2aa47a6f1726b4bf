#pragma once
// Helpers of the back-end tests: a real pose graph that also records which
// constraints it was given, and a run set up for the back-end step alone
// (identity extrinsic, loop closure off, every scan far enough apart to be
// judged by the thresholds only).
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "backend/CeresAutoDiffPoseGraph.h"
#include "run/MappingProcess.h"
#include "wembo_refine/mapping_run_state.h"

namespace backend_test {

class CallLogGraph : public CeresAutoDiffPoseGraph {
 public:
  struct Call {
    std::string what;
    int i = -1;
    int j = -1;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  };
  void addEdge(int i, int j, const Eigen::Affine3d& relative) override {
    calls.push_back({"edge", i, j, relative.translation(), Eigen::Quaterniond(relative.linear())});
    CeresAutoDiffPoseGraph::addEdge(i, j, relative);
  }
  void addPositionPrior(int i, const Eigen::Vector3d& p, const Eigen::Vector3d& v) override {
    calls.push_back({"position", i, -1, p, Eigen::Quaterniond::Identity()});
    CeresAutoDiffPoseGraph::addPositionPrior(i, p, v);
  }
  void addRotationPrior(int i, const Eigen::Quaterniond& q, const Eigen::Vector3d& v) override {
    calls.push_back({"rotation", i, -1, Eigen::Vector3d::Zero(), q});
    CeresAutoDiffPoseGraph::addRotationPrior(i, q, v);
  }
  void addGpsPositionEdge(int i, const Eigen::Vector3d& p, const Eigen::Vector3d& vel, double angle,
                          const Eigen::Vector3d& ob, const Eigen::Matrix3d& rm, const Eigen::Vector3d& om,
                          const Eigen::Vector3d& var) override {
    calls.push_back({"gnss", i, -1, p, Eigen::Quaterniond::Identity()});
    CeresAutoDiffPoseGraph::addGpsPositionEdge(i, p, vel, angle, ob, rm, om, var);
  }
  void optimize() override {
    ++optimizations;
    CeresAutoDiffPoseGraph::optimize();
  }
  int count(const std::string& what) const {
    int n = 0;
    for (const Call& c : calls) n += c.what == what;
    return n;
  }
  std::vector<Call> calls;
  int optimizations = 0;
};

inline Eigen::Matrix4d pose_at(double x, double y = 0.0, double z = 0.0, double yaw = 0.0) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 3>(0, 0) = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  m.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
  return m;
}

// A run ready for add_constraint_factors: a fresh recording graph, key frames
// every 1 m or 0.2 rad with no minimum spacing, loop closure off, K7.
struct BackEndRun {
  BackEndRun() {
    still_imu_events.clear();
    imu_window.clear();
    run.product_type = 0;
    run.params.loop_descriptor_config.ds_size = 0.5;
    run.params.loop_descriptor_config.sub_frame_num = 0;
    run.params.key_frame_dist_threshold = 1.0;
    run.params.key_frame_angle_threshold = 0.2;
    run.params.near_key_frame_num = 3;
    run.params.loop_closure_enable_flag = false;
    auto g = std::make_unique<CallLogGraph>();
    graph = g.get();
    run.pose_graph = std::move(g);
  }
  ~BackEndRun() {
    still_imu_events.clear();
    imu_window.clear();
  }
  // One processed scan at pose, ending at time t (seconds after the base time).
  void step(const Eigen::Matrix4d& pose, double t = -1.0) {
    run.synced_measurement.scan_end_time = t >= 0.0 ? t : 0.1 * static_cast<double>(run.poses.size());
    MappingProcess::ScanCloudPtr scan(new pcl::PointCloud<pcl::PointXYZINormal>);
    pcl::PointXYZINormal p;
    p.x = static_cast<float>(pose(0, 3));
    p.y = static_cast<float>(pose(1, 3));
    p.z = static_cast<float>(pose(2, 3)) + 1.0f;
    scan->push_back(p);
    run.add_constraint_factors(pose, scan, 1);
  }
  MappingProcess run;
  CallLogGraph* graph = nullptr;
};

}  // namespace backend_test
