/*
 * Turns a command line into a job folder that the SLAM job can run in, and tidies up after the
 * job. Data flows one way: parseArguments fills Options, resolveSource turns those into a checked
 * JobSource, and prepareJobFolder turns that into a JobFolder on disk. The order matters, because
 * resolveSource relies on combinations of options that parseArguments has already enforced. After
 * the run, the folder and log functions work from the JobFolder or from log paths and text. The
 * functions share no state; those that can fail return false and leave the reason in their error
 * argument.
 */
#include "slam_cli/SlamCli.h"

#include "common/FileReplace.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/Utf8Path.h"
#include "driver_support/CommandLine.h"
#include "qldata_codec/Qldata_codec.h"

#include <yaml-cpp/yaml.h>

namespace ql::slam_cli {

namespace fs = std::filesystem;

namespace {

std::string upper(std::string text) {
  // The lambda takes unsigned char because std::toupper is undefined for negative values, which
  // the non-ASCII bytes of UTF-8 text can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// YAML double-quoted text: backslashes and quotes escaped, so any path survives.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // The escape goes in front of the character itself: the text a"b\c comes out as "a\"b\\c".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Adds the slash only where it is missing, so "jobs/survey-1/result" and "jobs/survey-1/result/"
// both give the second form.
std::string withSeparator(const fs::path& dir) {
  std::string text = dir.u8string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// The error_code overload makes a missing or inaccessible path a plain false instead of an
// exception.
bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The recording kinds of the models: M2 records a ".qlslam", M4 and K7 a ".qlxslam".
bool recordingFitsModel(const fs::path& recording, Model model) {
  // Only the last extension counts and its case does not: "a.QlxSlam" fits M4 and K7,
  // "a.qlslam.bak" fits no model.
  const std::string ext = upper(recording.extension().u8string());
  return model == Model::M2 ? ext == ".QLSLAM" : ext == ".QLXSLAM";
}

// Always returns false, so a caller can set the message and leave with one return statement.
bool fail(std::string& error, const std::string& text) {
  error = text;
  return false;
}

std::optional<std::string> taskText(const YAML::Node& task, const char* key) {
  // The node is const, so looking up an absent key does not insert it. An absent key, an empty
  // value, a list and a map all come back as nothing; a quoted empty string is still a scalar and
  // comes back as "".
  const YAML::Node node = task[key];
  if (!node || !node.IsScalar()) return std::nullopt;
  return node.as<std::string>();
}

// Writes to source only after every check has passed. It leaves default_out alone, since only
// resolveSource knows whether a folder or a file was given.
bool resolveTask(const fs::path& task_path, const Options& options, JobSource& source, std::string& error) {
  YAML::Node task;
  try {
    std::ifstream in(task_path, std::ios::binary);
    if (!in) return fail(error, "cannot read the task file " + task_path.u8string());
    task = YAML::Load(in);
  } catch (const std::exception& e) {
    return fail(error, "the task file " + task_path.u8string() + " is not readable YAML: " + e.what());
  }
  // An empty file loads as a null node without an exception, so it is caught here. The test must
  // precede the key lookups, which stand outside the try block and need a map.
  if (!task.IsMap()) return fail(error, "the task file " + task_path.u8string() + " holds no task");
  const auto profile = taskText(task, "QLXOrvikK7ProfilePath");
  const auto recording = taskText(task, "QLXOrvikK7QlSlamPath");
  const auto name = taskText(task, "project_name");
  if (!profile || !recording || !name)
    return fail(error, "the task file " + task_path.u8string() +
                           " lacks QLXOrvikK7ProfilePath, QLXOrvikK7QlSlamPath or project_name");
  // A task without product_type is an M2 job, as the run reads it.
  int code = 1;
  if (const auto type = taskText(task, "product_type")) {
    try {
      // std::stoi throws both for text that does not start with a number and for one too large for
      // an int; both end in the same message.
      code = std::stoi(*type);
    } catch (const std::exception&) {
      return fail(error, "the task's product_type \"" + *type + "\" is not a number");
    }
  }
  const std::optional<Model> model = modelOfProductType(code);
  if (!model) return fail(error, "the task's product_type " + std::to_string(code) + " names no supported model");
  // For a task, --model is only a cross-check: it can refuse the job but never overrides the
  // task's product_type.
  if (options.model && *options.model != *model)
    return fail(error, std::string("the task is an ") + modelName(*model) + " job, not " + modelName(*options.model));
  source.recording = fs::u8path(*recording);
  source.profile = fs::u8path(*profile);
  source.model = *model;
  source.name = options.name.empty() ? *name : options.name;
  return true;
}

}  // namespace

std::optional<Model> parseModel(const std::string& text) {
  const std::string u = upper(text);
  if (u == "M2") return Model::M2;
  if (u == "M4") return Model::M4;
  if (u == "K7") return Model::K7;
  return std::nullopt;
}

const char* modelName(Model model) {
  switch (model) {
    case Model::M2: return "M2";
    case Model::M4: return "M4";
    case Model::K7: return "K7";
  }
  // The switch has no default, so compilers can warn when a new Model value is not handled. This
  // return is reached only for a value outside the enumerators.
  return "M2";
}

int productType(Model model) {
  switch (model) {
    case Model::M2: return 1;
    case Model::M4: return 3;
    case Model::K7: return 0;
  }
  return 1;
}

// The inverse of productType. Change the two together: resolveTask reads codes through this one
// and prepareJobFolder writes them through the other.
std::optional<Model> modelOfProductType(int product_type) {
  switch (product_type) {
    case 0: return Model::K7;
    case 1: return Model::M2;
    case 3: return Model::M4;
    default: return std::nullopt;
  }
}

// The option names, model list and default folders are repeated here as plain text, so a change in
// parseArguments or resolveSource needs one here too.
std::string usage() {
  return "usage: qlx_slam <survey folder | task file> [--model M2|M4|K7] [--out <folder>] [--name <name>]\n"
         "                [--cancel-on-interrupt] [--keep-temp] [--verbose]\n"
         "       qlx_slam --recording <file> --model M2|M4|K7 --profile <profile.yaml> [--out <folder>]\n"
         "                [--name <name>] [--cancel-on-interrupt] [--keep-temp] [--verbose]\n"
         "Each job runs in a folder of its own below --out (default: the survey's jobs/ folder, or\n"
         "jobs/ beside the recording). The job's log goes to qlx_slam.log in that folder; --verbose\n"
         "shows it on standard error as well. After a finished job the frame clouds of temp/pcd are\n"
         "removed unless --keep-temp is given. Ctrl-C stops the job and saves what it has; a second\n"
         "Ctrl-C, or the first with --cancel-on-interrupt, cancels it without map output.\n"
         "Exit code: 0 finished, 1 not finished, 2 unusable input, 64 bad command line.\n";
}

bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option or input. Empty values are refused, which lets the later checks treat an empty string
    // as "not given".
    const auto value = [&](std::string& into) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return fail(error, a + " needs a value");
      into = args[++i];
      return true;
    };
    if (a == "-h" || a == "--help") {
      options.help = true;
    } else if (a == "--recording") {
      if (!value(options.recording)) return false;
    } else if (a == "--profile") {
      if (!value(options.profile)) return false;
    } else if (a == "--out") {
      if (!value(options.out)) return false;
    } else if (a == "--name") {
      if (!value(options.name)) return false;
      // The name becomes part of the job folder's name and of the result file names, so a
      // separator in it would point them to another directory.
      if (options.name.find_first_of("/\\") != std::string::npos || options.name == "." || options.name == "..")
        return fail(error, "--name must not be a path");
    } else if (a == "--model") {
      std::string text;
      if (!value(text)) return false;
      options.model = parseModel(text);
      if (!options.model) return fail(error, "unknown model \"" + text + "\" (M2, M4 or K7)");
    } else if (a == "--cancel-on-interrupt") {
      options.cancel_on_interrupt = true;
    } else if (a == "--keep-temp") {
      options.keep_temp = true;
    } else if (a == "--verbose") {
      options.verbose = true;
    } else if (!a.empty() && a[0] == '-') {
      return fail(error, "unknown option " + a);
    } else if (options.input.empty()) {
      options.input = a;
    } else {
      return fail(error, "more than one input given");
    }
  }
  // Help is exempt from the combination checks, so --help works alone. An error found inside the
  // loop still comes first.
  if (options.help) return true;
  // The two tests are equal when both inputs are missing and when both are given, so one
  // comparison refuses either case.
  if (options.input.empty() == options.recording.empty())
    return fail(error, "give either a survey folder or task file, or --recording");
  // resolveSource dereferences the model for a recording without testing it; this check is what
  // makes that valid.
  if (!options.recording.empty() && (!options.model || options.profile.empty()))
    return fail(error, "--recording needs --model and --profile");
  if (!options.input.empty() && !options.profile.empty())
    return fail(error, "--profile goes with --recording; a task names its own profile");
  return true;
}

bool resolveSource(const Options& options, JobSource& source, std::string& error) {
  if (!options.recording.empty()) {
    // The recording's path is written into the job's task file, so it is made absolute to hold
    // whatever the working directory is.
    source.recording = fs::absolute(fs::u8path(options.recording));
    source.profile = fs::absolute(fs::u8path(options.profile));
    source.model = *options.model;
    // The stem drops the folder and the last extension: "/data/survey.qlxslam" gives "survey".
    source.name = options.name.empty() ? source.recording.stem().u8string() : options.name;
    source.default_out = source.recording.parent_path() / "jobs";
  } else {
    const fs::path input = fs::absolute(fs::u8path(options.input));
    std::error_code ec;
    fs::path task = input;
    if (fs::is_directory(input, ec)) {
      std::vector<fs::path> tasks;
      // A folder that cannot be opened yields no entries here and so ends in the "holds no"
      // message.
      for (const auto& entry : fs::directory_iterator(input, ec)) {
        const std::string leaf = entry.path().filename().u8string();
        // The suffix is 10 characters long, and requiring more than 10 rejects a bare ".task.yaml"
        // with no name before it. "survey.task.yaml" has 16, so the comparison starts at 6.
        if (leaf.size() > 10 && leaf.compare(leaf.size() - 10, 10, ".task.yaml") == 0) tasks.push_back(entry.path());
      }
      if (tasks.size() != 1)
        return fail(error, input.u8string() + (tasks.empty() ? " holds no <name>.task.yaml"
                                                             : " holds more than one <name>.task.yaml"));
      task = tasks.front();
      source.default_out = input / "jobs";
    } else if (!isFile(input)) {
      return fail(error, "no survey folder or task file at " + input.u8string());
    } else {
      source.default_out = input.parent_path() / "jobs";
    }
    if (!resolveTask(task, options, source, error)) return false;
  }
  // From here on both kinds of input share the same checks, so paths named by a task are tested as
  // strictly as those from the command line.
  if (!isFile(source.recording)) return fail(error, "the recording " + source.recording.u8string() + " is missing");
  if (!isFile(source.profile)) return fail(error, "the profile " + source.profile.u8string() + " is missing");
  if (!recordingFitsModel(source.recording, source.model))
    return fail(error, std::string("an ") + modelName(source.model) + " records a " +
                           (source.model == Model::M2 ? ".qlslam" : ".qlxslam") + " file, not " +
                           source.recording.filename().u8string());
  // Checked again because a name taken from the task file or the recording has not passed the
  // --name check in parseArguments.
  if (source.name.empty() || source.name.find_first_of("/\\") != std::string::npos)
    return fail(error, "the project name \"" + source.name + "\" cannot name result files");
  return true;
}

// The task file is written last, so once it exists the profile copy and both folders it names
// exist too.
bool prepareJobFolder(const JobSource& source, const fs::path& out, JobFolder& job, std::string& error) {
  fs::path dir;
  if (!ql::driver::makeNumberedFolder(out, source.name, dir, error)) return false;
  std::error_code ec;
  // Removes the whole job folder, then reports the original cause. The removal has its own error
  // code, so a failed clean-up neither throws nor replaces the message.
  const auto undo = [&](const std::string& text) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return fail(error, text);
  };
  job.dir = dir;
  job.profile = dir / "profile.yaml";
  job.task = dir / "task.yaml";
  job.result = dir / "result";
  job.temp = dir / "temp";
  fs::copy_file(source.profile, job.profile, ec);
  if (ec) return undo("cannot copy the profile " + source.profile.u8string() + ": " + ec.message());
  fs::create_directory(job.result, ec);
  // Runs only if the first folder was created, because a successful second call would clear ec and
  // hide the first failure.
  if (!ec) fs::create_directory(job.temp, ec);
  if (ec) return undo("cannot create the result folders in " + dir.u8string() + ": " + ec.message());
  std::ostringstream task;
  // Text values are quoted so that YAML keeps them as strings, even a project name such as "007"
  // or "true". Both folders are written with a trailing slash.
  task << "QLXOrvikK7ProfilePath: " << quoted(job.profile.u8string()) << "\n"
       << "product_type: " << productType(source.model) << "\n"
       << "project_name: " << quoted(source.name) << "\n"
       << "project_savePath: " << quoted(withSeparator(job.result)) << "\n"
       << "project_tempPath: " << quoted(withSeparator(job.temp)) << "\n"
       << "QLXOrvikK7QlSlamPath: " << quoted(source.recording.u8string()) << "\n";
  // Written whole under a temporary name, so no half task file is left.
  std::string written;
  if (!ql::common::replaceFileContents(job.task, task.str(), ".part", &written))
    return undo(written);
  return true;
}

// Only builds paths and does not look at the disk. The name has to be the project name written to
// the task file. Suffixes are appended to the text, so "site.1" gives "site.1.las"; replacing the
// extension would lose the ".1".
JobOutputs jobOutputs(const JobFolder& job, const std::string& name) {
  JobOutputs o;
  o.map_las = job.result / fs::u8path(name + ".las");
  o.qldata = job.result / fs::u8path(name + ".qldata");
  o.trajectory_las = job.temp / fs::u8path(name + ".trajectory.las");
  o.trajectory_txt = job.temp / fs::u8path(name + ".trajectory.txt");
  o.loop_pairs = job.temp / fs::u8path(name + ".loop_closure_pair.txt");
  return o;
}

void removePartialResults(const JobFolder& job) {
  for (const fs::path& dir : {job.result, job.temp}) {
    std::error_code ec;
    // A folder that does not exist gives an empty loop, and an entry that cannot be removed is
    // skipped so the rest still go.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

bool removeFrameClouds(const JobFolder& job, std::string& error) {
  const fs::path pcd = job.temp / "pcd";
  std::error_code ec;
  // No folder counts as success, as a job need not export frames. symlink_status looks at a link
  // itself, so even a dangling link is found and removed.
  if (!fs::exists(fs::symlink_status(pcd, ec))) return true;
  fs::remove_all(pcd, ec);
  if (ec) return fail(error, "cannot remove " + pcd.u8string() + ": " + ec.message());
  return true;
}

fs::path driverLog(const JobFolder& job) { return job.dir / "qlx_slam.log"; }

// The match is exact and case-sensitive: "Finish" or "finished" is not an end word.
bool isEndWord(const std::string& text) {
  return text == "finish" || text == "cancel" || text == "failed" || text == "insufficient memory";
}

namespace {

bool failWith(std::string& error, const std::string& text) {
  error = text;
  return false;
}

}  // namespace

fs::path plainLogPath(const fs::path& scrambled_log) {
  fs::path plain = scrambled_log;
  // Appends to the file name instead of replacing its extension: "run.log" becomes "run.log.txt".
  plain += ".txt";
  return plain;
}

bool writePlainLog(const fs::path& scrambled_log, const fs::path& plain, std::string& error) {
  std::error_code ec;
  // Tested up front so that an absent log gets its own message. After this, an exception is
  // reported as a read failure and a false result as a write failure.
  if (!fs::is_regular_file(scrambled_log, ec)) return failWith(error, "no log " + scrambled_log.u8string());
  try {
    Qldata_codec codec;
    // Scrambling is its own inverse.
    if (codec.encrypt_decrypt_file(ql::common::pathToWide(plain), ql::common::pathToWide(scrambled_log))) return true;
  } catch (const std::exception& e) {
    return failWith(error, "cannot read " + scrambled_log.u8string() + ": " + e.what());
  }
  return failWith(error, "cannot write " + plain.u8string());
}

// Skips lines until the first one at error or critical level, then collects until a line at
// another level. With "[a] [error] disk full", "[a] [error] no space", an info line and a further
// error, the result is "disk full; no space".
std::string failureReason(const std::string& log_text) {
  std::istringstream in(log_text);
  std::string reason;
  for (std::string line; std::getline(in, line);) {
    // getline splits at the line feed only, so a log with Windows line ends would otherwise carry
    // a carriage return into the reason.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t at = std::string::npos;
    std::size_t skip = 0;
    for (const char* level : {"] [error] ", "] [critical] "}) {
      // The markers include the closing bracket of the field before, so the bare word "error" in a
      // message does not match. The break keeps skip at the length of the marker that was found,
      // and the text after it is the message.
      at = line.find(level);
      skip = std::strlen(level);
      if (at != std::string::npos) break;
    }
    if (at != std::string::npos) {
      reason += (reason.empty() ? "" : "; ") + line.substr(at + skip);
    } else if (!reason.empty()) {
      break;  // the lines of one failure follow each other
    }
  }
  return reason;
}

}  // namespace ql::slam_cli
