/*
 * Finds the ground's normal in a cloud and turns it into the rotation that makes the ground
 * horizontal. The fit thins the cloud and runs RANSAC on the sample, then
 * levellingTransformFromNormal builds the rotation from the result. Failure travels between the
 * two as the normal (1, 0, 0), which a fit held near z cannot produce, and comes out as the
 * identity, so a cloud without a plane stays unrotated.
 */
#include "GroundLevelling.h"

#include <pcl/ModelCoefficients.h>
#include <pcl/PointIndices.h>
#include <pcl/common/eigen.h>
#include <pcl/filters/uniform_sampling.h>
#include <pcl/sample_consensus/method_types.h>
#include <pcl/sample_consensus/model_types.h>
#include <pcl/segmentation/sac_segmentation.h>

#include <cmath>
#include <iostream>

namespace KT {
namespace SceneControl {
namespace levelling {

namespace {

// 20 degrees: the largest angle between the fitted normal and z.
constexpr double kMaxTiltRad = 0.34906586;
// Sampling cell edge of the thinned copy, metres.
constexpr float kSampleRadius_m = 0.05f;

// The tolerance is relative on x but absolute on y and z, where a relative one around zero would
// accept only zero itself.
bool isNoPlane(const Eigen::Vector3f& n) {
  return std::abs(n.x() - 1.0f) <= 1e-5f * std::min(std::abs(n.x()), 1.0f) && std::abs(n.y()) <= 1e-5f &&
         std::abs(n.z()) <= 1e-5f;
}

}  // namespace

Eigen::Vector3f noPlaneNormal() { return Eigen::Vector3f(1.0f, 0.0f, 0.0f); }

Eigen::Vector3f fitGroundPlaneNormal(const pcl::PointCloud<pcl::PointXYZ>::ConstPtr& cloud, float distanceThreshold_m,
                                     int maxIterations) {
  if (!cloud || cloud->empty()) {
    // The host's own words; it printed them in the GBK code page.
    std::cout << "点云加载失败." << std::endl;
    return noPlaneNormal();
  }
  // Each occupied cell gives one point, so densely scanned spots do not outvote the rest in the
  // fit.
  pcl::PointCloud<pcl::PointXYZ>::Ptr thinned(new pcl::PointCloud<pcl::PointXYZ>);
  pcl::UniformSampling<pcl::PointXYZ> sampling;
  sampling.setInputCloud(cloud);
  sampling.setRadiusSearch(kSampleRadius_m);
  sampling.filter(*thinned);

  pcl::SACSegmentation<pcl::PointXYZ> segmentation;
  segmentation.setOptimizeCoefficients(true);
  // This model accepts only planes whose normal lies within the angle of the axis set below, so a
  // wall is not taken for ground even when it holds more points.
  segmentation.setModelType(pcl::SACMODEL_PERPENDICULAR_PLANE);
  segmentation.setMethodType(pcl::SAC_RANSAC);
  segmentation.setAxis(Eigen::Vector3f(0.0f, 0.0f, 1.0f));
  segmentation.setEpsAngle(kMaxTiltRad);
  segmentation.setDistanceThreshold(distanceThreshold_m);
  segmentation.setMaxIterations(maxIterations);
  segmentation.setProbability(0.99);
  segmentation.setInputCloud(thinned);
  pcl::PointIndices inliers;
  pcl::ModelCoefficients coefficients;
  segmentation.segment(inliers, coefficients);
  if (inliers.indices.empty() || coefficients.values.size() < 3) {
    std::cout << "Could Not Estimate A Plane Model." << std::endl;
    return noPlaneNormal();
  }
  return Eigen::Vector3f(coefficients.values[0], coefficients.values[1], coefficients.values[2]);
}

Eigen::Affine3f levellingTransformFromNormal(Eigen::Vector3f normal) {
  // The fit may return either sign. Left alone, (0, 0, -1) would turn the cloud upside down;
  // flipped to (0, 0, 1) it yields the identity.
  if (normal.dot(Eigen::Vector3f::UnitZ()) < 0.0f)
    normal = -normal;
  if (isNoPlane(normal))
    return Eigen::Affine3f::Identity();
  Eigen::Affine3f transform;
  pcl::getTransFromUnitVectorsZY(normal, Eigen::Vector3f::UnitY().eval(), transform);
  return transform;
}

Eigen::Affine3f levellingTransform(const pcl::PointCloud<pcl::PointXYZ>::ConstPtr& cloud, float distanceThreshold_m,
                                   int maxIterations) {
  return levellingTransformFromNormal(fitGroundPlaneNormal(cloud, distanceThreshold_m, maxIterations));
}

}  // namespace levelling
}  // namespace SceneControl
}  // namespace KT
