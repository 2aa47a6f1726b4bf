#pragma once
// Fixtures of the merge library tests: scratch folders and clouds whose every
// point differs in x, y, z, time and label.
#include "mapmerge_opt/mapmerge_opt.h"

#include "ql_test/RecordingTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace merge_test {

// A scratch folder (removed with the object) whose files are paths.
struct ScratchDir : test_support::TempDir {
  explicit ScratchDir(const std::string& tag) : TempDir("mapmerge_" + tag) {}
  std::filesystem::path file(const std::string& name) const { return path / name; }
  // The folder as the cache takes it: a wide string ending in a separator.
  std::wstring folder() const { return path.wstring() + L"/"; }
};

// n points; `seed` makes clouds of equal size differ.
inline MergeCloud makeCloud(std::size_t n, float seed = 0.f) {
  MergeCloud c;
  c.points.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    pcl::PointXYZL& p = c.points[i];
    p.x = seed + 0.5f * static_cast<float>(i);
    p.y = seed - 0.25f * static_cast<float>(i);
    p.z = seed + static_cast<float>(i % 97);
    p.data[3] = 1000.f + 0.001f * static_cast<float>(i);
    p.label = static_cast<std::uint32_t>(i * 3 + 1);
  }
  c.width = static_cast<std::uint32_t>(n);
  c.height = 1;
  return c;
}

inline void expectSamePoints(const MergeCloud& a, const MergeCloud& b) {
  ASSERT_EQ(a.points.size(), b.points.size());
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    const auto& p = a.points[i];
    const auto& q = b.points[i];
    ASSERT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z && p.data[3] == q.data[3] && p.label == q.label)
        << "point " << i;
  }
}

}  // namespace merge_test
