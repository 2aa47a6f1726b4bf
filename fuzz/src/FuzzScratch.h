#pragma once
// A private temporary folder for one fuzz input: made on construction,
// removed with everything in it on destruction.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace ql_fuzz {

class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }
  std::string utf8(const std::string& name) const;
  std::wstring wide(const std::string& name) const;
  // An empty sub-folder; its wide path ends with a separator.
  std::wstring folder(const std::string& name) const;
  // Writes the bytes to a file in the folder; false when that fails.
  bool write(const std::string& name, const std::uint8_t* data, std::size_t size) const;
  bool write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace ql_fuzz
