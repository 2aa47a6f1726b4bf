// Triangle descriptors of the loop detection and the integer keys under which
// they (and the voxels they are extracted from) are stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <Eigen/Core>

#include "wembo_refine_export.h"

// One triangle of corner points. Sides a <= b <= c are stored in units of the
// side resolution; |AB| = a, |AC| = b, |BC| = c.
struct LoopDescriptor {
  Eigen::Vector3d side_length = Eigen::Vector3d::Zero();
  // |5 nA.nB|, |5 nA.nC|, |5 nC.nB| of the corners' plane normals.
  Eigen::Vector3d angle = Eigen::Vector3d::Zero();
  Eigen::Vector3d center = Eigen::Vector3d::Zero();
  unsigned frame_id = 0;
  Eigen::Vector3d vertex_a = Eigen::Vector3d::Zero();  // shared by sides a and b
  Eigen::Vector3d vertex_b = Eigen::Vector3d::Zero();  // shared by sides a and c
  Eigen::Vector3d vertex_c = Eigen::Vector3d::Zero();  // shared by sides b and c
  // Corner responses of A, B and C.
  Eigen::Vector3d vertex_attached = Eigen::Vector3d::Zero();
};

// A match: the query frame's descriptor first, then the stored one.
using LoopDescriptorPair = std::pair<LoopDescriptor, LoopDescriptor>;

// Hash of three signed 64-bit integers:
// ((z * 116101 mod 1e10 + y) * 116101 mod 1e10 + x), where mod keeps the sign
// of the dividend. Products and sums wrap like two's-complement integers
// instead of overflowing, so extreme keys still hash.
WEMBO_REFINE_EXPORT std::int64_t descriptor_key_hash(std::int64_t x, std::int64_t y, std::int64_t z);

// Three signed 64-bit integers compared component-wise. Used for the side
// length cells of the descriptor store, for voxel indices and for the
// millimetre keys that drop repeated triangles.
struct WEMBO_REFINE_EXPORT DescriptorKey {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t z = 0;

  // The cell of a descriptor: each side length plus 0.5, truncated toward
  // zero to a 32-bit integer (saturating outside its range).
  static DescriptorKey of(const LoopDescriptor& descriptor);

  bool operator==(const DescriptorKey& other) const { return x == other.x && y == other.y && z == other.z; }
  bool operator!=(const DescriptorKey& other) const { return !(*this == other); }
};

struct DescriptorKeyHash {
  std::size_t operator()(const DescriptorKey& key) const {
    return static_cast<std::size_t>(descriptor_key_hash(key.x, key.y, key.z));
  }
};

using VoxelKey = DescriptorKey;
