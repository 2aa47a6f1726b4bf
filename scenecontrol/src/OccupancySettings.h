#pragma once
// The settings of the occupancy export, read from a project's config.yaml.
// Exported for the library's tests only.
#include "scenecontrol_export.h"

#include "ql_pc_alg/Ply2Pgm.h"

#include <yaml-cpp/yaml.h>

namespace KT {
namespace SceneControl {
namespace occupancy {

// Every key must be present (the ground height is not read); a missing key
// or a value of the wrong type throws the YAML library's exception, which
// is the export's contract. A free threshold outside 0 .. 255 or not a
// number throws a general YAML::Exception at the value's mark whose message
// names the key and the reason.
SCENECONTROL_EXPORT Ply2PgmConfig readOccupancySettings(const YAML::Node& node);

}  // namespace occupancy
}  // namespace SceneControl
}  // namespace KT
