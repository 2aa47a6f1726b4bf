// The task files a SLAM run reads and the rewrite of its parameter profile.
#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>

#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/CrLf.h"
#include "common/FileReplace.h"
#include "common/Utf8Path.h"
#include "deskpanels/RosMemorySharing.h"
#include "platform_win/CodePage.h"

Q_LOGGING_CATEGORY(lcSlamTask, "deskpanels.slamtask")

namespace KT::Widgets {

namespace {

namespace win = ql::platform::win;

// The map's value of a key; a missing key reads as an empty text.
QString valueOf(const QMap<QString, QString>& values, const char* key) { return values.value(QString::fromUtf8(key)); }

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

std::string trimmed(std::string text) {
  RosMemorySharing::removeTrailingNewline(text);
  return text;
}

std::string nativePath(const QString& text) { return utf8(QDir::toNativeSeparators(text)); }

// A native path with one separator appended, even after one already there.
std::string folder(const QString& text) { return utf8(QDir::toNativeSeparators(text) + QDir::separator()); }

// Base-10 integer, non-zero is true; anything that is not an integer is false.
bool integerFlag(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  return ok && value != 0;
}

// False for an empty text, "0" and "false" in any case; true otherwise.
bool textFlag(const QString& text) {
  return !(text.isEmpty() || text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

float singleOrZero(const QString& text) {
  bool ok = false;
  const float value = text.toFloat(&ok);
  return ok ? value : 0.0f;
}

// The single-precision value with exactly two decimals, fixed.
QString twoDecimalText(const QString& text) { return QString::number(static_cast<double>(singleOrZero(text)), 'f', 2); }

int integerOrZero(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  return ok ? value : 0;
}

// UTF-8 into the system 8-bit code page (CP_ACP).
std::string toSystemCodePage(const std::string& text) {
  const std::u16string wide = QString::fromUtf8(text.data(), static_cast<int>(text.size())).toStdU16String();
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int needed = win::WideCharToMultiByte(win::CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return text;
  std::string out(static_cast<std::size_t>(needed), '\0');
  win::WideCharToMultiByte(win::CP_ACP, 0, wide.data(), size, out.data(), needed, nullptr, nullptr);
  return out;
}

std::filesystem::path pathOf(const QString& text) { return ql::common::pathFromUtf8(utf8(text)); }

// Writes the bytes (with CR LF line ends, as a Windows text-mode stream writes
// them) through a temporary file beside the target, renamed over
// it once complete, so that a failed write leaves the old file as it was.
bool writeWhole(const std::filesystem::path& target, const std::string& bytes) {
  if (target.empty()) return false;
  return ql::common::replaceFileContents(target, bytes, ".tmp");
}

// The three numbers of "x,y,z": parts that do not parse are dropped; an empty
// result unless exactly three remain.
std::vector<double> antennaNumbers(const QString& text) {
  std::vector<double> numbers;
  for (const QString& part : text.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
    bool ok = false;
    const double value = part.trimmed().toDouble(&ok);
    if (ok) numbers.push_back(value);
  }
  if (numbers.size() != 3) numbers.clear();
  return numbers;
}

// The profile's section when it is at the top level, else an invalid node.
bool hasSection(const YAML::Node& root, const char* name) {
  const YAML::Node& read_only = root;
  return read_only.IsMap() && read_only[name].IsDefined();
}

// Applies the host's choices to the profile tree, in the order of the rows.
void rewriteProfile(YAML::Node& root, const QMap<QString, QString>& values) {
  const auto has = [&values](const char* key) { return values.contains(QString::fromUtf8(key)); };
  if (hasSection(root, "mapping")) {
    YAML::Node mapping = root["mapping"];
    mapping["m2_map_save_min_dis"] = twoDecimalText(valueOf(values, "reconstruction_scope_min")).toFloat();
    mapping["m2_map_save_max_dis"] = twoDecimalText(valueOf(values, "reconstruction_scope_max")).toFloat();
  }
  if (hasSection(root, "loop_closure") && has("loopClosure")) {
    YAML::Node loop = root["loop_closure"];
    loop["loop_closure_at_head_and_tail"] = textFlag(valueOf(values, "loopClosure"));
  }
  if (hasSection(root, "Control_points") && has("ControlEnableFlag")) {
    YAML::Node control = root["Control_points"];
    control["ControlEnableFlag"] = textFlag(valueOf(values, "ControlEnableFlag"));
    control["ControlFilePath"] = trimmed(utf8(valueOf(values, "ControlFilePath")));
  }
  if (hasSection(root, "gnss") && has("gpsEnableFlag")) {
    YAML::Node gnss = root["gnss"];
    gnss["gpsEnableFlag"] = textFlag(valueOf(values, "gpsEnableFlag"));
    const std::vector<double> antenna = antennaNumbers(valueOf(values, "gpsAntennaPos"));
    if (!antenna.empty()) {
      YAML::Node sequence(YAML::NodeType::Sequence);
      for (const double v : antenna) sequence.push_back(v);
      gnss["gpsAntennaPos"] = sequence;
    }
  }
  if (hasSection(root, "dyn_obj") && has("DynamicObjectRemoval")) {
    YAML::Node dyn = root["dyn_obj"];
    dyn["dyn_enble"] = textFlag(valueOf(values, "DynamicObjectRemoval"));
  }
}

}  // namespace

bool RosMemorySharing::createMainYamlFiles(QMap<QString, QString> values) {
  const bool control = integerFlag(valueOf(values, "ControlEnableFlag"));
  YAML::Emitter task;
  task << YAML::BeginMap;
  task << YAML::Key << "product_type" << YAML::Value << productType();
  task << YAML::Key << "project_name" << YAML::Value << trimmed(utf8(valueOf(values, "NAME")));
  task << YAML::Key << "project_savePath" << YAML::Value << trimmed(folder(valueOf(values, "SAVE")));
  task << YAML::Key << "project_tempPath" << YAML::Value << trimmed(folder(valueOf(values, "TEMPPATH")));
  task << YAML::Key << "correctionfilepath" << YAML::Value << trimmed(nativePath(valueOf(values, "correction.csv")));
  task << YAML::Key << "QLXOrvikK7ProfilePath" << YAML::Value
       << trimmed(nativePath(valueOf(values, "MappingParmYamleFilePath")));
  task << YAML::Key << "QLXOrvikK7QlSlamPath" << YAML::Value
       << trimmed(nativePath(valueOf(values, "QLXOrvikK7QlSlamPath")));
  task << YAML::Key << "ControlEnableFlag" << YAML::Value << control;
  if (control) task << YAML::Key << "ControlFilePath" << YAML::Value << trimmed(utf8(valueOf(values, "ControlFilePath")));
  task << YAML::Key << "gpsEnableFlag" << YAML::Value << integerFlag(valueOf(values, "gpsEnableFlag"));
  task << YAML::Key << "reconstruction_scope_min" << YAML::Value
       << utf8(twoDecimalText(valueOf(values, "reconstruction_scope_min")));
  task << YAML::Key << "reconstruction_scope_max" << YAML::Value
       << utf8(twoDecimalText(valueOf(values, "reconstruction_scope_max")));
  task << YAML::EndMap;
  const std::string task_text = task.c_str();

  if (!writeWhole(pathOf(valueOf(values, "mapconfig.yaml")), ql::common::lfToCrLf(task_text))) return false;
  qCDebug(lcSlamTask).noquote() << "mappingConfigFile:" << QString::fromStdString(task_text);

  const QString profile_value = valueOf(values, "MappingParmYamleFilePath");
  const std::filesystem::path profile = pathOf(profile_value);
  std::string profile_text;
  {
    std::ifstream in(profile, std::ios::binary);
    if (profile_value.isEmpty() || !in) {
      std::fputs("Failed to open file!\n", stderr);
      return false;
    }
    profile_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string rewritten;
  try {
    YAML::Node root = YAML::Load(profile_text);
    rewriteProfile(root, values);
    YAML::Emitter out;
    out << root;
    rewritten = out.c_str();
  } catch (const YAML::Exception& e) {
    // A profile the YAML library rejects (not YAML, or a section that holds
    // a scalar) is left as it was.
    std::fprintf(stderr, "Failed to rewrite the profile %s: %s\n", profile.u8string().c_str(), e.what());
    return false;
  }
  if (!writeWhole(profile, ql::common::lfToCrLf(rewritten))) {
    std::fputs("Failed to create output file!\n", stderr);
    return false;
  }
  return true;
}

namespace {

// Writes a task file of the K7 or legacy run in the system code page.
void writeSystemCodePageTask(const QString& target, const std::string& text, const char* what) {
  if (!writeWhole(pathOf(target), ql::common::lfToCrLf(toSystemCodePage(text)))) {
    qCDebug(lcSlamTask).noquote() << "Failed to open the file for writing: " + target;
    return;
  }
  qCDebug(lcSlamTask).noquote() << what << QString::fromStdString(text);
}

}  // namespace

void RosMemorySharing::createK7YamlFiles(QMap<QString, QString> values, std::istream& /*unused*/) {
  YAML::Emitter task;
  task << YAML::BeginMap;
  task << YAML::Key << "project_name" << YAML::Value << utf8(valueOf(values, "ProjectName"));
  task << YAML::Key << "project_savePath" << YAML::Value << utf8(valueOf(values, "ProjectSavePath"));
  task << YAML::Key << "project_tempPath" << YAML::Value << utf8(valueOf(values, "ProjectTempPath"));
  task << YAML::Key << "QLXOrvikK7ProfilePath" << YAML::Value << utf8(valueOf(values, "QLXOrvikK7ProfilePath"));
  task << YAML::Key << "QLXOrvikK7QlSlamPath" << YAML::Value << utf8(valueOf(values, "QLXOrvikK7QlSlamPath"));
  // The run reads a task without product_type as an M2 job; a K7 task says
  // which model it is.
  task << YAML::Key << "product_type" << YAML::Value << 0;
  task << YAML::EndMap;
  writeSystemCodePageTask(valueOf(values, "mapProfilePath"), task.c_str(), "mapping:");
}

void RosMemorySharing::createYamlFiles(QMap<QString, QString> values, std::istream& /*unused*/) {
  const bool control = integerFlag(valueOf(values, "ControlEnableFlag"));
  YAML::Emitter task;
  task << YAML::BeginMap;
  task << YAML::Key << "project_name" << YAML::Value << trimmed(utf8(valueOf(values, "NAME")));
  task << YAML::Key << "project_savePath" << YAML::Value << trimmed(folder(valueOf(values, "SAVE")));
  task << YAML::Key << "slam_mode" << YAML::Value << 2;
  task << YAML::Key << "ignore_startTime" << YAML::Value << 0;
  task << YAML::Key << "ignore_endTime" << YAML::Value << 0;
  task << YAML::Key << "reconstruction_scope_min" << YAML::Value << singleOrZero(valueOf(values, "MappingScopeMin"));
  task << YAML::Key << "reconstruction_scope_max" << YAML::Value << singleOrZero(valueOf(values, "MappingScopeMax"));
  task << YAML::Key << "qlslam_filename" << YAML::Value << "qlSlamTempFile";
  task << YAML::Key << "total_pcdNum" << YAML::Value << integerOrZero(valueOf(values, "SIZE"));
  task << YAML::Key << "project_tempPath" << YAML::Value << trimmed(folder(valueOf(values, "TEMPPATH")));
  task << YAML::Key << "qlslamfilepath" << YAML::Value << trimmed(nativePath(valueOf(values, "qlslamYAML")));
  task << YAML::Key << "correctionfilepath" << YAML::Value << trimmed(nativePath(valueOf(values, "Correction")));
  task << YAML::Key << "gpsEnableFlag" << YAML::Value << integerFlag(valueOf(values, "gpsEnableFlag"));
  task << YAML::Key << "ControlEnableFlag" << YAML::Value << control;
  if (control) task << YAML::Key << "ControlFilePath" << YAML::Value << trimmed(utf8(valueOf(values, "ControlFilePath")));
  task << YAML::EndMap;
  writeSystemCodePageTask(valueOf(values, "YAMLPATH"), task.c_str(), "mappingConfigFile:");
}

void RosMemorySharing::slamGetyamlData(std::string folder_path) {
  // The folder is expected to end in a separator; none is inserted.
  const YAML::Node root = YAML::LoadFile(folder_path + "mapconfig.yaml");
  const std::wstring name = UtfToGbk(root["project_name"].as<std::string>());
  const std::wstring save = UtfToGbk(root["project_savePath"].as<std::string>());
  const std::wstring temp = UtfToGbk(root["project_tempPath"].as<std::string>());
  const int mode = root["slam_mode"].as<int>();
  const float start = root["ignore_startTime"].as<float>();
  const float end = root["ignore_endTime"].as<float>();
  const int count = root["total_pcdNum"].as<int>();
  static_cast<void>(name), static_cast<void>(save), static_cast<void>(temp);
  static_cast<void>(mode), static_cast<void>(start), static_cast<void>(end), static_cast<void>(count);
}

}  // namespace KT::Widgets
