#pragma once

#include "Vector3Tpl.h"
#include "scenecontrol/PointXYZRGBITime.h"
#include "scenecontrol_export.h"
#include "vkColor.h"

#include <QObject>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <map>
#include <vector>

class vkPointCloud;
namespace VKCoreLib {
class GenericProgressCallback;
}

namespace KT {
namespace SceneControl {

// The facade over one host point cloud: conversions to PCL clouds, point
// filters and colour-table adjustments. It does not own the cloud; the cloud
// may be null, and every operation that needs it then fails with the debug
// text "the data is invalid!".
class SCENECONTROL_EXPORT PointCloudControl : public QObject {
  Q_OBJECT

 public:
  explicit PointCloudControl(vkPointCloud* cloud);
  ~PointCloudControl() override;

  // The cloud's points (point i of the result is point i of the cloud) read
  // through the host's PCL reader, the flag handed on. Null cloud: an empty
  // pointer and one debug line.
  pcl::PointCloud<pcl::PointXYZI>::Ptr convertPointCloud(bool flag);
  // Intensity is the point index.
  pcl::PointCloud<pcl::PointXYZI>::Ptr convertPointCloudWithIndex(bool flag);
  pcl::PointCloud<pcl::PointXYZ>::Ptr convertXyzPointCloud(bool flag);

  // A new cloud (caller owns) of the points whose colour lies closer to the
  // target than the tolerance (integer Euclidean distance < tolerance; the
  // tolerance is a signed char, so values above 127 keep nothing).
  static vkPointCloud* filterbycolor(vkPointCloud* cloud, vkColor::RgbTpl<unsigned char>& color, char tolerance);
  // A new cloud (caller owns) of the points whose "Intensity" lies in
  // [lower, upper]; NaN is never kept. Without the field: an empty cloud.
  static vkPointCloud* filterbyintensity(vkPointCloud* cloud, float lower, float upper);

  // Splits the cloud, a map whose points carry a "GpsTime", into a static
  // and a moving-object cloud. Pose rows of exactly 7 values (GPS time s,
  // x, y, z in global coordinates, roll, pitch, yaw in radians,
  // R = Rz Ry Rx) cut the map into scans by time key; the other rows are
  // skipped. `setting` goes to the removal (its pixel size in hundredths of
  // a degree). 0 with two new clouds (caller owns, in the map's stored
  // coordinates with its shift, "GpsTime" with the map field's shift);
  // -1 null cloud or fewer than 3 usable rows, -2 no "GpsTime", -3 cancelled
  // or no static point; the outputs are untouched on failure.
  int callRemovertDynamics(const std::vector<std::vector<double>>& poses, vkPointCloud** staticCloud,
                           vkPointCloud** dynamicCloud, int setting, VKCoreLib::GenericProgressCallback* progress);
  // The same on the scans that the region cloud's times touch, with the
  // setting 100 and no progress. -1 null cloud, null region or no usable
  // row, -2 no "GpsTime" in the cloud or the region; else 0, also when the
  // removal gave no result (outputs untouched then).
  int callRemovertDynamicsRegion(const std::vector<std::vector<double>>& poses, vkPointCloud* region,
                                 vkPointCloud** staticCloud, vkPointCloud** dynamicCloud);

  using FrameCloud = pcl::PointCloud<PointXYZRGBITime>;
  using FrameMap = std::map<int, FrameCloud::Ptr>;

  // Cuts the map into frames, one per trajectory point (keyed by its index),
  // by GPS time: a map point belongs to the last trajectory point at or
  // before its time key. Frame points are in global coordinates when the map
  // is shifted (floats), else as stored; positions get the trajectory
  // points' stored coordinates. 1 done; -1 null clouds or a trajectory
  // without "GpsTime" (nothing touched). A map without "GpsTime" gives no
  // frames.
  static int extractFramePoints(vkPointCloud* map, vkPointCloud* trajectory, FrameMap& frames,
                                std::vector<Vector3Tpl<float>>& positions);
  // Appends to selection list i the indices of the points of frame i whose
  // distance to position i lies strictly between the bounds. Always true.
  static bool filterFramepoints(std::vector<Vector3Tpl<float>> positions, FrameMap frames, float lower, float upper,
                                std::vector<std::vector<int>>& selections);
  // A new cloud (caller owns) of the map points whose distance to their
  // frame's trajectory point lies strictly between the bounds (negative:
  // the other points). Distances are taken in the map's stored coordinates
  // with the trajectory brought there through both clouds' shifts and
  // scales; the result keeps the map's stored coordinates, shift and scale.
  static vkPointCloud* filterbydistance(vkPointCloud* map, vkPointCloud* trajectory, float lower, float upper,
                                        bool negative);

  // Grows `tree` into the cloud with the forestry tree addition at that
  // resolution; each tree cloud it gives is appended to `output` as a new
  // host cloud (caller owns). 0, or -1 without a cloud.
  int callIndividualTreeAddition(pcl::PointCloud<pcl::PointXYZI>::Ptr& tree, float resolution,
                                 std::vector<vkPointCloud*>& output);

  // The outer contours of the cloud's footprint on a 0.1 grid (cells of
  // more than 3 points, row = x cell, column = y cell, both by ceiling from
  // the minimum) as one cloud per contour of at least 2 pixels, appended to
  // `out`: per contour pixel the first point of its cell, in contour order.
  // The contours are shown in the window "Contour Detection" until a key is
  // pressed. Without a finite point, or for a grid over 2^31 cells, `out`
  // stays as it was and nothing is shown.
  static void corner(pcl::PointCloud<pcl::PointXYZ> cloud, std::vector<pcl::PointCloud<pcl::PointXYZ>>& out);

  // The value clamped to 0 .. 255.
  int exeCheckColorValue(int value);
  // Brightness and contrast around a threshold level, applied in place to
  // the red, green and blue bytes of every entry; alpha is untouched.
  void exeRGBAColorBrightContrast(RGBAColorsTableType& colors, int brightness, int contrast, unsigned char threshold);

 private:
  vkPointCloud* m_cloud;
};

}  // namespace SceneControl
}  // namespace KT
