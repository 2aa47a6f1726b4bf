/*
 * Turns a command line into a legacy SLAM job folder that is ready to run. The arguments become
 * Options, resolveSource combines them with the project's task file into a JobSource, and
 * prepareJobFolder builds the folder from that and writes a changed copy of the task file. The
 * output and log paths are then derived from the resulting JobFolder. The functions share no
 * state; the steps that can fail return false and put the reason in the caller's error string.
 */
#include "oldslam_cli/OldSlamCli.h"

#include "driver_support/CommandLine.h"

#include "common/FileReplace.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <yaml-cpp/yaml.h>

namespace ql::oldslam_cli {

namespace fs = std::filesystem;

namespace {

bool fail(std::string& error, const std::string& text) {
  error = text;
  return false;
}

bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The task's folder values are used as text prefixes, so "/j/temp" has to become "/j/temp/" before
// a file name is appended.
std::string withSeparator(const fs::path& dir) {
  std::string text = dir.u8string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// A stored folder: either separator, a trailing one optional.
fs::path storedFolder(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return fs::u8path(text);
}

// Gives no value for an absent key and also for a key with an empty value, a list or a map, so
// callers treat them all as missing.
std::optional<std::string> taskText(const YAML::Node& task, const char* key) {
  const YAML::Node node = task[key];
  if (!node || !node.IsScalar()) return std::nullopt;
  return node.as<std::string>();
}

// Leaves value untouched on other text, so an unset optional still means that the option was not
// given.
bool onOff(const std::string& text, std::optional<bool>& value) {
  if (text == "on")
    value = true;
  else if (text == "off")
    value = false;
  else
    return false;
  return true;
}

}  // namespace

std::string usage() {
  return "usage: qlx_oldslam <survey folder | legacy project folder> [options]\n"
         "  --out <folder>      where the job folder <name>-<n> goes (default: <survey>/jobs)\n"
         "  --name <name>       the job's project name (default: the task file's)\n"
         "  --gnss on|off       GNSS correction (default: as the task file says)\n"
         "  --control on|off    control-point correction (default: as the task file says)\n"
         "  --queue-mode        Ctrl-C stops without saving\n"
         "  --verbose           the run's log on standard error as well\n";
}

bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value, so the loop's own step goes on to the next option. The reference a
    // was bound before and still names the option in later messages.
    const auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return fail(error, a + " needs a value");
      out = args[++i];
      return true;
    };
    if (a == "--out") {
      if (!value(options.out)) return false;
    } else if (a == "--name") {
      if (!value(options.name)) return false;
      // The name becomes part of the job folder's name and of file names, so a slash or a dot
      // folder would lead to another place.
      if (options.name.empty() || options.name.find('/') != std::string::npos || options.name == "." ||
          options.name == "..")
        return fail(error, "--name needs a plain file name");
    } else if (a == "--gnss" || a == "--control") {
      std::string v;
      if (!value(v)) return false;
      if (!onOff(v, a == "--gnss" ? options.gnss : options.control)) return fail(error, a + " takes on or off");
    } else if (a == "--queue-mode") {
      options.queue_mode = true;
    } else if (a == "--verbose") {
      options.verbose = true;
    } else if (!a.empty() && a[0] == '-') {
      // An empty argument passes this test and is taken as the input, which then still counts as
      // not given in the check after the loop.
      return fail(error, "unknown option " + a);
    } else if (options.input.empty()) {
      options.input = a;
    } else {
      return fail(error, "only one survey or project folder");
    }
  }
  if (options.input.empty()) return fail(error, "no survey or project folder given");
  return true;
}

bool resolveSource(const Options& options, JobSource& source, std::string& error) {
  const fs::path input = fs::absolute(fs::u8path(options.input));
  std::error_code ec;
  if (!fs::is_directory(input, ec)) return fail(error, "no survey or project folder at " + input.u8string());
  // The subfolder wins when both places hold a task file. Survey /data/walk gets /data/walk/jobs,
  // while project /data/old gets /data/jobs, outside the project.
  if (isFile(input / "legacy" / "mapconfig.yaml")) {
    source.project = input / "legacy";
    source.default_out = input / "jobs";
  } else if (isFile(input / "mapconfig.yaml")) {
    source.project = input;
    source.default_out = input.parent_path() / "jobs";
  } else {
    return fail(error, "no legacy project (mapconfig.yaml) in " + input.u8string() + " or its legacy/ folder");
  }
  source.task = source.project / "mapconfig.yaml";
  YAML::Node task;
  try {
    task = YAML::LoadFile(source.task.u8string());
  } catch (const std::exception& e) {
    return fail(error, "cannot read the task file " + source.task.u8string() + ": " + e.what());
  }
  // An empty file loads without an exception but is no map, and the key lookups below need one.
  if (!task.IsMap()) return fail(error, "the task file " + source.task.u8string() + " holds no keys");
  const auto temp = taskText(task, "project_tempPath");
  const auto recording = taskText(task, "qlslam_filename");
  const auto tuning = taskText(task, "qlslamfilepath");
  const auto name = taskText(task, "project_name");
  // The first missing or empty key in this order is the one reported. After the loop all four
  // values can be dereferenced.
  for (const auto& [key, value] : {std::make_pair("project_name", name), std::make_pair("project_tempPath", temp),
                                   std::make_pair("qlslam_filename", recording),
                                   std::make_pair("qlslamfilepath", tuning)})
    if (!value || value->empty()) return fail(error, "the task file " + source.task.u8string() + " lacks " + key);
  source.tempFolder = *temp;
  // The extension is appended as text, so a dot in the name survives: folder "run\temp" and name
  // "walk.1" give run/temp/walk.1.qlslam.
  source.recording = storedFolder(*temp) / fs::u8path(*recording + ".qlslam");
  source.tuning = storedFolder(*tuning) / "qlslam.yaml";
  if (!isFile(source.recording)) return fail(error, "no recording at " + source.recording.u8string());
  if (!isFile(source.tuning)) return fail(error, "no tuning file at " + source.tuning.u8string());
  // Optional and not checked for existence. Without the key the path stays empty, and
  // prepareJobFolder then leaves the key alone.
  if (const auto control = taskText(task, "ControlFilePath")) source.control = fs::u8path(*control);
  source.name = options.name.empty() ? *name : options.name;
  return true;
}

bool prepareJobFolder(const JobSource& source, const Options& options, const fs::path& out, JobFolder& job,
                      std::string& error) {
  YAML::Node task;
  try {
    // Loaded again because JobSource carries only some of the keys and the rest must pass into the
    // job's file. No folder exists yet, so a failure here needs no undo.
    task = YAML::LoadFile(source.task.u8string());
  } catch (const std::exception& e) {
    return fail(error, "cannot read the task file " + source.task.u8string() + ": " + e.what());
  }
  fs::path dir;
  if (!ql::driver::makeNumberedFolder(out, source.name, dir, error)) return false;
  std::error_code ec;
  // Removal has its own error code, so a failed clean-up can't replace the reason reported. After
  // a failure job may already hold paths into the removed folder.
  const auto undo = [&](const std::string& text) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return fail(error, text);
  };
  job.dir = dir;
  job.task = dir / "mapconfig.yaml";
  job.tuning = dir / "qlslam.yaml";
  job.result = dir / "result";
  job.temp = dir / "temp";
  job.recording = job.temp / fs::u8path(source.name + ".qlslam");
  fs::create_directory(job.result, ec);
  if (!ec) fs::create_directory(job.temp, ec);
  if (ec) return undo("cannot create the result folders in " + dir.u8string() + ": " + ec.message());
  fs::copy_file(source.tuning, job.tuning, ec);
  if (ec) return undo("cannot copy the tuning file " + source.tuning.u8string() + ": " + ec.message());
  // Linking fails across file systems, for example, and the copy then takes over. A link shares
  // its data with the project's recording, so writing in place through one name changes both.
  fs::create_hard_link(source.recording, job.recording, ec);
  job.recordingLinked = !ec;
  if (ec) {
    ec.clear();
    fs::copy_file(source.recording, job.recording, ec);
    if (ec) return undo("cannot link or copy the recording " + source.recording.u8string() + ": " + ec.message());
  }

  task["project_name"] = source.name;
  task["project_savePath"] = withSeparator(job.result);
  task["project_tempPath"] = withSeparator(job.temp);
  // Must match the file name given to job.recording above, which uses the job's name and not the
  // original recording's.
  task["qlslam_filename"] = source.name;
  task["qlslamfilepath"] = withSeparator(job.dir);
  if (!source.control.empty()) task["ControlFilePath"] = source.control.u8string();
  // A correction table that the run splits out of the recording into the
  // project's temporary folder is split into the job's.
  if (const auto correction = taskText(task, "correctionfilepath")) {
    const fs::path from = storedFolder(*correction).lexically_normal();
    // Appending an empty part gives both sides a trailing separator before they are compared as
    // text. With temporary folder "/p/temp", the table "/p/temp/c.txt" moves to the job's
    // temp/c.txt, while "/p/other/c.txt" keeps its path.
    const fs::path projectTemp = (storedFolder(source.tempFolder) / "").lexically_normal();
    if ((from.parent_path() / "").lexically_normal() == projectTemp)
      task["correctionfilepath"] = (job.temp / from.filename()).u8string();
  }
  // Tests whether the option was given, not its value, so "off" still writes false over the
  // project's setting.
  if (options.gnss) task["gpsEnableFlag"] = *options.gnss;
  if (options.control) task["ControlEnableFlag"] = *options.control;
  YAML::Emitter emitter;
  emitter << YAML::DoubleQuoted << task;
  // Written whole under a temporary name, so no half task file is left.
  std::string written;
  // Comes last, so a job folder with a task file already has its tuning file and recording.
  if (!ql::common::replaceFileContents(job.task, std::string(emitter.c_str()) + "\n", ".part", &written))
    return undo(written);
  return true;
}

// Only builds paths and checks nothing on disk. The name has to be the job's project name, as in
// JobSource.
JobOutputs jobOutputs(const JobFolder& job, const std::string& name) {
  JobOutputs o;
  o.map_las = job.result / fs::u8path(name + ".las");
  o.trajectory_las = job.result / fs::u8path(name + ".trajectory.las");
  o.marks = job.result / fs::u8path(name + ".MARK.txt");
  o.qldata = job.result / fs::u8path(name + ".info.qldata");
  return o;
}

// Deletes complete results as well, so call it only for a job that failed. A file that is absent
// or can't be removed doesn't stop the others, and nothing is reported.
void removePartialResults(const JobFolder& job, const std::string& name) {
  const JobOutputs o = jobOutputs(job, name);
  std::error_code ec;
  for (const fs::path& p : {o.map_las, o.trajectory_las, o.marks, o.qldata}) fs::remove(p, ec);
}

fs::path driverLog(const JobFolder& job) { return job.dir / "oldslam.log"; }

}  // namespace ql::oldslam_cli
