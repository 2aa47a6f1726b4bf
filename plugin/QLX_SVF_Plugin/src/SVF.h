#pragma once

#include "VKCoreLib/GenericCloud.h"
#include "VKCoreLib/GenericProgressCallback.h"
#include "Vector3Tpl.h"

#include <QString>

#include <vector>

namespace SVF {

// The illuminance of every vertex: the share of the rays from which it is
// not hidden by the entity (the mesh's triangles, or the other vertices),
// written into the vertex cloud's current output field once all rays are
// done. False without rays or vertices, when the cloud cannot enable a field,
// when the off-screen renderer cannot be made, or when the progress callback
// asks to cancel (nothing is written then). `label` heads the progress info.
bool Launch(const std::vector<CCVector3>& rays, VKCoreLib::GenericIndexedCloudPersist* vertices,
            VKCoreLib::GenericIndexedMesh* mesh, bool closedMesh, unsigned width, unsigned height,
            VKCoreLib::GenericProgressCallback* progress = nullptr, const QString& label = QString());

}  // namespace SVF
