#pragma once
// A fresh application-data folder for one test: XDG_DATA_HOME points into a
// scratch folder below the test's TMPDIR while the object lives, so
// ICore::getDefaultPath and the config.ini below it are the test's own.
#include <unistd.h>

#include <QtCore/QString>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "deskutils/ICore.h"

class AppDataFolder {
 public:
  AppDataFolder() {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("ql_appdata_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~AppDataFolder() {
    if (previous_)
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  AppDataFolder(const AppDataFolder&) = delete;
  AppDataFolder& operator=(const AppDataFolder&) = delete;

  QString configFile() const { return KT::Core::ICore::getDefaultPath() + QStringLiteral("/config/config.ini"); }

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};
