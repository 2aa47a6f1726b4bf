/*
 * Small file services: looking up a value in a YAML file, scanning a folder, formatting the time
 * and appending to a text log. Time texts draw on now(), which prefers the clock given to
 * set_clock over the system's, so a replaced clock also changes the log's time stamps. YAML reads
 * and log writes are serialised by separate mutexes, so neither waits for the other.
 */
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>

#include "common/Utf8Path.h"
#include "ql_cloudtint/PressTestTool.h"

namespace cloudtint {

namespace fs = std::filesystem;

namespace {

std::tm systemLocalTime() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// Numbers are not zero-padded: 09:05:03 becomes 9-5-3, so these texts do not sort by time.
std::string clockText(const std::tm& t) {
  return std::to_string(t.tm_hour) + "-" + std::to_string(t.tm_min) + "-" + std::to_string(t.tm_sec);
}

}  // namespace

Press_test_tool::File_utils::File_utils() = default;
Press_test_tool::File_utils::~File_utils() = default;

void Press_test_tool::File_utils::set_clock(LocalClock clock) { clock_ = std::move(clock); }

std::tm Press_test_tool::File_utils::now() const { return clock_ ? clock_() : systemLocalTime(); }

std::string Press_test_tool::File_utils::read_yaml_value(const std::string& yaml_path, const std::string& key,
                                                         const std::string& sub_key) {
  std::lock_guard<std::mutex> lock(yaml_mutex_);
  const fs::path path = ql::common::pathFromUtf8(yaml_path);
  std::error_code ec;
  // On Linux a stream can open a directory and fail only when read, so directories are ruled out
  // before opening.
  if (fs::is_directory(path, ec))
    return {};
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return {};
  const YAML::Node doc = YAML::Load(in);
  // Only a mapping has keys; any other document has none of them.
  if (!doc.IsMap())
    return {};
  // The nodes are const so that operator[] only looks keys up; on a mutable node it could add
  // them.
  const YAML::Node top = doc[key];
  if (!sub_key.empty() && !top.IsMap())
    return {};
  // Copies, never assignments: assigning a yaml-cpp node rebinds the node it
  // referred to inside the document.
  const YAML::Node node = sub_key.empty() ? top : top[sub_key];
  if (!node.IsDefined())
    return {};
  if (node.IsNull())
    return "null";
  return node.as<std::string>();
}

std::vector<std::string> Press_test_tool::File_utils::list_sub_folders(const std::string& folder) {
  std::vector<std::string> folders;
  // Goes one level deep in an unspecified order, and throws if the folder cannot be opened.
  for (const fs::directory_entry& entry : fs::directory_iterator(ql::common::pathFromUtf8(folder))) {
    std::error_code ec;
    if (entry.is_directory(ec))
      folders.push_back(ql::common::pathToUtf8(entry.path()));
  }
  return folders;
}

std::wstring Press_test_tool::File_utils::find_file_with_extension(const std::wstring& folder,
                                                                   const std::wstring& extension) {
  const fs::path wanted = ql::common::pathFromWide(extension);
  for (const fs::directory_entry& entry : fs::directory_iterator(ql::common::pathFromWide(folder))) {
    // The comparison is exact and includes the dot, so .txt matches neither txt nor .TXT. With
    // several matches, the first one the iterator meets is returned.
    if (entry.path().extension() == wanted)
      return ql::common::pathToWide(entry.path());
  }
  return {};
}

std::string Press_test_tool::File_utils::date_time_text() {
  // tm counts years from 1900 and months from 0. One clock reading serves both date and time, so
  // the two cannot straddle midnight.
  const std::tm t = now();
  return std::to_string(t.tm_year + 1900) + "-" + std::to_string(t.tm_mon + 1) + "-" + std::to_string(t.tm_mday) +
         "_" + clockText(t);
}

std::string Press_test_tool::File_utils::time_text() { return clockText(now()); }

void Press_test_tool::File_utils::write_log(const std::string& level, const std::string& text,
                                            const std::string& log_path) {
  try {
    std::lock_guard<std::mutex> lock(log_mutex_);
    const std::string time = time_text();
    if (log_path.empty())
      return;
    std::string line = time + "[" + level + "] > ";
    // Line breaks inside the text are dropped, so a call adds a single line: "a\nb" is logged as
    // "ab".
    for (const char c : text) {
      if (c != '\r' && c != '\n')
        line += c;
    }
    line += "\r\n";
    // Appending creates a missing file, as a fresh file would.
    std::ofstream out(ql::common::pathFromUtf8(log_path), std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
  } catch (const std::exception&) {
    // A log line is never worth ending the caller's work.
  }
}

}  // namespace cloudtint
