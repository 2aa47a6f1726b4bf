/*
 * Labels an outdoor cloud in place, in its "Classification" scalar field. The "GROUND" setting
 * runs a cloth filter that splits the points into ground and the rest, and the "TREES" setting
 * then looks for trees among the rest. The second step lives on the first one's off-ground list,
 * so with "TREES" alone it has no points to work on. Index lists tie every extracted point back to
 * its place in the cloud.
 */
#include "QLX_LabelAlg/ClasssificationAlgOutdoorGround.h"

#include "OutdoorTreeSteps.h"
#include "QLX_LabelAlg/ClasssificationAlgCSF.h"
#include "vk2smReader.h"
#include "vkHObjectCaster.h"
#include "vkLog.h"
#include "vkPointCloud.h"
#include "vkUniqueIDGenerator.h"

#include <QMap>
#include <QString>

#include <cstddef>
#include <iostream>
#include <memory>
#include <vector>

namespace {

constexpr float kOutdoorGroundLabel = 1.0f;
constexpr float kOutdoorTreeLabel = 3.0f;
constexpr float kOutdoorOtherLabel = 0.0f;

constexpr float kTreeVoxel_m = 1.0f;
constexpr float kTreeSeedRadius_m = 3.0f;
constexpr float kTreeGrowRadius_m = 1.01f;
constexpr int kTreeMinimumSeeds = 1;
constexpr float kTreeAwayRadius_m = 0.01f;

// The messages carry no line break, so the flush is what makes them appear at once.
void outdoorSay(const char* text) { std::cout << text << std::flush; }

}  // namespace

// The returned any holds a vkPointCloud* on success, a std::nullptr_t when the cloud is missing or
// the filter fails, and a bool when the field cannot be added. Casting the last two to
// vkPointCloud* throws, so check the type first.
std::any ClasssificationAlgOutdoorGround::classify(const std::any& payload) const {
  const ClassificationAlgParams record = std::any_cast<const ClassificationAlgParams&>(payload);
  const QMap<QString, QString> settings = std::any_cast<QMap<QString, QString>>(record.settings);
  vkHObject* object = std::any_cast<vkHObject*>(record.hobject);

  outdoorSay("Start performing feature extraction!");
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(object, nullptr);
  if (!cloud) {
    outdoorSay("hobject is nullptr or source list pointcloud is empty!");
    return nullptr;
  }
  cloud->setVisible(true);
  // An existing field is reused, so points that no step touches keep their earlier values.
  int fieldIndex = cloud->getScalarFieldIndexByName("Classification");
  if (fieldIndex < 0)
    fieldIndex = cloud->addScalarField("Classification");
  if (fieldIndex < 0) {
    vkLog::Error("Not enough memory");
    return false;
  }
  vkScalarField* field = cloud->getScalarField(fieldIndex);

  // The off-ground points, in off-ground list order; its "Intensity" names
  // each point's source in the cloud. Empty without the ground step.
  auto offGroundCloud = std::make_unique<vkPointCloud>(QString(), vkUniqueIDGenerator::InvalidUniqueID);
  std::vector<int> groundIndexes;
  std::vector<int> offGroundIndexes;

  // A missing key gives an empty string, which skips the step.
  if (settings.value("GROUND") == QLatin1String("1")) {
    ClasssificationAlgCSF::ClassificationAlgParams csf;
    csf.params.cloth_resolution = settings.value("RESOLUTION").toDouble();
    csf.params.class_threshold = settings.value("THRESHOLD").toDouble();
    csf.params.rigidness = settings.value("GROUNDTYPE").toInt(nullptr, 10);
    csf.groundIndexes = &groundIndexes;
    csf.offGroundIndexes = &offGroundIndexes;
    csf.cloud = cloud;
    const int status = std::any_cast<int>(ClasssificationAlgCSF().classify(csf));
    // Leaving here means that no label has been written yet.
    if (status != 0)
      return nullptr;

    for (int index : groundIndexes)
      field->setValue(static_cast<std::size_t>(index), kOutdoorGroundLabel);
    for (int index : offGroundIndexes)
      field->setValue(static_cast<std::size_t>(index), kOutdoorOtherLabel);
    field->computeMinAndMax();
    offGroundCloud = labelalg::offGroundSourceCloud(*cloud, offGroundIndexes);
  }

  if (settings.value("TREES") == QLatin1String("1")) {
    labelalg::TreeCloud::Ptr input = vk2smReader(offGroundCloud.get()).getRawXYZI(false);
    if (!input)
      input.reset(new labelalg::TreeCloud);
    // The exact source of each input point (the float intensity is exact
    // only up to 2^24 points).
    const labelalg::TreeSources sources(offGroundIndexes.begin(), offGroundIndexes.begin() + input->size());
    outdoorSay("perform algorithmic feature extraction!");
    labelalg::TreeCloud::Ptr trees(new labelalg::TreeCloud);
    labelalg::TreeSources treeSources;
    // sources[i] is the cloud index of input point i, and the matching indices come back in
    // treeSources. With off-ground indices {4, 9, 12}, a tree point at input position 1 sets field
    // value 9.
    labelalg::extractTreeCloud(*trees, input, kTreeVoxel_m, kTreeVoxel_m, kTreeVoxel_m, kTreeSeedRadius_m,
                               kTreeGrowRadius_m, kTreeMinimumSeeds, &sources, &treeSources);
    labelalg::TreeCloud others;
    labelalg::TreeSources otherSources;
    labelalg::extractPointsAwayFrom(others, input, trees, kTreeAwayRadius_m, &sources, &otherSources);
    outdoorSay("feature algorithm extraction completed!");
    for (std::uint64_t source : treeSources)
      field->setValue(static_cast<std::size_t>(source), kOutdoorTreeLabel);
    // Running second, this loop wins for a source found in both lists; a source in neither keeps
    // the 0 from the ground step.
    for (std::uint64_t source : otherSources)
      field->setValue(static_cast<std::size_t>(source), kOutdoorOtherLabel);
    field->computeMinAndMax();
  }

  offGroundCloud.reset();
  outdoorSay("algorithm execution ends!");
  return cloud;
}
