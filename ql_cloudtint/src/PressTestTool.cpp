/*
 * Runs the colouring over a batch of data set folders named by a configuration file.
 * startPressTest builds a second driver, passes it the clock and the run function, and calls
 * prepare and then runBatch. That order matters, because prepare fills the folder list and output
 * paths that runBatch reads. For each data set runBatch gathers the input files, writes a task
 * file and hands its path to the colouring. A failed run does not stop the batch, but an exception
 * does, and startPressTest prints it.
 */
#include "ql_cloudtint/PressTestTool.h"

#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "common/FileReplace.h"
#include "common/Utf8Path.h"
#include "ql_cloudtint/ColoringRun.h"

namespace cloudtint {

namespace fs = std::filesystem;
using ql::common::pathFromUtf8;
using ql::common::pathToUtf8;

namespace {

// The prompt for the configuration path (UTF-8, the system code page here).
const char* const kConfigPrompt = "> 输入压测config文件路径: ";

// Last component of a data set folder, trailing separators ignored.
std::string folderName(const std::string& folder) {
  // A path such as "D:/sets/a/" has an empty file name, so its parent "D:/sets/a" is taken and the
  // result is "a". The has_relative_path test ends the loop at a bare root, which is its own
  // parent and would otherwise repeat forever.
  fs::path path = pathFromUtf8(folder);
  while (!path.empty() && !path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return pathToUtf8(path.filename());
}

std::string narrowPath(const std::wstring& path) { return path.empty() ? std::string() : ql::common::wideToUtf8(path); }

// The task file of one data set: the eight keys in the order of the task
// record, every value double-quoted so that an empty value stays an empty
// text (never null) and no value is read as a number or a boolean.
std::string taskFileText(const std::vector<std::pair<const char*, std::string>>& entries) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  for (const auto& [key, value] : entries) out << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
  out << YAML::EndMap;
  // The emitter records an error in its state instead of throwing, so one check after the map is
  // closed covers all the entries.
  if (!out.good())
    throw std::runtime_error("cannot write the task file: " + out.GetLastError());
  return std::string(out.c_str()) + "\n";
}

}  // namespace

// An empty path makes the constructor ask on the console and read one word, up to the first white
// space. If the input has ended, the path stays empty.
Press_test_tool::Press_test_tool(std::string path) : config_path(std::move(path)) {
  try {
    if (config_path.empty()) {
      std::fputs(kConfigPrompt, stdout);
      // The prompt has no line end, so it is flushed to be visible before the read blocks.
      std::fflush(stdout);
      std::string word;
      if (std::cin >> word)
        config_path = word;
    }
    const fs::path file = pathFromUtf8(config_path);
    std::error_code ec;
    // A folder is let through without a message; a file that is absent or cannot be opened is
    // reported but raises nothing.
    if (!fs::is_directory(file, ec)) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::printf("> miss_config_file: %s\r\n", config_path.c_str());
        std::fflush(stdout);
      }
    }
  } catch (...) {
    // The driver is usable without a configuration: prepare reports it.
  }
}

Press_test_tool::~Press_test_tool() = default;

// Must run before runBatch. The source folder is read first because the last step lists its
// sub-folders.
void Press_test_tool::prepare() {
  run_stamp = file_utils.date_time_text();
  src_file_path = file_utils.read_yaml_value(config_path, "src_file_path", "");
  press_output_path = file_utils.read_yaml_value(config_path, "press_output_path", "");
  decode_path = file_utils.read_yaml_value(config_path, "decode_path", "");
  data_folders = file_utils.list_sub_folders(src_file_path);
}

// Returns false on every path, so the result says nothing about success.
bool Press_test_tool::startPressTest(std::string path) {
  try {
    std::error_code ec;
    if (!fs::exists(pathFromUtf8(path), ec))
      return false;
    // The batch works on this separate object, so the paths and folder list of the calling object
    // stay unchanged.
    Press_test_tool driver(path);
    driver.set_clock(file_utils.clock());
    driver.set_coloring_run(run_);
    driver.prepare();
    driver.runBatch();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "> press_test_stopped: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "> press_test_stopped: unknown error\n");
  }
  // The outcome of each run shows in its result folder and its task folder.
  return false;
}

void Press_test_tool::runBatch() {
  for (const std::string& folder : data_folders) {
    const fs::path dir = pathFromUtf8(folder);
    const std::wstring wide_dir = ql::common::pathToWide(dir);
    const std::string las = narrowPath(file_utils.find_file_with_extension(wide_dir, L".las"));
    const std::string qldata = narrowPath(file_utils.find_file_with_extension(wide_dir, L".qldata"));
    const std::string video = narrowPath(file_utils.find_file_with_extension(wide_dir, L".mp4"));
    const std::string calibration = narrowPath(file_utils.find_file_with_extension(wide_dir, L".yaml"));
    const std::vector<std::string> lenses = get_files_with_extension(folder, ".insv");
    // The two lens files count as a pair: with fewer than two, both keys are written empty, and
    // from the third on they are ignored.
    const bool lens_pair = lenses.size() >= 2;

    const fs::path result =
        pathFromUtf8(press_output_path) / pathFromUtf8(folderName(folder) + "_" + getTime() + "_color_map_result");
    // The folder name is stamped to the minute, so a repeat within the same minute replaces the
    // earlier result.
    fs::remove_all(result);
    fs::create_directories(result);

    const fs::path task_folder = dir / "cfgPath";
    // A failed run leaves its task folder behind, so it is cleared before the new task file is
    // written.
    fs::remove_all(task_folder);
    fs::create_directories(task_folder);
    const fs::path task_file = task_folder / "cfg.yaml";
    // For "scan.las" the output is "scan_color.las" inside the result folder.
    const std::string save = pathToUtf8(result) + "/" + pathToUtf8(pathFromUtf8(las).stem()) + "_color.las";
    const std::string text = taskFileText({{"lasPath", las},
                                           {"qlInfoPath", qldata},
                                           {"videoPath", video},
                                           {"caliYamlPath", calibration},
                                           {"savePath", save},
                                           {"insvPath1", lens_pair ? lenses[0] : std::string()},
                                           {"insvPath2", lens_pair ? lenses[1] : std::string()},
                                           {"tempPath", decode_path}});
    // A task file that cannot be written ends the whole batch, since the exception leaves the
    // loop.
    std::string error;
    if (!ql::common::replaceFileContents(task_file, text, ".part", &error))
      throw std::runtime_error(error);

    const std::wstring task_path = ql::common::pathToWide(task_file);
    // A run function that was set takes the place of startPointCloudColoring; both get the task
    // file's path, and 0 means success.
    const int code = run_ ? run_(task_path) : startPointCloudColoring(task_path);
    // A failed run keeps its task file for inspection.
    if (code == 0)
      fs::remove_all(task_folder);
  }
}

// Year and month have fixed widths, but day, hour and minute are not padded: year 2030, month 3,
// day 5, 07:09 gives "203003579".
std::string Press_test_tool::getTime() {
  const std::tm t = file_utils.now();
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%d%d%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
  return text;
}

// Looks at the folder's own entries without descending, in the unspecified order of the directory
// iterator. The extension must match exactly, including its case. A folder that cannot be opened
// raises filesystem_error.
std::vector<std::string> Press_test_tool::get_files_with_extension(const std::string& folder,
                                                                   const std::string& extension) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(pathFromUtf8(folder))) {
    std::error_code ec;
    if (entry.is_regular_file(ec) && entry.path().extension().native() == extension)
      files.push_back(pathToUtf8(entry.path()));
  }
  return files;
}

void Press_test_tool::log_info(const std::string& text) { file_utils.write_log("INFO", text, log_path); }

void Press_test_tool::log_error(const std::string& text) { file_utils.write_log("ERROR", text, log_path); }

void Press_test_tool::set_log_path(std::string path) { log_path = std::move(path); }

void Press_test_tool::set_clock(LocalClock clock) { file_utils.set_clock(std::move(clock)); }

// An empty function makes runBatch fall back to startPointCloudColoring.
void Press_test_tool::set_coloring_run(ColoringRun run) { run_ = std::move(run); }

}  // namespace cloudtint
