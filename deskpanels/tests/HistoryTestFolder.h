#pragma once
// A fresh application-data folder for one test: XDG_DATA_HOME points into a
// scratch folder below the test's TMPDIR, and the history instance is
// replaced by one loaded from there. Afterwards the instance is freed
// unsaved and the environment put back.
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QString>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "coordinates/JsonHistoryTesting.h"
#include "deskutils/ICore.h"

class HistoryTestFolder {
 public:
  HistoryTestFolder() {
    static std::atomic<int> counter{0};
    root_ = std::filesystem::temp_directory_path() /
            ("ql_history_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    KT::Widgets::detail::resetJsonHistory();
  }
  ~HistoryTestFolder() {
    KT::Widgets::detail::dropJsonHistory();
    if (previous_)
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    std::filesystem::permissions(configFolder(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  HistoryTestFolder(const HistoryTestFolder&) = delete;
  HistoryTestFolder& operator=(const HistoryTestFolder&) = delete;

  std::filesystem::path configFolder() const {
    return std::filesystem::path(KT::Core::ICore::getDefaultPath().toStdString()) / "config";
  }
  std::filesystem::path historyFile() const { return configFolder() / "CoordinateConversionHistory.json"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};
