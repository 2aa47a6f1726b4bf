// Shared pieces of the self-updater's tests: the application object, the
// loopback patch service (patch_service.py beside this file), ZIP packages
// written with libzip, and a fixture that gives each test its own
// application folder, product data folder and host program name.
#pragma once

#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "patchpilot/ExitFunction.h"
#include "patchpilot/UpdaterPaths.h"
#include "platform_win/DesktopUser.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/LoopbackService.h"
#include "ql_test/RunCommand.h"

namespace patchpilot_test {

namespace fs = std::filesystem;

inline QApplication& application() {
  static int argc = 1;
  static char name[] = "patchpilot_tests";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One archive entry: a file with its bytes, a folder (name ending in '/'),
// or, with link set, a symbolic link whose target is the bytes.
struct ZipEntry {
  std::string name;
  std::string bytes;
  bool link = false;
};

inline bool writeZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  fs::create_directories(path.parent_path());
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) return false;
  for (const ZipEntry& e : entries) {
    if (!e.name.empty() && e.name.back() == '/') {
      zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* source = zip_source_buffer(zip, e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      zip_discard(zip);
      return false;
    }
    if (e.link) zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
  }
  return zip_close(zip) == 0;
}

// The loopback patch service, started with the options, stopped with the
// object. Every request is a JSON line in logLines().
class PatchService : public ql_test::LoggedLoopbackService {
 public:
  static fs::path script() { return ql_test::checkoutScript("patchpilot/tests/patch_service.py"); }

  explicit PatchService(const std::vector<std::string>& options = {})
      : LoggedLoopbackService(script(), "patch_service", options) {}

  QString url(const std::string& path, const std::string& scheme = "http") const {
    return QString::fromStdString(baseUrl(scheme) + path);
  }
};

// Each test: its own application folder, product data folder (through
// XDG_DATA_HOME) and host program name, an exit function that records the
// status, no injected desktop user.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    appDir = root.path / "app";
    dataHome = root.path / "data";
    fs::create_directories(appDir);
    fs::create_directories(dataHome);
    savedDataHome_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    // A run under sudo would otherwise write into the invoking user's home.
    for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
      if (const char* value = std::getenv(name)) savedUsers_.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    hostName = "pphost_" + std::to_string(::getpid());
    ::setenv("QLX_HOST_PROGRAM_NAME", hostName.c_str(), 1);
    patchpilot::setApplicationFolderForTesting(QString::fromStdString(appDir.string()));
    patchpilot::setExitFunction([this](int status) { exitStatuses.push_back(status); });
  }
  void TearDown() override {
    patchpilot::setExitFunction({});
    patchpilot::setApplicationFolderForTesting(QString());
    ql::platform::win::setDesktopUserSource({});
    ::unsetenv("QLX_HOST_PROGRAM_NAME");
    ::setenv("XDG_DATA_HOME", savedDataHome_.c_str(), 1);
    for (const auto& [name, value] : savedUsers_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // The product data folder of a run without a desktop user.
  fs::path productDir() const { return dataHome / "QLXOrvikModel"; }
  fs::path downloadDir() const { return productDir() / "config" / "autoUpdatedir"; }

  test_support::TempDir root{"patchpilot"};
  fs::path appDir;
  fs::path dataHome;
  std::string hostName;
  std::vector<int> exitStatuses;

 private:
  std::string savedDataHome_;
  std::vector<std::pair<std::string, std::string>> savedUsers_;
};

}  // namespace patchpilot_test

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
