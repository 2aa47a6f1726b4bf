#pragma once
// Writers of K7 recordings for the run tests: the current layout (a scrambled
// YAML part list, then the parts) and the older binary header layout.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ProductSettings.h"

namespace k7_recording {

struct Part {
  std::string name;
  std::string bytes;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The recording writer's side of the header line: XOR with the shared table.
inline std::string scramble(std::string line) {
  const auto table = ql::common::qlxslamHeaderTable();
  for (std::size_t i = 0; i < line.size(); ++i)
    line[i] = static_cast<char>(static_cast<unsigned char>(line[i]) ^ static_cast<unsigned char>(table[i % 7]));
  return line;
}

// Current layout; part_list replaces the YAML built from the parts when given.
inline std::string current_layout(const std::vector<Part>& parts, const std::string& part_list = "") {
  std::string yaml = part_list;
  if (yaml.empty()) {
    std::string names, sizes;
    for (const auto& p : parts) {
      names += (names.empty() ? "" : ", ") + std::string("\"") + p.name + "\"";
      sizes += (sizes.empty() ? "" : ", ") + std::to_string(p.bytes.size());
    }
    yaml = "{file_list: [" + names + "], file_size_list: [" + sizes + "]}";
  }
  std::string out = scramble(yaml) + "\n";
  for (const auto& p : parts) out += p.bytes;
  return out;
}

// Older layout of a ".qlslam" file: version, reserved word and three part
// lengths (LiDAR capture, video, video text), little-endian; then the capture.
inline std::string old_layout(std::uint32_t version, const std::string& capture) {
  std::string out;
  auto put = [&out](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(version, 4);
  put(0, 4);
  put(capture.size(), 8);
  put(0, 8);
  put(0, 8);
  return out + capture;
}

}  // namespace k7_recording
