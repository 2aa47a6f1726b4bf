// Shared pieces of the ambient-occlusion tests: the application the GL
// contexts and dialogs need, and files the numpy oracles read.
#pragma once

#include "Vector3Tpl.h"
#include "vkPointCloud.h"

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <vector>

namespace svf_test {

// A cloud that has normals (the host's clouds here have none).
class CloudWithNormals : public vkPointCloud {
 public:
  using vkPointCloud::vkPointCloud;
  bool hasNormals() const override { return true; }
};

inline QApplication& application() {
  static int argc = 1;
  static char name[] = "QLX_SVF_Plugin_tests";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// Raw little-endian float32 triples, as numpy.fromfile reads them.
inline void writeVectors(const std::filesystem::path& path, const std::vector<CCVector3>& v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(CCVector3)));
}

template <class T>
inline void writeRaw(const std::filesystem::path& path, const std::vector<T>& v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

template <class T>
inline std::vector<T> readRaw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<T> v(in ? static_cast<std::size_t>(in.tellg()) / sizeof(T) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
  return v;
}

}  // namespace svf_test
