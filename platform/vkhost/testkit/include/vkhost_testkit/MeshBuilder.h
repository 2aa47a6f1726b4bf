#pragma once

#include "vkGenericMesh.h"
#include "vkPointCloud.h"

#include <array>
#include <memory>

namespace vkhost_testkit {

// Meshes for tests; each owns its vertex cloud (a child of the mesh).
// A closed sphere: an icosahedron whose faces are split in four `subdivisions`
// times, the vertices pushed onto the sphere (12, 42, 162, ... vertices;
// 20 * 4^subdivisions faces, wound counter-clockwise seen from outside).
std::unique_ptr<vkMesh> makeIcosphere(unsigned subdivisions, float radius = 1.0f, const CCVector3& centre = CCVector3());
// An open bowl: the lower half (z <= centre) of a sphere in `rings` rings of
// `segments` quads (two triangles each), open at the top; its inside faces up.
std::unique_ptr<vkMesh> makeOpenBowl(unsigned rings, unsigned segments, float radius = 1.0f,
                                     const CCVector3& centre = CCVector3());

}  // namespace vkhost_testkit
