/*
 * Gathers points, fields, colours and the global shift and scale through chained setters, and
 * makes a cloud from them only in build(). As build() is const and copies from the gathered data,
 * one builder can make several separate clouds, and a field may be given before its points.
 */
#include "vkhost_testkit/CloudBuilder.h"

namespace vkhost_testkit {

CloudBuilder& CloudBuilder::point(float x, float y, float z) {
  m_points.emplace_back(x, y, z);
  return *this;
}

CloudBuilder& CloudBuilder::points(const std::vector<CCVector3>& pts) {
  m_points.insert(m_points.end(), pts.begin(), pts.end());
  return *this;
}

CloudBuilder& CloudBuilder::field(const std::string& name, std::vector<float> values, double shift) {
  m_fields.push_back({name, std::move(values), shift});
  return *this;
}

CloudBuilder& CloudBuilder::globalShift(double x, double y, double z) {
  m_shift = CCVector3d(x, y, z);
  return *this;
}

CloudBuilder& CloudBuilder::globalScale(double scale) {
  m_scale = scale;
  return *this;
}

CloudBuilder& CloudBuilder::colors(RGBAColorsTableType colors) {
  m_colors = std::move(colors);
  return *this;
}

std::unique_ptr<vkPointCloud> CloudBuilder::build() const {
  auto cloud = std::make_unique<vkPointCloud>(m_name);
  cloud->reserve(static_cast<unsigned>(m_points.size()));
  // Points go in before the fields, since the value loop below is bounded by the field's size.
  for (const CCVector3& p : m_points)
    cloud->addPoint(p);
  for (const Field& f : m_fields) {
    const int index = cloud->addScalarField(f.name);
    // A field that could not be added is left out with its values, and the build goes on.
    if (index < 0)
      continue;
    vkScalarField* sf = cloud->getScalarField(index);
    sf->setGlobalShift(f.shift);
    for (std::size_t i = 0; i < f.values.size() && i < sf->size(); ++i)
      sf->setValue(i, f.values[i]);
  }
  for (std::size_t i = 0; i < m_colors.size(); ++i)
    cloud->setPointColor(static_cast<unsigned>(i), m_colors[i]);
  cloud->setGlobalShift(m_shift);
  cloud->setGlobalScale(m_scale);
  return cloud;
}

}  // namespace vkhost_testkit
