#pragma once
// Preparation of GROR registration: key points of two clouds and putative
// correspondences between them.
#include "ql_gror_alg_export.h"

#include <pcl/correspondence.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

// source and target are read. The function fills the other five outputs
// (each cleared first):
// - source_thinned, target_thinned: the two clouds thinned to one point per
//   cubic voxel of edge resolution (the voxel's centroid);
// - source_keypoints, target_keypoints: salient points of the thinned clouds
//   (intrinsic-shape key points, radii 6 and 4 x resolution);
// - correspondences: for every source key point with a valid local shape
//   descriptor (fast point feature histogram over 15 x resolution, on
//   normals over 5 x resolution), the `count`
//   target key points with the nearest descriptors (at least one);
//   index_query and index_match index the two key-point clouds, distance is
//   the squared descriptor distance.
// resolution stays as given; it is the tolerance unit the alignment works
// with. With a null or empty input, a resolution that is not a positive
// finite number or a failure inside, the outputs stay empty (a warning is
// printed). Never throws.
QL_GROR_ALG_EXPORT void grorPreparation(const pcl::PointCloud<pcl::PointXYZ>::Ptr& source,
                                        const pcl::PointCloud<pcl::PointXYZ>::Ptr& target,
                                        const pcl::PointCloud<pcl::PointXYZ>::Ptr& source_thinned,
                                        const pcl::PointCloud<pcl::PointXYZ>::Ptr& target_thinned,
                                        const pcl::PointCloud<pcl::PointXYZ>::Ptr& source_keypoints,
                                        const pcl::PointCloud<pcl::PointXYZ>::Ptr& target_keypoints,
                                        const pcl::CorrespondencesPtr& correspondences, double& resolution,
                                        int count);
