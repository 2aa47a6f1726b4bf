// Host-cloud ICP alignment: the overlap of every pair of data sets (1 m
// octree voxels) is registered with the host core library's ICP, and the
// later data set's map cloud file and poses are moved by the result. No
// driver of the pipeline runs this stage; it stands in for an alignment
// stage after loading.
#include "mapmerge_opt/mapmerge_opt.h"

// Before any Qt header: Qt's "emit" keyword breaks TBB's headers.
#include <tbb/parallel_sort.h>

#include "VKCoreLib/DistanceComputationTools.h"
#include "VKCoreLib/ReferenceCloud.h"
#include "pcl2vk.h"
#include "vkHObjectCaster.h"
#include "vkLog.h"

#include <pcl/PCLPointCloud2.h>
#include <pcl/conversions.h>
#include <pcl/octree/octree_search.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <thread>

namespace {

using VKCoreLib::ICPRegistrationTools;

// Two points in one 1 m voxel can lie up to about 1.73 m apart, while two points 1 cm apart on
// either side of a voxel face do not match. The overlap test is therefore coarse and leaves the
// fine fit to ICP.
constexpr double kOverlapVoxel_m = 1.0;
// Below a final overlap ratio of 1 - kOverlapMargin the data cloud is first
// cut down to the points likely to overlap the model.
constexpr double kOverlapMargin = 0.2;
// From this many values on (and with two or more processors) the distances
// are sorted in parallel.
constexpr std::size_t kParallelSortFrom = 2049;
// ICP looks the field up by this name first, so a field of that name already on the data cloud is
// reused, overwritten and then deleted at the end.
const char* const kTemporaryField = "RegistrationDistances";

// A NaN or infinite coordinate has no voxel. The label and the time in data[3] are not examined.
bool finite(const pcl::PointXYZL& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The pointer is replaced, not reset, because load_cloud is given *cloud and needs an object
// there.
void release(EachData& data) { data.cloud = std::make_shared<MergeCloud>(); }

// The final overlap ratio of 0.99 lies above 1 - kOverlapMargin = 0.8, so ICP skips its
// preselection of near points for this stage. The scale must stay fixed, because move_poses treats
// the upper 3x3 block as a pure rotation.
ICPRegistrationTools::Parameters stage_parameters() {
  ICPRegistrationTools::Parameters p;
  p.convType = ICPRegistrationTools::MAX_ERROR_CONVERGENCE;
  p.minRMSDecrease = 0.0001;
  p.nbMaxIterations = 25;
  p.adjustScale = false;
  p.filterOutFarthestPoints = false;
  p.samplingLimit = 50000;
  p.finalOverlapRatio = 0.99;
  p.modelWeights = nullptr;
  p.dataWeights = nullptr;
  p.transformationFilters = 0;
  p.maxThreadCount = 16;
  p.useC2MSignedDistances = false;
  p.normalsMatching = 0;
  return p;
}

// A host cloud of the points; the PCL copy in between is gone on return.
std::unique_ptr<vkPointCloud> to_host(const MergeCloud& cloud) {
  // Convert hands back a raw pointer that the unique_ptr takes over. A null result is passed on,
  // and process_icp_align checks for it before it calls ICP.
  auto blob = std::make_unique<pcl::PCLPointCloud2>();
  pcl::toPCLPointCloud2(cloud, *blob);
  return std::unique_ptr<vkPointCloud>(pcl2vk::Convert(*blob));
}

// The matrix is stored by columns: m[0], m[4], m[8] form the first row and m[12] to m[14] the
// translation. With an identity rotation and m[12] = 2, the point (1, 5, 0) becomes (3, 5, 0). The
// time in data[3] and the label stay as they are.
void move_cloud(MergeCloud& cloud, const vkGLMatrix& transform) {
  const float* m = transform.data();
  for (pcl::PointXYZL& p : cloud.points) {
    // All three coordinates are copied first, because p.x is already overwritten when the new y
    // and z are computed from the old x.
    const double x = p.x, y = p.y, z = p.z;
    p.x = static_cast<float>(double(m[0]) * x + double(m[4]) * y + double(m[8]) * z + double(m[12]));
    p.y = static_cast<float>(double(m[1]) * x + double(m[5]) * y + double(m[9]) * z + double(m[13]));
    p.z = static_cast<float>(double(m[2]) * x + double(m[6]) * y + double(m[10]) * z + double(m[14]));
  }
}

// T x P for every pose, as a rigid composition (bottom row 0 0 0 1).
void move_poses(std::vector<Eigen::Matrix4d>& poses, const vkGLMatrix& transform) {
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) R(r, c) = transform(r, c);
    t(r) = transform(r, 3);
  }
  // The transform multiplies from the left, since it acts in map coordinates, exactly as
  // move_cloud does for the points. A pose at (1, 0, 0) under a pure shift of (2, 0, 0) ends at
  // (3, 0, 0). Both functions must get the same matrix, or the trajectory no longer fits its
  // cloud.
  for (Eigen::Matrix4d& P : poses) {
    Eigen::Matrix4d Q = Eigen::Matrix4d::Identity();
    Q.topLeftCorner<3, 3>() = R * P.topLeftCorner<3, 3>();
    Q.topRightCorner<3, 1>() = R * P.topRightCorner<3, 1>() + t;
    P = Q;
  }
}

// The data cloud's state that ICP changes for a while: its display flags
// and current field, and the temporary field of the distances. Put back
// when the registration ends, however it ends.
struct TemporaryField {
  // Stays null until the temporary field exists and is current, so an earlier return from ICP
  // leaves the destructor nothing to undo.
  vkPointCloud* cloud = nullptr;
  bool visible = true;
  bool sf_shown = false;
  int previous_index = -1;
  int index = -1;

  ~TemporaryField() {
    if (!cloud || index < 0) return;
    // The earlier field is made current again before the deletion, so that its index is used while
    // the list of fields still has its full length.
    cloud->setCurrentScalarField(previous_index);
    cloud->deleteScalarField(index);
    cloud->setVisible(visible);
    cloud->showSF(sf_shown);
  }
};

// The values must hold no NaN, which has no place in the ordering that sorting requires; ICP turns
// NaN into infinity first. hardware_concurrency may return 0 when the count is unknown, and that
// case takes the serial sort.
void sort_distances(std::vector<float>& values) {
  if (values.size() >= kParallelSortFrom && std::thread::hardware_concurrency() >= 2)
    tbb::parallel_sort(values.begin(), values.end());
  else
    std::sort(values.begin(), values.end());
}

}  // namespace

// Appends to output those query points whose voxel also holds a reference point, in query order.
// The test works in one direction, so a caller that wants both sides of an overlap calls it twice
// with the clouds swapped. Output is not cleared, and an empty reference leaves it unchanged.
void mapmerge_opt::getOverlappedCloud(const MergeCloud& reference, const MergeCloud& query, MergeCloud& output) const {
  auto copy = std::make_shared<MergeCloud>();
  copy->reserve(reference.size());
  for (const pcl::PointXYZL& p : reference.points)
    if (finite(p)) copy->push_back(p);
  if (copy->empty()) return;
  pcl::octree::OctreePointCloudSearch<pcl::PointXYZL> octree(kOverlapVoxel_m);
  // The octree shares ownership of its input, hence the copy in a shared pointer. The cloud must
  // be set before addPointsFromInputCloud, which reads it.
  octree.setInputCloud(copy);
  octree.addPointsFromInputCloud();
  // A point outside the octree's box has no voxel of it (its key would wrap).
  double lo[3], hi[3];
  // The box grows as points are added, so it is read after the octree is filled.
  octree.getBoundingBox(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  pcl::Indices found;
  for (const pcl::PointXYZL& q : query.points) {
    // The finite test has to be there because each comparison with NaN is false, and a NaN point
    // would pass the box test. The upper bounds are exclusive: in a box from 0 to 8 the voxels are
    // 0 to 7, and a coordinate of 8.0 would ask for voxel 8.
    if (!finite(q) || q.x < lo[0] || q.y < lo[1] || q.z < lo[2] || q.x >= hi[0] || q.y >= hi[1] || q.z >= hi[2])
      continue;
    // Emptied for each query, so that indices found for an earlier point cannot count as a hit for
    // this one.
    found.clear();
    if (octree.voxelSearch(q, found) && !found.empty()) output.push_back(q);
  }
}

// Registers data onto model and returns false on an error. The transform and finalScale are
// written only when the registration yields a transformation to apply; otherwise they keep the
// caller's values even if true is returned. The caller must therefore initialise both, usually to
// the identity and 1.
bool mapmerge_opt::ICP(vkHObject* data, vkHObject* model, vkGLMatrix& transform, double& finalScale,
                       double& finalError, unsigned& finalPointCount,
                       const ICPRegistrationTools::Parameters& parameters, bool useDataSFAsWeights,
                       bool useModelSFAsWeights) {
  // A working copy, because the overlap ratio and the weights are replaced below while the
  // caller's parameters stay constant.
  ICPRegistrationTools::Parameters params = parameters;

  vkGenericMesh* modelMesh = nullptr;
  VKCoreLib::GenericIndexedCloudPersist* modelCloud = nullptr;
  if (model && model->isKindOf(VK_TYPES::MESH)) {
    modelMesh = vkHObjectCaster::ToGenericMesh(model);
    modelCloud = modelMesh ? modelMesh->getAssociatedCloud() : nullptr;
  } else {
    modelCloud = vkHObjectCaster::ToGenericPointCloud(model);
  }
  VKCoreLib::GenericIndexedCloudPersist* dataCloud = vkHObjectCaster::ToGenericPointCloud(data);
  if (!dataCloud || !modelCloud) {
    vkLog::Error("[ICP] The data must be a point cloud and the model a point cloud or a mesh");
    return false;
  }

  // The distances go to a temporary field of the data cloud.
  TemporaryField temporary;
  vkScalarField* dataDisplayedSF = nullptr;
  // Null for a generic cloud that is not a vkPointCloud. Such a cloud takes the enableScalarField
  // branch, and nothing is put back afterwards.
  vkPointCloud* pc = data->isA(VK_TYPES::POINT_CLOUD) ? vkHObjectCaster::ToPointCloud(data) : nullptr;
  if (pc) {
    // The flags, the displayed field and the current index are read before the temporary field
    // becomes current. The displayed field may later serve as the data weights, so it must be the
    // user's and not the one holding the distances.
    temporary.visible = pc->isVisible();
    temporary.sf_shown = pc->sfShown();
    dataDisplayedSF = pc->getCurrentDisplayedScalarField();
    temporary.previous_index = pc->getCurrentInScalarFieldIndex();
    int index = pc->getScalarFieldIndexByName(kTemporaryField);
    if (index < 0) index = pc->addScalarField(kTemporaryField);
    if (index < 0) {
      vkLog::Error("[ICP] Couldn't create temporary scalar field! Not enough memory?");
      return false;
    }
    pc->setCurrentScalarField(index);
    temporary.index = index;
    temporary.cloud = pc;
  } else if (!dataCloud->enableScalarField()) {
    vkLog::Error("[ICP] Couldn't create temporary scalar field! Not enough memory?");
    return false;
  }

  // A small overlap: keep only the data points nearest to the model.
  std::unique_ptr<VKCoreLib::ReferenceCloud> subset;
  // The lower limit of 0.01 keeps a ratio of zero or less from reaching the selection and the
  // registration.
  double ratio = std::max(params.finalOverlapRatio, 0.01);
  if (ratio < 1.0 - kOverlapMargin) {
    const unsigned count = dataCloud->size();
    // The octree level grows with the larger cloud: below a million points it is 7, from one
    // million 6 + 2 = 8, and from ten million 9. Two empty clouds take 7 directly, as the
    // logarithm of zero is not finite.
    const unsigned largest = std::max(count, modelCloud->size());
    const int level =
        largest > 0 ? std::min(9, std::max(7, static_cast<int>(std::floor(std::log10(double(largest)))) + 2)) : 7;
    int result = -1;
    if (modelMesh) {
      VKCoreLib::DistanceComputationTools::Cloud2MeshDistancesComputationParams c2m;
      c2m.octreeLevel = static_cast<unsigned char>(level);
      c2m.maxSearchDist = 0.0;
      result = VKCoreLib::DistanceComputationTools::computeCloud2MeshDistances(dataCloud, modelMesh, c2m);
    } else {
      result = VKCoreLib::DistanceComputationTools::computeApproxCloud2CloudDistance(
          dataCloud, modelCloud, static_cast<unsigned char>(level), -1.0f);
    }
    if (result < 0) {
      vkLog::Error("Failed to determine the max (overlap) distance (not enough memory?)");
      return false;
    }

    // Sorting needs a copy, because the selection below reads the field again in point order.
    std::vector<float> distances;
    try {
      distances.resize(count);
    } catch (const std::bad_alloc&) {
      vkLog::Error("Not enough memory!");
      return false;
    }
    // A point without a distance sorts last and is never selected.
    for (unsigned i = 0; i < count; ++i) {
      const float d = dataCloud->getPointScalarValue(i);
      distances[i] = std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
    }
    sort_distances(distances);
    // The margin is added to the wanted ratio. For 1000 points and a ratio of 0.5, 0.7 x 1000 =
    // 700 points are wanted, so the limit is the sorted value at index 699. As the ratio is below
    // 0.8 here, the index stays below the count.
    const std::size_t limit_index =
        static_cast<std::size_t>(std::max(1.0, (ratio + kOverlapMargin) * static_cast<double>(count))) - 1;
    const float limit = distances[limit_index];

    subset = std::make_unique<VKCoreLib::ReferenceCloud>(dataCloud);
    // The index list grows by 5% of the expected overlap, but by no less than 100: a million
    // points at a ratio of 0.5 give steps of 25000.
    const unsigned step = static_cast<unsigned>(std::max(100.0, static_cast<double>(count) * ratio * 0.05));
    for (unsigned i = 0; i < count; ++i) {
      // Written as a negated comparison so that a NaN distance is skipped even when the limit
      // itself is infinity. Points tied with the limit are kept, so the subset can exceed the
      // wanted number.
      if (!(dataCloud->getPointScalarValue(i) <= limit)) continue;
      if (subset->size() == subset->capacity() && !subset->reserve(subset->capacity() + step)) {
        vkLog::Error("Not enough memory!");
        return false;
      }
      subset->addPointIndex(i);
    }
    subset->resize(subset->size());
    const unsigned kept = subset->size();
    vkLog::LogMessage(QString("[ICP][Partial overlap] Selecting %1 points out of %2 (%3%) for registration")
                          .arg(kept)
                          .arg(count)
                          .arg(static_cast<int>(100.0 * kept / count)),
                      vkLog::LOG_STANDARD);
    // The ratio now has to refer to the subset: 0.5 of 1000 points with 700 kept becomes 0.5 /
    // 0.7, about 0.71.
    ratio /= static_cast<double>(kept) / count;
    // From here dataCloud is no longer pc, which the weight warnings below test for. The subset
    // refers to the original cloud and lives until the function returns, so it outlasts Register.
    dataCloud = subset.get();
  }
  params.finalOverlapRatio = ratio;

  // Weights set by the caller in parameters are dropped; the two flags alone decide whether a
  // displayed field is used.
  params.modelWeights = nullptr;
  params.dataWeights = nullptr;
  if (!modelMesh && useModelSFAsWeights) {
    vkPointCloud* modelPc = model->isA(VK_TYPES::POINT_CLOUD) ? vkHObjectCaster::ToPointCloud(model) : nullptr;
    if (modelPc && modelCloud == static_cast<VKCoreLib::GenericIndexedCloudPersist*>(modelPc)) {
      params.modelWeights = modelPc->getCurrentDisplayedScalarField();
      if (!params.modelWeights)
        vkLog::Warning("[ICP] 'useModelSFAsWeights' is true but model has no displayed scalar field!");
    } else {
      vkLog::Warning("[ICP] 'useModelSFAsWeights' is true but only point cloud scalar fields can be used as weights!");
    }
  }
  if (useDataSFAsWeights) {
    if (dataDisplayedSF)
      params.dataWeights = dataDisplayedSF;
    else if (pc && dataCloud == static_cast<VKCoreLib::GenericIndexedCloudPersist*>(pc))
      vkLog::Warning("[ICP] 'useDataSFAsWeights' is true but data has no displayed scalar field!");
    else
      vkLog::Warning("[ICP] 'useDataSFAsWeights' is true but only point cloud scalar fields can be used as weights!");
  }

  VKCoreLib::ScaledTransformation result;
  const ICPRegistrationTools::RESULT_TYPE code = ICPRegistrationTools::Register(
      modelCloud, modelMesh, dataCloud, params, result, finalError, finalPointCount, nullptr);
  // Relies on the order of the enum: ICP_ERROR and the values after it are errors.
  if (code >= ICPRegistrationTools::ICP_ERROR) {
    vkLog::Error("Registration failed: an error occurred (code %i)", static_cast<int>(code));
  } else if (code == ICPRegistrationTools::ICP_APPLY_TRANSFO) {
    vkGLMatrix matrix;
    // The scale is multiplied into the rotation, so the matrix already carries it and finalScale
    // must not be applied a second time. The translation is taken unscaled.
    if (result.R.size() == 3)
      for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) matrix(r, c) = static_cast<float>(result.s * result.R.getValue(r, c));
    matrix.setTranslation(
        CCVector3(static_cast<float>(result.T.x), static_cast<float>(result.T.y), static_cast<float>(result.T.z)));
    transform = matrix;
    finalScale = result.s;
  }
  return code < ICPRegistrationTools::ICP_ERROR;
}

// With three data sets the pairs run 0-1, 0-2, 1-2, so set 2 is moved to fit set 0 and then set 1.
// Each move is saved before the next pair loads the file, so results build up. At most two map
// clouds are held at once. Returns 1, a failing code from load_cloud or save_cloud, -3 for a data
// set without overlap, or -1 after an exception.
int mapmerge_opt::process_icp_align() {
  spdlog::info("process_icp_align start");
  try {
    const int n = std::min(data_num, static_cast<int>(each_data.size()));
    std::vector<bool> overlap_flags(static_cast<std::size_t>(std::max(n, 0)), false);
    for (int i = 0; i < n; ++i) {
      EachData& first = each_data[i];
      if (!first.cloud) release(first);
      int r = load_cloud(first.data_path + L"/map.pcd", *first.cloud);
      if (r != 1) return r;
      for (int j = i + 1; j < n; ++j) {
        EachData& later = each_data[j];
        // A data set with a global shift is never moved, though it can still be the model as
        // first.
        if (later.global_shift_flag) continue;
        const std::wstring path = later.data_path + L"/map.pcd";
        if (!later.cloud) release(later);
        r = load_cloud(path, *later.cloud);
        if (r != 1) {
          release(first);
          return r;
        }
        MergeCloud model_part;
        MergeCloud data_part;
        // Both directions are needed, because each octree lays its grid from its own reference
        // points: one part can be empty while the other is not.
        getOverlappedCloud(*later.cloud, *first.cloud, model_part);
        getOverlappedCloud(*first.cloud, *later.cloud, data_part);
        if (model_part.empty() || data_part.empty()) {
          release(later);
          continue;
        }

        std::unique_ptr<vkPointCloud> data_host = to_host(data_part);
        std::unique_ptr<vkPointCloud> model_host = to_host(model_part);
        const ICPRegistrationTools::Parameters params = stage_parameters();
        vkGLMatrix transform;
        double final_scale = 1.0;
        double final_error = 0.0;
        unsigned final_count = 0;
        // A failed registration is logged on the host console and leaves
        // the identity.
        if (data_host && model_host)
          ICP(data_host.get(), model_host.get(), transform, final_scale, final_error, final_count, params, false,
              false);
        // The host copies are freed before the whole cloud is moved and written, to keep the
        // memory peak down.
        data_host.reset();
        model_host.reset();

        move_cloud(*later.cloud, transform);
        move_poses(later.lidar_poses, transform);
        // The flags record that the two clouds share voxels, whatever the registration returned.
        overlap_flags[i] = true;
        overlap_flags[j] = true;
        r = save_cloud(path, *later.cloud, 999);
        release(later);
        if (r != 1) {
          release(first);
          return r;
        }
        spdlog::info("icp transform each_data[{}]", j);
      }
      release(first);
    }
    for (int i = 0; i < n; ++i) {
      // Globally shifted data sets are exempt, since the pair loop does not align them.
      if (!each_data[i].global_shift_flag && !overlap_flags[i]) {
        spdlog::error("!overlap_flags[{}]", i);
        return -3;
      }
    }
    return 1;
  } catch (const std::exception& e) {
    spdlog::error("process_icp_align failed: {}", e.what());
    return -1;
  }
}
