#pragma once
// Global registration of two key-point clouds from putative correspondences
// with many outliers, without an initial pose (graph-based outlier removal).
// Correspondences are nodes; two of them are joined when their source and
// target edge lengths agree within 2 x resolution. The best-connected
// correspondences are kept; each well-connected one proposes, with its first
// consistent partner, a rotation axis through a target point. A
// rotation-constrained count and an interval search over the free angle about
// that axis (translation-constrained count) score the proposals, and a
// least-squares fit over the correspondences that the winner confirms gives
// the final transformation.
//
// Use: one object per alignment. Set resolution, selection number, input
// source, input target and correspondences (indices into the two clouds),
// call align once, read getFinalTransformation. The guess given to align
// changes nothing and the output cloud stays the untransformed source.
// Instantiated (and exported) for pcl::PointXYZ, pcl::PointXYZ, float.
#include "mapmerge_opt_export.h"

#include <pcl/correspondence.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/registration.h>

#include <Eigen/Core>

#include <array>
#include <tuple>
#include <vector>

namespace pcl {
namespace registration {

template <typename PointSource, typename PointTarget, typename Scalar = float>
class GRORInitialAlignment : public Registration<PointSource, PointTarget, Scalar> {
 public:
  using Base = Registration<PointSource, PointTarget, Scalar>;
  using Matrix4 = typename Base::Matrix4;
  using PointCloudSource = typename Base::PointCloudSource;
  using PointCloudTarget = typename Base::PointCloudTarget;
  using CorrespondencePairs = std::vector<std::vector<std::array<pcl::Correspondence, 2>>>;

  // A rotation axis: the unit direction from the second to the first target
  // point of the proposing pair, through the first target point.
  struct RotationElement {
    Eigen::Vector3f direction = Eigen::Vector3f::UnitZ();
    Eigen::Vector3f anchor = Eigen::Vector3f::Zero();
  };

  // One end of an angle interval (radians, 0 to 2 pi) of a source point.
  struct IntervalEnd {
    double location = 0.0;
    bool is_start = false;
    int index = 0;
  };

  GRORInitialAlignment();
  GRORInitialAlignment(const GRORInitialAlignment&) = default;
  GRORInitialAlignment(GRORInitialAlignment&&) = default;
  GRORInitialAlignment& operator=(const GRORInitialAlignment&) = default;
  GRORInitialAlignment& operator=(GRORInitialAlignment&&) = default;
  ~GRORInitialAlignment() override;

  // The tolerance unit of every consistency test (metres).
  void setResolution(float resolution) { resolution_ = resolution; }
  // How many best-connected correspondences the search works on.
  void setOptimalSelectionNumber(int number) { optimal_selection_number_ = number; }
  // Stored only: every stage runs on the calling thread.
  void setNumberOfThreads(int threads) { num_threads_ = threads; }
  // The list is shared, not copied, and only read.
  void setInputCorrespondences(const pcl::CorrespondencesPtr& correspondences) {
    input_correspondences_ = correspondences;
  }

 protected:
  void computeTransformation(PointCloudSource& output, const Matrix4& guess) override;

  // Keeps the count best-connected correspondences of input (all of them, in
  // input order, when there are fewer), then shrinks the working clouds to the
  // points they use.
  void optimalSelectionBasedOnNodeReliability(pcl::Correspondences& input, pcl::Correspondences& output, int count);
  // Reduces source and target to the points that corr uses, in ascending order
  // of their indices, and rewrites corr to refer to the reduced clouds.
  void clearReduentPoints(PointCloudSource& source, PointCloudTarget& target, pcl::Correspondences& corr);
  // pairs[i]: the consistent pairs (selected i, selected j), j > i ascending.
  void enumeratePairOfCorrespondence(CorrespondencePairs& pairs);
  // Best hypothesis over every entry with at least 10 pairs; leaves the
  // outputs unchanged when none beats the running best count.
  void obtainMaximumConsistentSetBasedOnEdgeReliability(pcl::Correspondences& selected, CorrespondencePairs pairs,
                                                        Matrix4& best_transform, RotationElement& best_element,
                                                        float& best_angle);
  Matrix4 twoPairPointsAlign(PointTarget target_a, PointSource source_a, PointTarget target_b,
                             PointSource source_b, RotationElement& element);
  // The rotation that turns a onto b.
  Eigen::Matrix3f twoVectorsAlign(const Eigen::Vector3f& a, const Eigen::Vector3f& b);
  Eigen::Matrix3f SkewSymmetric(const Eigen::Vector3f& v);
  int calEdgeReliabilityInRCFS(const Matrix4& transform, const RotationElement& element,
                               const std::vector<Eigen::Vector3f>& source_vectors,
                               const std::vector<Eigen::Vector3f>& target_vectors);
  std::tuple<float, int> calEdgeReliabilityInTCFS(const Matrix4& transform, const RotationElement& element);
  double circleIntersection(double source_radius, double target_radius, double distance);
  void insertInterval(std::vector<IntervalEnd>& ends, double start, double end, int index);
  // Sweep over the sorted ends: the location where the most intervals are
  // open. count_all false counts each source index once.
  void intervalStab(std::vector<IntervalEnd>& ends, double& best_location, int& best_count, bool count_all);
  float vl_fast_atan2_f(float y, float x);
  Matrix4 refineTransformationMatrix(const Matrix4& transform);

  int optimal_selection_number_;
  float resolution_;
  int num_threads_;
  int best_consistent_count_;
  pcl::CorrespondencesPtr input_correspondences_;
  pcl::CorrespondencesPtr selected_correspondences_;
  typename PointCloudSource::Ptr source_working_cloud_;
  typename PointCloudTarget::Ptr target_working_cloud_;
  std::vector<int> kept_source_indices_;
  std::vector<int> kept_target_indices_;
  pcl::CorrespondencesPtr inlier_correspondences_;
  CorrespondencePairs correspondence_pairs_;

  using Base::final_transformation_;
  using Base::input_;
  using Base::reg_name_;
  using Base::target_;
};

extern template class MAPMERGE_OPT_EXPORT GRORInitialAlignment<pcl::PointXYZ, pcl::PointXYZ, float>;

}  // namespace registration
}  // namespace pcl
