/*
 * Splits a cloud into ground and other points with a cloth filter, shifts both parts to height
 * above the terrain and returns them merged as a new cloud. Offsets are kept in a "Normalization"
 * field and the split in a "Classification" field. Points are addressed by position throughout:
 * each part follows its index list, and the merged cloud holds the ground part first. Later loops
 * depend on that order.
 */
#include "QLX_LabelAlg/ClasssificationAlgOutdoorTreeGround.h"

#include "QLX_LabelAlg/ClasssificationAlgCSF.h"
#include "VKCoreLib/ReferenceCloud.h"
#include "ql_forest_alg/heightNormlizedIndex.h"
#include "vk2smReader.h"
#include "vkPointCloud.h"

#include <QDebug>

#include <memory>
#include <vector>

namespace {

constexpr int kTreeGroundRigidness = 2;
constexpr float kTreeGroundGroundLabel = 1.0f;
constexpr float kTreeGroundOtherLabel = 0.0f;

using TreeGroundCloud = std::unique_ptr<vkPointCloud>;

// A new cloud of the listed points of `source`, in list order. With
// `reserveFirst`, room for every index is asked first; when that fails no
// index is added (the clone is then empty).
TreeGroundCloud treeGroundPart(vkPointCloud& source, const std::vector<int>& indexes, bool reserveFirst) {
  VKCoreLib::ReferenceCloud reference(&source);
  if (!reserveFirst || reference.reserve(static_cast<unsigned>(indexes.size())))
    for (int index : indexes)
      reference.addPointIndex(static_cast<unsigned>(index));
  return TreeGroundCloud(source.partialClone(&reference, nullptr));
}

// Adds the field or takes the existing one of that name, and shows it;
// null when neither works.
vkScalarField* treeGroundShownField(vkPointCloud& cloud, const char* name) {
  int index = cloud.addScalarField(name);
  if (index < 0)
    index = cloud.getScalarFieldIndexByName(name);
  cloud.setCurrentDisplayedScalarField(index);
  return cloud.getScalarField(index);
}

}  // namespace

// The returned any holds an int -1 for a null input, a std::nullptr_t for later failures, and a
// vkPointCloud* on success. A caller has to tell these types apart before casting.
std::any ClasssificationAlgOutdoorTreeGround::classify(const std::any& payload) const {
  const ClassificationAlgParams record = std::any_cast<const ClassificationAlgParams&>(payload);
  const double clothResolution = std::any_cast<double>(record.clothResolution);
  const double classThreshold = std::any_cast<double>(record.classThreshold);
  // The record must hold doubles, since any_cast does not convert; the narrowing to float happens
  // only afterwards.
  const float normalizeParam1 = static_cast<float>(std::any_cast<double>(record.normalizeParam1));
  const float normalizeParam2 = static_cast<float>(std::any_cast<double>(record.normalizeParam2));
  vkPointCloud* cloud = std::any_cast<vkPointCloud*>(record.cloud);
  // The value is not used, but a record whose status is not an int still throws here.
  static_cast<void>(std::any_cast<int>(record.status));

  if (!cloud) {
    qDebug() << "pcloud is nullptr!";
    return -1;
  }
  const std::size_t n = cloud->size();
  std::vector<int> groundIndexes;
  std::vector<int> offGroundIndexes;
  ClasssificationAlgCSF::ClassificationAlgParams csf;
  csf.params.class_threshold = classThreshold;
  csf.params.cloth_resolution = clothResolution;
  csf.params.rigidness = kTreeGroundRigidness;
  csf.groundIndexes = &groundIndexes;
  csf.offGroundIndexes = &offGroundIndexes;
  csf.cloud = cloud;
  // The codes -1, -2 and -3 are turned down below; any other status goes on to the count check.
  const int status = std::any_cast<int>(ClasssificationAlgCSF().classify(csf));
  qDebug() << " exe cloudpos.do_filtering result " << status << " ground indexsize "
           << static_cast<qulonglong>(groundIndexes.size()) << "offGroundIndexes "
           << static_cast<qulonglong>(offGroundIndexes.size());

  // Everything below works on this copy; the input is only read.
  const TreeGroundCloud copy(cloud->cloneThis(nullptr, true));
  if (status == -1) {
    qDebug() << "exe do filtering is error!";
    return nullptr;
  }
  if (status == -2) {
    qDebug() << "the grid size is not suitable!";
    return nullptr;
  }
  if (status == -3) {
    qDebug() << "the memory is not enough!";
    return nullptr;
  }
  // The two lists together must account for the whole cloud: for 1000 points, 600 and 400 pass,
  // while 600 and 399 end the run.
  if (groundIndexes.size() + offGroundIndexes.size() != n) {
    qDebug() << "point size is error!";
    return nullptr;
  }
  qDebug() << "CSF ground extraction successfully!";
  // Tested after the filter status, so a filter error is reported first even when the copy failed
  // as well.
  if (!copy) {
    qDebug() << "any error (memory, etc.)";
    return nullptr;
  }

  TreeGroundCloud ground = treeGroundPart(*copy, groundIndexes, true);
  TreeGroundCloud offGround = treeGroundPart(*copy, offGroundIndexes, false);
  qDebug() << "create data successfully!";
  // Each part is checked before it is read, so a failed clone ends in the shared error exit below.
  pcl::PointCloud<pcl::PointXYZI>::Ptr groundXYZI = ground ? vk2smReader(ground.get()).getRawXYZI(false) : nullptr;
  pcl::PointCloud<pcl::PointXYZI>::Ptr offGroundXYZI =
      offGround ? vk2smReader(offGround.get()).getRawXYZI(false) : nullptr;
  if (!ground || !offGround || !groundXYZI || !offGroundXYZI) {
    qDebug() << "any error (memory, etc.)";
    return nullptr;
  }
  qDebug() << "transform data successfully!";

  std::vector<float> groundOffsets;
  std::vector<float> offGroundOffsets;
  const int normalized =
      heightNormlizedIndex(groundXYZI, offGroundXYZI, groundOffsets, offGroundOffsets, normalizeParam1, normalizeParam2);
  if (normalized < 0) {
    qDebug() << "exe normlized is error " << normalized;
    return nullptr;
  }
  // Taken before the merge, because ground->size() then covers both parts while later code still
  // needs the boundary g.
  const long g = static_cast<long>(ground->size());
  const long o = static_cast<long>(offGround->size());
  // The loops below index the offsets by point position without further checks, so one offset per
  // point is a precondition.
  if (groundOffsets.size() != static_cast<std::size_t>(g) || offGroundOffsets.size() != static_cast<std::size_t>(o)) {
    qDebug() << "normlize result data is error! out goruond is not poindcolod!";
    return nullptr;
  }
  qDebug() << "ground normlized successfully!";

  // Each iteration reads and writes its own position only.
#pragma omp parallel for schedule(static)
  for (long i = 0; i < g; ++i) {
    CCVector3 p = *ground->getPoint(static_cast<unsigned>(i));
    // Ground heights are not clamped, unlike the off-ground ones, and may end slightly below zero.
    p.z += groundOffsets[i];
    ground->setPointVec(static_cast<unsigned>(i), p);
  }
  // An off-ground point below the terrain is put on it, and its offset
  // follows so that offset and height agree.
#pragma omp parallel for schedule(static)
  for (long i = 0; i < o; ++i) {
    CCVector3 p = *offGround->getPoint(static_cast<unsigned>(i));
    const float z = p.z + offGroundOffsets[i];
    if (z < 0.0f) {
      p.z = 0.0f;
      // offGroundXYZI was read before this loop, so it supplies the height from before the shift.
      // Example: z = 12.0 with offset -12.5 gives -0.5, so the point goes to 0 and the offset
      // becomes -12.0, and 12.0 - 12.0 is again 0.
      offGroundOffsets[i] = -(*offGroundXYZI)[i].z;
    } else {
      p.z = z;
    }
    offGround->setPointVec(static_cast<unsigned>(i), p);
  }

  // The offsets are stored before the merge, while each list still lines up with the points of its
  // own cloud.
  const std::pair<vkPointCloud*, const std::vector<float>*> parts[] = {{ground.get(), &groundOffsets},
                                                                       {offGround.get(), &offGroundOffsets}};
  for (const auto& part : parts) {
    // A part without the field is skipped; the run goes on without its offsets.
    vkScalarField* normalization = treeGroundShownField(*part.first, "Normalization");
    if (!normalization)
      continue;
    qDebug() << "ground normal scalar!";
    const std::vector<float>& offsets = *part.second;
    const long count = static_cast<long>(offsets.size());
#pragma omp parallel for schedule(static)
    for (long i = 0; i < count; ++i)
      normalization->setValue(static_cast<std::size_t>(i), offsets[i]);
  }

  *ground += offGround.get();
  offGround.reset();
  // A merge that ran out of memory leaves the ground part alone.
  if (static_cast<long>(ground->size()) != g + o) {
    qDebug() << "any error (memory, etc.)";
    return nullptr;
  }

  // With g = 600 and o = 400, positions 0 to 599 get 1 and 600 to 999 get 0. If the field cannot
  // be had, the merged cloud is still returned, without labels.
  if (vkScalarField* classification = treeGroundShownField(*ground, "Classification")) {
#pragma omp parallel for schedule(static)
    for (long i = 0; i < g; ++i)
      classification->setValue(static_cast<std::size_t>(i), kTreeGroundGroundLabel);
#pragma omp parallel for schedule(static)
    for (long i = g; i < g + o; ++i)
      classification->setValue(static_cast<std::size_t>(i), kTreeGroundOtherLabel);
    // Placed after both loops so that the range reflects the final values.
    classification->computeMinAndMax();
  }
  ground->showSF(true);
  // Ownership passes to the caller: the any holds a plain pointer and will not delete the cloud.
  return ground.release();
}
