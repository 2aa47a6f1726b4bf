#pragma once

#include "vkPointCloud.h"

#include <memory>
#include <string>
#include <vector>

namespace vkhost_testkit {

// Builds a host point cloud for tests: points, colours, named scalar fields
// with their own shifts, and the cloud's global shift and scale.
class CloudBuilder {
 public:
  explicit CloudBuilder(const QString& name = "cloud") : m_name(name) {}

  CloudBuilder& point(float x, float y, float z);
  CloudBuilder& points(const std::vector<CCVector3>& pts);
  // Values are per point, in point order; missing ones are 0.
  CloudBuilder& field(const std::string& name, std::vector<float> values, double shift = 0.0);
  CloudBuilder& globalShift(double x, double y, double z);
  CloudBuilder& globalScale(double scale);
  // Point colours in point order (points past the list are white).
  CloudBuilder& colors(RGBAColorsTableType colors);

  std::unique_ptr<vkPointCloud> build() const;

 private:
  struct Field {
    std::string name;
    std::vector<float> values;
    double shift;
  };
  QString m_name;
  std::vector<CCVector3> m_points;
  std::vector<Field> m_fields;
  RGBAColorsTableType m_colors;
  CCVector3d m_shift;
  double m_scale = 1.0;
};

}  // namespace vkhost_testkit
