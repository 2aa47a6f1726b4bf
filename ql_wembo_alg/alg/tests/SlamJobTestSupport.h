#pragma once
// Helpers of the job-entry tests: a user data folder of the test's own (so
// the run log folders land in a scratch folder), a private status section,
// the task file the host would write, the end words the host would receive
// and the run log read back in plain text.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>
#include <gtest/gtest.h>
#include <unistd.h>

#include "InputTestSupport.h"
#include "common/ProductSettings.h"
#include "platform_win/SharedMemory.h"
#include "run/qltransmissionmanager.h"

namespace slam_job_test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary);
  out << text;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A scratch folder that is the user's data location (its name is not ASCII),
// built-in product settings and a status section name of this process.
class DataHome {
 public:
  DataHome() : section_("qlx_entry_test_" + std::to_string(::getpid())) {
    home_ = dir_.file("数据 home");
    std::filesystem::create_directories(std::filesystem::u8path(home_));
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    ::unsetenv("QLX_PRODUCT_FOLDER");
    ::setenv("QLX_SETTINGS_FILE", "/nonexistent/product.conf", 1);
    ::setenv("QLX_SLAM_STATUS_SECTION_NAME", section_.c_str(), 1);
    ql::common::reloadProductSettingsFile();
  }
  ~DataHome() {
    ql::platform::win::unlinkSharedMemory(section_);
    ::unsetenv("QLX_SLAM_STATUS_SECTION_NAME");
  }
  const input_test::ScratchDir& dir() const { return dir_; }
  // Where the run logs go: the product folder of the data location.
  std::string log_root() const { return home_ + "/QLXOrvikModel/alg_log/slam_log/"; }

 private:
  input_test::ScratchDir dir_;
  std::string home_;
  std::string section_;
};

// The task file as the host writes it: top-level keys with raw YAML values.
class TaskText {
 public:
  TaskText(const DataHome& home, const std::string& profile) {
    const auto& dir = home.dir();
    set("QLXOrvikK7ProfilePath", quoted(profile));
    set("product_type", "1");
    set("project_name", "site1");
    set("project_savePath", quoted(dir.file("save") + "/"));
    set("project_tempPath", quoted(dir.file("temp") + "/"));
    set("QLXOrvikK7QlSlamPath", quoted(dir.file("site.qlslam")));
    std::filesystem::create_directories(std::filesystem::u8path(dir.file("temp")));
  }
  static std::string quoted(const std::string& text) { return "\"" + text + "\""; }
  void set(const std::string& key, const std::string& raw) {
    for (auto& kv : keys_)
      if (kv.first == key) {
        kv.second = raw;
        return;
      }
    keys_.emplace_back(key, raw);
  }
  void remove(const std::string& key) {
    for (auto it = keys_.begin(); it != keys_.end(); ++it)
      if (it->first == key) {
        keys_.erase(it);
        return;
      }
  }
  std::string render() const {
    std::string out;
    for (const auto& kv : keys_) out += kv.first + ":" + (kv.second.empty() ? "" : " " + kv.second) + "\n";
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> keys_;
};

// A complete parameter profile at a fresh path (each job deletes its profile).
inline std::string write_profile(const DataHome& home, const std::string& name = "profile.yaml") {
  return home.dir().write(name, input_test::complete_profile().render());
}

// Every text the manager sends through sendLogData while this object lives.
class SentTexts {
 public:
  SentTexts() {
    connection_ = QObject::connect(QLTransmissionManager::instance(), &QLTransmissionManager::sendLogData,
                                   [this](QString text) {
                                     std::lock_guard<std::mutex> lock(mutex_);
                                     texts_.push_back(text.toStdString());
                                   });
  }
  ~SentTexts() { QObject::disconnect(connection_); }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& t : texts())
      if (t == text) ++n;
    return n;
  }

 private:
  QMetaObject::Connection connection_;
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace slam_job_test
