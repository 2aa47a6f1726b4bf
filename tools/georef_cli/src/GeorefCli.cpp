/*
 * Registers a point cloud and its container into a named target coordinate system from the command
 * line, by driving a Qt dialog that is never shown here. Arguments become an Options value, the
 * input pair is located and checked, and the LAS points are loaded into a cloud with the container
 * attached. The dialog's conversion then works on a clone of that cloud, and the clone supplies
 * both output files. While the log capture runs, its lines feed the progress messages and the
 * phase timings. The outputs are written under temporary names and renamed once both are complete.
 */
#include "georef_cli/GeorefCli.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QLineEdit>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <exception>
#include <fstream>
#include <iostream>
#include <locale>
#include <memory>
#include <sstream>
#include <system_error>

#include <sys/resource.h>

#include "ProjectModel.h"
#include "common/Utf8Path.h"
#include "deskpanels/JsonHistoryManager.h"
#include "deskpanels/MappingAdvanecdSettingDialog.h"
#include "deskpanels/RtkCoordinateConversion.h"
#include "driver_support/ConsoleCapture.h"
#include "driver_support/QtMessageLog.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "las/LasReader.h"
#include "las/LasWriter.h"
#include "platform_win/Internet.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/Truth.h"
#include "vkPointCloud.h"

namespace fs = std::filesystem;

namespace ql::georef_cli {

namespace {

// Returns false so that a caller can store the message and leave with one return statement.
bool fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// Accepts exactly three numbers with commas between them, such as "0.08,-0.05,0.3". On failure the
// vector may be partly filled, so a caller must use it only when the result is true.
bool parseLever(const std::string& text, Eigen::Vector3d& lever) {
  std::istringstream in(text);
  // The classic locale keeps the dot as decimal sign; under a locale with decimal commas the
  // separators would be ambiguous.
  in.imbue(std::locale::classic());
  char c1 = 0, c2 = 0;
  if (!(in >> lever.x() >> c1 >> lever.y() >> c2 >> lever.z()) || c1 != ',' || c2 != ',') return false;
  in >> std::ws;
  // After trailing blanks the text must be used up, so a fourth value as in "0.1,0.2,0.3,4" is
  // refused.
  return in.eof();
}

std::wstring wide(const fs::path& path) { return Qldata_codec::string_to_wstring(path.u8string()); }
std::string u8(const fs::path& path) { return path.u8string(); }

// The data set of a results folder: "<name>.qldata" with "<name>.las" beside
// it, in the folder or a direct subfolder; a registration output is no input.
bool findSet(const fs::path& folder, fs::path& container, fs::path& las, std::string& error) {
  // The error code overloads keep an unreadable folder from throwing; it simply yields no entries
  // and ends as "no data set".
  std::error_code ec;
  std::vector<fs::path> folders{folder};
  // Only one level of subfolders is gathered, so a set two levels down is not found.
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
    if (e.is_directory(ec)) folders.push_back(e.path());
  std::vector<std::pair<fs::path, fs::path>> found;
  for (const fs::path& f : folders)
    for (const fs::directory_entry& e : fs::directory_iterator(f, ec)) {
      const fs::path p = e.path();
      if (p.extension() != ".qldata") continue;
      const std::string stem = p.stem().u8string();
      // 13 is the length of ".registration". The stem "rooms1.registration" has 19 characters and
      // its last 13 match, so it is skipped; without this a second run in the same folder would
      // find two sets.
      if (stem.size() > 13 && stem.compare(stem.size() - 13, 13, ".registration") == 0) continue;
      fs::path l = p;
      l.replace_extension(".las");
      if (fs::is_regular_file(l, ec)) found.push_back({p, l});
    }
  if (found.empty()) return fail(error, "no data set (<name>.qldata with <name>.las) in " + u8(folder));
  // The order of a directory iteration is unspecified, so picking the first of several sets could
  // differ between runs.
  if (found.size() > 1) return fail(error, "several data sets in " + u8(folder) + "; choose one with --set");
  container = found[0].first;
  las = found[0].second;
  return true;
}

// Stored = global + shift: a shift only when the coordinates are large.
Eigen::Vector3d shiftFor(double x, double y, double z) {
  // One large axis is enough to shift all three. For (447234.5, 4419876, 50) the shift is
  // (-447000, -4420000, 0), which stores the point as (234.5, -124, 50).
  if (std::fabs(x) < 10000 && std::fabs(y) < 10000 && std::fabs(z) < 10000) return Eigen::Vector3d::Zero();
  return Eigen::Vector3d(-std::round(x / 1000) * 1000, -std::round(y / 1000) * 1000, -std::round(z / 1000) * 1000);
}

// Progress lines for the task's log lines that start a phase.
const char* progressOf(const std::string& line) {
  static const std::pair<const char*, const char*> phases[] = {
      {"> RTK data begin", "RTK positions converted; checking the registration's parts"},
      {"> save_cloud_and_trajectory_convert_in_ram begin", "aligning and transforming the cloud"},
      {"> save_cloud_and_trajectory_convert_in_ram end", "rewriting the container"},
      {"> RTK data end", "registration done"},
  };
  // Returns the text of the first marker contained in the line, or null when the line starts no
  // phase and nothing should be printed.
  for (const auto& [marker, text] : phases)
    if (line.find(marker) != std::string::npos) return text;
  return nullptr;
}

// When the task's phases begin, taken from its log lines as they arrive.
class PhaseClock {
 public:
  using Clock = std::chrono::steady_clock;
  // Drops the marks of an earlier call before setting "call", so print() does not mix two calls.
  void startCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    marks_.clear();
    marks_["call"] = Clock::now();
    running_ = true;
  }
  void stopCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    marks_["return"] = Clock::now();
    running_ = false;
  }
  // Lines outside startCall() and stopCall() are ignored. A marker counts only the first time it
  // appears, so a repeated log line does not move the start of its phase.
  void line(const std::string& text) {
    static const std::pair<const char*, const char*> markers[] = {
        {"Available drivers:", "conversion"},
        {"> RTK data begin", "alignment"},
        {"> save_cloud_and_trajectory_convert_in_ram begin", "transform"},
        {"> save_cloud_and_trajectory_convert_in_ram end", "container"},
        {"> RTK data end", "end"},
    };
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    for (const auto& [marker, name] : markers)
      if (text.find(marker) != std::string::npos && !marks_.count(name)) marks_[name] = Clock::now();
  }
  // Seconds between a mark and the next one present in `order`.
  void print(std::ostream& out) const {
    // The two tables run in parallel by index. "end" and "return" have empty names because they
    // only close a phase and never open one.
    static const char* order[] = {"call", "conversion", "alignment", "transform", "container", "end", "return"};
    static const char* names[] = {"decode", "conversion", "alignment", "transform", "container_rewrite", "", ""};
    std::lock_guard<std::mutex> lock(mutex_);
    // A phase lasts until the next mark that was actually seen. If "conversion" never appeared,
    // the "decode" figure runs from "call" to "alignment" and no conversion line is printed; a
    // phase whose own mark is absent is left out.
    for (int i = 0; i < 5; ++i) {
      const auto from = marks_.find(order[i]);
      if (from == marks_.end()) continue;
      for (int j = i + 1; j < 7; ++j) {
        const auto to = marks_.find(order[j]);
        if (to == marks_.end()) continue;
        out << "seconds_" << names[i] << ": " << std::chrono::duration<double>(to->second - from->second).count()
            << "\n";
        break;
      }
    }
  }

 private:
  // Mutable because print() is const and still has to lock. The lock lets lines arrive on a
  // different thread from the one that starts, stops or prints the clock.
  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point> marks_;
  bool running_ = false;
};

double secondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Appends to the whole name, giving "rooms1.registration.las.part". The file stays in the final
// folder, so the later rename does not cross file systems.
fs::path pending(const fs::path& final) { return fs::path(final).concat(".part"); }

}  // namespace

// Reads the words from left to right and checks combinations only at the end, so the order of
// options does not matter. On false the options may already be partly filled.
bool parseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next word as it stands and moves the loop index past it. A leading dash is
    // allowed, which lets "--lever -0.02,-0.05,0.3" through.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return fail(error, a + " needs a value");
      into = args[++i];
      return true;
    };
    if (a == "--set") {
      // Both words must exist and neither may look like an option. In "--set a.qldata --target T"
      // the second word would be "--target", so the line is refused instead of taking it for the
      // LAS file.
      if (i + 2 >= args.size() || args[i + 1].rfind("--", 0) == 0 || args[i + 2].rfind("--", 0) == 0)
        return fail(error, "--set needs a container and a LAS file");
      o.set = std::make_pair(args[i + 1], args[i + 2]);
      i += 2;
    } else if (a == "--target") {
      if (!value(o.target)) return false;
    } else if (a == "--offline") {
      o.offline = true;
    } else if (a == "--service") {
      if (!value(o.service)) return false;
    } else if (a == "--param") {
      if (!value(o.param)) return false;
    } else if (a == "--coordinate-file") {
      if (!value(o.coordinate_file)) return false;
    } else if (a == "--lever") {
      std::string text;
      if (!value(text)) return false;
      Eigen::Vector3d lever;
      if (!parseLever(text, lever)) return fail(error, "--lever needs x,y,z in metres");
      // The comparison is negated so that a NaN, for which every ordering test is false, is
      // refused too.
      for (int k = 0; k < 3; ++k)
        if (!(std::fabs(lever[k]) <= 1.0)) return fail(error, "--lever values must lie within -1 and 1 m");
      o.lever = lever;
    } else if (a == "--out") {
      if (!value(o.out)) return false;
    } else if (a == "--truth") {
      if (!value(o.truth)) return false;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (!a.empty() && a[0] == '-') {
      return fail(error, "unknown option " + a);
    } else if (o.folder.empty()) {
      o.folder = a;
    } else {
      return fail(error, "one results folder only");
    }
  }
  // Equality holds in the two wrong cases: neither a folder nor --set was given (true == true), or
  // both were (false == false). Exactly one input source passes.
  if (o.folder.empty() == !o.set) return fail(error, "a results folder or --set <container> <las> is needed");
  if (o.target.empty()) return fail(error, "--target <name> is needed");
  if (o.offline && !o.service.empty()) return fail(error, "--offline and --service exclude each other");
  if (!o.param.empty() && o.service.empty()) return fail(error, "--param goes with --service");
  return true;
}

std::string usage() {
  return "usage: qlx_georef <results folder> | --set <container> <las> --target <name>\n"
         "                  [--offline | --service <base url> [--param <json file>]] [--coordinate-file <file>]\n"
         "                  [--lever x,y,z] [--out <folder>] [--truth <pose text>] [--verbose]\n"
         "  registers the data set into the target coordinate system and writes\n"
         "  <name>.registration.las and <name>.registration.qldata to the output folder\n"
         "  --offline          convert the RTK positions locally (PROJ and the EPSG database)\n"
         "  --service <url>    convert them through the coordinate service at that base address\n"
         "  --param <file>     the target's parameter object (JSON) for the service\n"
         "  --coordinate-file  an RTK file, or <name>.target.qlxrkt with converted positions\n"
         "  --lever x,y,z      the RTK antenna lever arm in metres (each within 1 m)\n"
         "  --truth <file>     a pose text (e.g. truth_geo) to measure the registered trajectory against\n"
         "  --verbose          the task's log lines on standard error too\n"
         "exit codes: 0 registered, 3 conversion failed, 4 unusable data or refused input, 5 registered before,\n"
         "            6 no RTK lever arm, 7 other, 64 bad command line\n";
}

// Maps the dialog's return value to the process exit code. Results not listed, such as 0 or 2, end
// as kOtherExit.
int exitCodeOf(int result) {
  switch (result) {
    case 1: return kSuccessExit;
    case -1: return kConversionExit;
    case -2: return kFailedExit;
    case -3: return kRegisteredExit;
    case -4: return kNoLeverExit;
    default: return kOtherExit;
  }
}

// An empty string means there is nothing to print: finish() then writes no line to standard error,
// which covers success as well as unlisted results.
std::string resultMessage(int result) {
  switch (result) {
    case -1: return "The network connection has timed out, please check the network and try again.";
    case -2: return "Registration failed. Ensure that the data selected is correct.";
    case -3: return "The point cloud data has been registered already.";
    case -4: return "The RTK parameter is empty, please set the parameter.";
    default: return std::string();
  }
}

// Without --out the results go beside the input. For --set that is the folder of the container,
// even when the LAS file lies elsewhere.
fs::path outputFolder(const Options& options) {
  if (!options.out.empty()) return fs::absolute(fs::u8path(options.out));
  if (options.set) return fs::absolute(fs::u8path(options.set->first)).parent_path();
  return fs::absolute(fs::u8path(options.folder));
}

// Runs one registration and returns the exit code. Up to the start of the log capture it leaves
// through refuse(); from then on it must leave through finish(), which shuts the capture down in
// the right order.
int georeference(const Options& options, std::ostream& out) {
  std::error_code ec;
  auto refuse = [&out](const std::string& why) {
    std::cerr << "qlx_georef: " << why << "\n"
              << std::flush;
    out << "code: " << kFailedExit << " (refused)\n"
        << std::flush;
    return kFailedExit;
  };

  fs::path container, las;
  if (options.set) {
    container = fs::absolute(fs::u8path(options.set->first));
    las = fs::absolute(fs::u8path(options.set->second));
  } else {
    std::string why;
    if (!findSet(fs::absolute(fs::u8path(options.folder)), container, las, why)) return refuse(why);
  }
  if (!fs::is_regular_file(container, ec)) return refuse("no container " + u8(container));
  if (!fs::is_regular_file(las, ec)) return refuse("no LAS file " + u8(las));
  if (las.extension() == ".laz" || las.extension() == ".LAZ")
    return refuse(u8(las) + ": compressed (LAZ) input is not read");
  // The output names and the cloud's name come from the LAS stem, not from the container's, which
  // matters when --set pairs files with different names.
  std::string name = las.stem().u8string();

  // Kept beyond the check because its scales and offsets decode the points on loading, and its
  // scales are used again for the output.
  ql::las::LasHeader header;
  {
    std::ifstream in(las, std::ios::binary);
    ql::las::LasReader reader;
    if (!in || !reader.open(in)) return refuse(u8(las) + ": " + reader.error());
    // The extension test above is only a quick one; this catches compressed data stored under
    // another extension.
    if (reader.isCompressed()) return refuse(u8(las) + ": compressed (LAZ) input is not read");
    header = reader.header();
  }

  const fs::path outFolder = outputFolder(options);
  // Creating the subfolder creates the output folder along with it, so one error check covers
  // both.
  fs::create_directories(outFolder / "appdata", ec);
  if (ec) return refuse("cannot create " + u8(outFolder) + ": " + ec.message());
  const fs::path finalLas = outFolder / fs::u8path(name + ".registration.las");
  const fs::path finalQldata = outFolder / fs::u8path(name + ".registration.qldata");

  ql::driver::ConsoleCapture console;
  std::ostream& progress = console.out();
  const fs::path log = outFolder / "qlx_georef.log";
  progress << "data set: " << u8(container) << "\nlog: " << u8(log) << "\n"
           << std::flush;
  std::string error;
  PhaseClock phases;
  // Each captured line goes to the clock first and then to the progress filter, so the time of a
  // mark does not include writing the progress message.
  if (!console.start(
          log, options.verbose,
          [&progress, &phases](const std::string& line) {
            phases.line(line);
            if (const char* text = progressOf(line)) progress << "progress: " << text << "\n"
                                                              << std::flush;
          },
          error))
    return refuse(error);
  // Held by pointer so that it can be released before the console capture it refers to is stopped.
  auto qtLines = std::make_unique<ql::driver::QtMessageLog>(console);
  // Common way out once the capture runs. On success the message log and the capture have already
  // been shut down further below, so both steps must bear being repeated; the reset of an empty
  // pointer does nothing.
  auto finish = [&](int code, const std::string& message) {
    qtLines.reset();
    console.stop();
    struct rusage usage {};
    // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB.
    if (getrusage(RUSAGE_SELF, &usage) == 0) progress << "peak_rss_mib: " << usage.ru_maxrss / 1024.0 << "\n";
    if (!message.empty()) std::cerr << "qlx_georef: " << message << "\n"
                                    << std::flush;
    progress << "code: " << code << "\n"
             << std::flush;
    return code;
  };

  // The project stamp is the run time: the registration's decode folder.
  KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(
      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")));

  // The map as a cloud, its container attached. A loader reads the
  // container the registration points the copy at, each into a fresh folder.
  QTemporaryDir scratch(QString::fromStdString(u8(outFolder / "georef-work-XXXXXX")));
  if (!scratch.isValid()) return finish(kFailedExit, "cannot create a work folder in " + u8(outFolder));
  int loads = 0;
  // The counter gives each load its own folder, "container0" for the input and "container1"
  // onwards for loads requested during the registration, so unpacked files of one container never
  // overwrite those of another. The folders lie in the temporary directory and vanish with it.
  auto readContainer = [&](const fs::path& file) {
    const fs::path folder = fs::u8path(scratch.path().toStdString()) / ("container" + std::to_string(loads++));
    fs::create_directories(folder);
    auto pack = std::make_shared<Qldata_pack>();
    pack->reload_data_from_qldata_file(wide(file), wide(folder));
    return pack;
  };
  auto source = std::make_unique<vkPointCloud>(QString::fromStdString(name));
  const auto loadStart = std::chrono::steady_clock::now();
  {
    std::ifstream in(las, std::ios::binary);
    ql::las::LasReader reader;
    reader.open(in);
    ql::las::LasPoint p;
    bool first = true;
    Eigen::Vector3d shift = Eigen::Vector3d::Zero();
    while (reader.readPoint(p)) {
      const double x = p.X * header.x_scale_factor + header.x_offset;
      const double y = p.Y * header.y_scale_factor + header.y_offset;
      const double z = p.Z * header.z_scale_factor + header.z_offset;
      // The shift is fixed by the first point and must be set before any point is added, since all
      // stored coordinates are relative to it.
      if (first) {
        shift = shiftFor(x, y, z);
        source->setGlobalShift(shift.x(), shift.y(), shift.z());
        first = false;
      }
      // The shift is added in double before narrowing to float. Near 4419876 a float has steps of
      // 0.5 m; shifted by -4420000 the same coordinate is about -124, where the steps are below
      // 0.01 mm.
      source->addPoint(CCVector3(static_cast<float>(x + shift.x()), static_cast<float>(y + shift.y()),
                                 static_cast<float>(z + shift.z())));
    }
    // The loop ends both at the last point and at a read error; only the error text tells the two
    // apart.
    if (!reader.error().empty()) return finish(kFailedExit, u8(las) + ": " + reader.error());
  }
  progress << "points: " << source->size() << "\nseconds_load: " << secondsSince(loadStart) << "\n"
           << std::flush;
  auto pack = readContainer(container);
  if (!pack->isDataValid()) return finish(kFailedExit, "the container does not read: " + u8(container));
  source->setQldata(pack);
  vkPointCloud::SetConfigPathLoader(
      [&](vkPointCloud* cloud, const QString& path) { cloud->setQldata(readContainer(fs::u8path(path.toStdString()))); });
  KT::Model::ProjectModel::instance()->setSelectedEntitys({source.get()});

  // The target's parameter object for the service.
  if (!options.param.empty()) {
    QFile file(QString::fromStdString(options.param));
    if (!file.open(QIODevice::ReadOnly)) return finish(kFailedExit, "cannot read " + options.param);
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) return finish(kFailedExit, options.param + " holds no JSON object");
    // Filed under the target name, the same name that is selected in the dialog's combo box below.
    KT::Widgets::JsonHistoryManager::instance().addParameter(QString::fromStdString(options.target), doc.object());
  }
  // parseArguments() lets at most one of --offline and --service through. With neither, the
  // existing source of the network state stays in place.
  if (options.offline) ql::platform::win::setInternetStateSource([] { return false; });
  if (!options.service.empty()) {
    ql::platform::win::setInternetStateSource([] { return true; });
    qputenv("QLX_WEB_SERVICE_BASE_URL", QByteArray::fromStdString(options.service));
  }

  int code = 0;
  std::unique_ptr<vkPointCloud> copy;
  {
    // The dialog is used as an object only: its input widgets are looked up by object name and
    // filled as a user would do it. Renaming one of them in the form would make the lookup return
    // null here.
    KT::Widgets::RtkCoordinateConversion dialog;
    QWidget* content = dialog.getContentHolder();
    auto* box = content->findChild<QComboBox*>(QStringLiteral("comboBox"), Qt::FindDirectChildrenOnly);
    auto* tick = content->findChild<QCheckBox*>(QStringLiteral("ppkFileEnable"), Qt::FindDirectChildrenOnly);
    auto* path = content->findChild<QLineEdit*>(QStringLiteral("lineEdit"), Qt::FindDirectChildrenOnly);
    const QString target = QString::fromStdString(options.target);
    // A target missing from the list, such as a custom system described by --param, is inserted at
    // the top so that it can be selected like the others.
    int at = box->findText(target, Qt::MatchExactly);
    if (at < 0) {
      box->insertItem(0, target);
      at = 0;
    }
    box->setCurrentIndex(at);
    tick->setChecked(!options.coordinate_file.empty());
    if (!options.coordinate_file.empty())
      path->setText(QString::fromStdString(u8(fs::absolute(fs::u8path(options.coordinate_file)))));
    if (options.lever) {
      // Created with the dialog as parent, so nothing here deletes it; it must be in place before
      // the conversion starts.
      auto* settings = new KT::Widgets::MappingAdvanecdSettingDialog(&dialog);
      // The option is in metres and the spin boxes take millimetres: 0.08 becomes 80, and the
      // permitted 1 m becomes 1000.
      settings->form().m_pXDoubleSpinBox->setValue(options.lever->x() * 1000);
      settings->form().m_pYDoubleSpinBox->setValue(options.lever->y() * 1000);
      settings->form().m_pZDoubleSpinBox->setValue(options.lever->z() * 1000);
      dialog.setSettingDialogPtr(settings);
    }
    // The registration gets a clone to work on, and the outputs are taken from that clone, while
    // the source keeps its role as input.
    copy.reset(source->cloneThis(nullptr, false));
    try {
      phases.startCall();
      code = dialog.startCoordinateTr(source.get(), copy.get());
      phases.stopCall();
    } catch (const std::exception& e) {
      // The loader captures locals of this function by reference, so it is cleared after the call,
      // here and on the normal path, before those locals go away.
      vkPointCloud::SetConfigPathLoader({});
      return finish(kFailedExit, resultMessage(-2) + " (" + e.what() + ")");
    }
  }
  vkPointCloud::SetConfigPathLoader({});
  progress << "result: " << code << "\n";
  // Only 1 continues to the outputs. Any other result ends here, before a file has been opened
  // under a temporary or final name.
  if (code != 1) return finish(exitCodeOf(code), resultMessage(code));
  // The log lines of the call are all in by now.
  qtLines.reset();
  // Stopped before printing so that no late line can add a mark while the timings are worked out.
  console.stop();
  phases.print(progress);
  const auto lasStart = std::chrono::steady_clock::now();

  // The outputs, under temporary names until both are complete.
  const fs::path partLas = pending(finalLas), partQldata = pending(finalQldata);
  // Uses its own error code, so the cleanup leaves ec and the reason it holds untouched. Removing
  // a part that was never written is not an error.
  auto dropParts = [&] {
    std::error_code e;
    fs::remove(partLas, e);
    fs::remove(partQldata, e);
  };
  {
    // Stored coordinates are global plus shift, so subtracting the clone's shift below gives
    // global coordinates in the target system.
    const CCVector3d shift = copy->getGlobalShift();
    ql::las::LasHeader outHeader;
    outHeader.version_major = 1;
    outHeader.version_minor = 2;
    // Point format 3 has a 34-byte record, so these two values have to change together.
    outHeader.point_data_format = 3;
    outHeader.point_data_record_length = 34;
    outHeader.x_scale_factor = header.x_scale_factor;
    outHeader.y_scale_factor = header.y_scale_factor;
    outHeader.z_scale_factor = header.z_scale_factor;
    // The offsets are the first point's global coordinates rounded down to a full thousand. LAS
    // stores 32-bit integers: at a scale of 0.001 a northing of 4419876 would need 4419876000 and
    // overflow, but with the offset 4419000 it is stored as 876000. An empty cloud has no first
    // point and leaves the offsets alone.
    if (copy->size() > 0) {
      const CCVector3* p = copy->getPoint(0);
      outHeader.x_offset = std::floor((p->x - shift.x) / 1000) * 1000;
      outHeader.y_offset = std::floor((p->y - shift.y) / 1000) * 1000;
      outHeader.z_offset = std::floor((p->z - shift.z) / 1000) * 1000;
    }
    // The input is read a second time because the cloud was given only coordinates. Each original
    // record is reused, its other attributes unchanged, and just X, Y and Z are replaced.
    std::ifstream in(las, std::ios::binary);
    ql::las::LasReader reader;
    std::ofstream file(partLas, std::ios::binary | std::ios::trunc);
    ql::las::LasWriter writer;
    if (!reader.open(in) || !file || !writer.open(file, outHeader)) {
      dropParts();
      return finish(kOtherExit, "cannot write " + u8(partLas));
    }
    ql::las::LasPoint p;
    unsigned i = 0;
    // Record i belongs to cloud point i because the points were added in file order; a step that
    // reorders or drops points would give them the attributes of others. The count is tested
    // first, so no record is read beyond the last point.
    while (i < copy->size() && reader.readPoint(p)) {
      const CCVector3* q = copy->getPoint(i++);
      // Rounds to the nearest step; a plain cast would cut towards zero and bias the coordinates
      // by up to one step.
      p.X = static_cast<std::int32_t>(std::lround((q->x - shift.x - outHeader.x_offset) / outHeader.x_scale_factor));
      p.Y = static_cast<std::int32_t>(std::lround((q->y - shift.y - outHeader.y_offset) / outHeader.y_scale_factor));
      p.Z = static_cast<std::int32_t>(std::lround((q->z - shift.z - outHeader.z_offset) / outHeader.z_scale_factor));
      writer.writePoint(p);
      writer.addToInventory(p);
    }
    // The writer is closed before the stream is checked, so errors while finishing the file count
    // as well.
    if (!writer.close() || !file.good()) {
      dropParts();
      return finish(kOtherExit, "cannot write " + u8(partLas) + ": " + writer.error());
    }
  }
  progress << "seconds_las_write: " << secondsSince(lasStart) << "\n";
  const auto writeStart = std::chrono::steady_clock::now();
  {
    const fs::path folder = fs::u8path(scratch.path().toStdString()) / "write";
    fs::create_directories(folder, ec);
    // The null test comes first because a clone without a container has nothing to encode. The
    // packing gets a work folder separate from those used for reading.
    if (!copy->getQldata() || !copy->getQldata()->encode_to_qldata(wide(partQldata), wide(folder))) {
      dropParts();
      return finish(kOtherExit, "cannot write " + u8(partQldata));
    }
  }
  progress << "seconds_container_write: " << secondsSince(writeStart) << "\n";
  fs::rename(partLas, finalLas, ec);
  // The container is renamed only if the LAS file was. When either rename fails, the parts and the
  // LAS under its final name are removed, so a lone half of the pair does not remain.
  if (!ec) fs::rename(partQldata, finalQldata, ec);
  if (ec) {
    dropParts();
    std::error_code e;
    fs::remove(finalLas, e);
    return finish(kOtherExit, "cannot rename the outputs: " + ec.message());
  }
  progress << "las: " << u8(finalLas) << "\nqldata: " << u8(finalQldata) << "\n";

  // The check is an extra after the outputs are in place: an unreadable truth file is reported as
  // a "truth:" line, and the exit code still says success.
  if (!options.truth.empty()) {
    std::string why;
    const auto truth = ql::survey::readTrajectoryText(fs::absolute(fs::u8path(options.truth)), &why);
    // Read back from the finished file instead of memory, so the figure describes what was
    // actually written.
    const auto registered = ql::survey::readContainerTrajectory(finalQldata, &why);
    const auto input = ql::survey::readContainerTrajectory(container, &why);
    if (truth && registered) {
      const ql::survey::AteResult ate = ql::survey::absoluteTrajectoryError(*truth, *registered);
      progress << "ate_unaligned_rmse_m: " << ate.unaligned.rmse << "\n";
    }
    // The input trajectory is measured in the same way, which gives the error before registration
    // to compare with.
    if (truth && input) {
      const ql::survey::AteResult ate = ql::survey::absoluteTrajectoryError(*truth, *input);
      progress << "input_ate_unaligned_rmse_m: " << ate.unaligned.rmse << "\n";
    }
    if (!truth || !registered) progress << "truth: " << why << "\n";
  }
  return finish(kSuccessExit, std::string());
}

}  // namespace ql::georef_cli
