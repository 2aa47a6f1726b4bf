#pragma once
#include "registration/impl/downsample_voxel_centroid.hpp"
