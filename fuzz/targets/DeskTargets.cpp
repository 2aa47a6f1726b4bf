// Fuzz entries of the utility library's readers of outside files: zip
// archives and gzip streams, the product settings file and the interface
// language file.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "FuzzScratch.h"
#include "common/AppDataPath.h"
#include "common/ProductSettings.h"
#include "deskutils/ICore.h"
#include "deskutils/ZipUtils.h"
#include "ql_fuzz/FuzzTargets.h"

namespace ql_fuzz {
namespace {

namespace fs = std::filesystem;

QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }

bool isInside(const QString& path, const QString& folder) {
  const QString clean = QDir::cleanPath(path);
  const QString root = QDir::cleanPath(folder);
  return clean == root || clean.startsWith(root + QLatin1Char('/'));
}

// Extraction may only write below its output folder: every listed path lies
// there, nothing there is a link that could lead elsewhere, and the scratch
// folder holds nothing but the archive and the output folders.
void checkContained(const Scratch& s, const fs::path& out, const QStringList& extracted) {
  for (const QString& path : extracted)
    if (!isInside(path, qpath(out))) std::abort();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_symlink(ec)) std::abort();
  for (const auto& entry : fs::directory_iterator(s.path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name != "in.zip" && name != "out1" && name != "out2") std::abort();
  }
}

// Sets an environment variable for the life of the object; the old value (or
// its absence) comes back on destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

int zip_gzip(const std::uint8_t* data, std::size_t size) {
  // The bytes as a zip archive to list and extract (with and without the
  // consistency check), and as a gzip stream.
  Scratch s;
  if (!s.ok() || !s.write("in.zip", data, size)) return 0;
  const QString archive = qpath(s.file("in.zip"));
  ZipUtils::files(archive);
  int round = 0;
  for (bool check : {false, true}) {
    const fs::path out = s.file(++round == 1 ? "out1" : "out2");
    std::error_code ec;
    if (!fs::create_directories(out, ec)) return 0;
    QStringList extracted;
    ZipUtils::unzip(archive, qpath(out), extracted, check);
    checkContained(s, out, extracted);
  }

  QByteArray decoded;
  ZipUtils::decodeGzip(reinterpret_cast<const char*>(data), size, decoded);
  // What the encoder makes of the bytes decodes to them again.
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QByteArray encoded, back;
  if (!ZipUtils::encodeGzip(input, encoded) || !ZipUtils::decodeGzip(encoded, back) || back != input) std::abort();
  return 0;
}

int product_settings(const std::uint8_t* data, std::size_t size) {
  // The bytes as the product settings file and as the language file of the
  // default data folder the settings name ("key=value" lines serve both).
  Scratch s;
  if (!s.ok() || !s.write("product.conf", data, size)) return 0;
  const fs::path dataHome = s.file("data");
  std::error_code ec;
  if (!fs::create_directories(dataHome, ec)) return 0;
  {
    ScopedEnv settingsFile("QLX_SETTINGS_FILE", s.utf8("product.conf"));
    ScopedEnv xdgData("XDG_DATA_HOME", dataHome.string());
    ql::common::reloadProductSettingsFile();
    for (const ql::common::ProductSetting& setting :
         {ql::common::settings::kScrambleKey, ql::common::settings::kLasGeneratingSoftware,
          ql::common::settings::kSystemCodePage, ql::common::settings::kProductFolder,
          ql::common::settings::kQlxslamHeaderTable, ql::common::settings::kZephrinFileIdentifier,
          ql::common::settings::kSlamStatusSectionName})
      ql::common::parseByteList(ql::common::productSetting(setting));
    ql::common::scrambleKeyBytes();
    ql::common::qlxslamHeaderTable();

    // The data folder, which the utility library creates, stays inside the
    // application-data location.
    const QString folder = ql::common::productDataFolder();
    if (!isInside(folder, qpath(dataHome))) std::abort();
    const QString config = KT::Core::ICore::getDefaultPath() + QStringLiteral("/config");
    if (QDir().mkpath(config) && s.write(fs::path(config.toStdString()).lexically_relative(s.path()).string(), data, size))
      KT::Core::ICore::getOverrideLanguage();
  }
  ql::common::reloadProductSettingsFile();
  return 0;
}

}  // namespace ql_fuzz
