#pragma once

#include "scenecontrol_export.h"
#include "vkColor.h"

#include <QObject>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

class vkPointCloud;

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
