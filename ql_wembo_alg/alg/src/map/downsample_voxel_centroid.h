#pragma once
#include "registration/downsample_voxel_centroid.h"
