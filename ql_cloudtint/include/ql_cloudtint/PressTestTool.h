#pragma once
// Batch colouring driver: runs the colouring over every data set (one
// sub-folder each) of a source folder, one after another, for mass testing.
//
// Its configuration is a YAML file with the top-level keys "src_file_path"
// (folder of the data sets), "press_output_path" (folder of the result
// folders) and "decode_path" (temp folder of the runs; must exist). Per data
// set the driver writes the task file "<data set>/cfgPath/cfg.yaml", colours
// into "<press_output_path>/<data set name>_<getTime>_color_map_result" and
// removes "cfgPath" again when the run succeeded; a failed run leaves it for
// inspection.
//
// Narrow strings are UTF-8 (the system code page here); paths are joined with
// "/".
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ql_cloudtint_export.h"

namespace cloudtint {

class QL_CLOUDTINT_EXPORT Press_test_tool {
 public:
  // Local wall-clock time as calendar fields (tm_year since 1900, tm_mon from
  // 0). Every time text of the driver reads it.
  using LocalClock = std::function<std::tm()>;
  // The colouring run: task-file path in, result code out (0: done).
  using ColoringRun = std::function<int(const std::wstring&)>;

  // File, YAML and log operations; the first mutex serialises YAML reads, the
  // second serialises log writes.
  class QL_CLOUDTINT_EXPORT File_utils {
   public:
    File_utils();
    virtual ~File_utils();
    File_utils(const File_utils&) = delete;
    File_utils& operator=(const File_utils&) = delete;

    // The value of `key` (of `key`, then `sub_key`, when `sub_key` is not
    // empty) of the YAML file at `yaml_path`: its text when it is a scalar,
    // "null" when it is null, empty when the node is missing or the file
    // cannot be read (a folder included). Throws YAML::ParserException for a
    // file that is not YAML and YAML::TypedBadConversion (a YAML::Exception)
    // for a value that is a map or a list.
    std::string read_yaml_value(const std::string& yaml_path, const std::string& key, const std::string& sub_key);

    // Full paths of the folders directly in `folder`, in listing order.
    // Throws std::filesystem::filesystem_error when the folder cannot be
    // listed (an empty path included).
    std::vector<std::string> list_sub_folders(const std::string& folder);

    // The first entry of any kind directly in `folder` whose extension equals
    // `extension` (case-sensitive), in listing order; the empty path when
    // there is none. Throws std::filesystem::filesystem_error when the folder
    // cannot be listed.
    std::wstring find_file_with_extension(const std::wstring& folder, const std::wstring& extension);

    // Local date and time "year-month-day_hour-minute-second" and time
    // "hour-minute-second", numbers without leading zeros (2024-3-5_9-7-2).
    std::string date_time_text();
    std::string time_text();

    // Appends "<time_text>[<level>] > <text>" and CR LF to the file at
    // `log_path`, with every CR and LF removed from `text`. Nothing happens
    // while `log_path` is empty. Lines of concurrent callers never mix.
    // Never throws; a file that cannot be written loses the line.
    void write_log(const std::string& level, const std::string& text, const std::string& log_path);

    // Replaces the clock of the time texts (the system's local time unless
    // set); an empty function restores the system's.
    void set_clock(LocalClock clock);
    const LocalClock& clock() const { return clock_; }
    // The clock's current reading.
    std::tm now() const;

   private:
    std::mutex yaml_mutex_;
    std::mutex log_mutex_;
    LocalClock clock_;
  };

  // Keeps `config_path`; an empty path is asked for on standard output and
  // read as one word from standard input. Unless the path names a folder, a
  // file that cannot be opened prints "> miss_config_file: <path>" and CR LF.
  // Never throws.
  explicit Press_test_tool(std::string config_path = "");
  virtual ~Press_test_tool();
  Press_test_tool(const Press_test_tool&) = delete;
  Press_test_tool& operator=(const Press_test_tool&) = delete;

  // Sets `run_stamp`, reads the three configuration keys and lists the data
  // set folders. Throws what File_utils::read_yaml_value and
  // File_utils::list_sub_folders throw (a configuration without
  // "src_file_path" cannot be listed).
  virtual void prepare();

  // Colours every data set named by the configuration at `config_path` with a
  // driver of its own (built and prepared from that path; it runs on this
  // object's clock and colouring run). Returns false in every case: at once
  // when nothing exists at the path, else after the batch. A file-system or
  // YAML error ends the batch with one line on standard error. Never throws.
  bool startPressTest(std::string config_path);

  // Local time as year (4 digits), month (2 digits), day, hour and minute
  // (no leading zeros), no separators: 2024-03-05 09:07 gives "202403597".
  std::string getTime();

  // Full paths of the regular files directly in `folder` whose extension
  // equals `extension` (case-sensitive), in listing order. Throws
  // std::filesystem::filesystem_error when the folder cannot be listed.
  std::vector<std::string> get_files_with_extension(const std::string& folder, const std::string& extension);

  // One "INFO" or "ERROR" line in the log file; nothing while no log path is
  // set.
  void log_info(const std::string& text);
  void log_error(const std::string& text);

  // Switches the log on (a file path) or off (empty); off after construction.
  void set_log_path(std::string path);

  // Replace the clock of every time text and the colouring run (the system's
  // local time and startPointCloudColoring unless set; empty functions
  // restore them).
  void set_clock(LocalClock clock);
  void set_coloring_run(ColoringRun run);

 protected:
  std::string config_path;
  std::string src_file_path;
  std::string press_output_path;
  std::string log_path;
  std::string decode_path;
  std::vector<std::string> data_folders;
  File_utils file_utils;
  std::string run_stamp;

 private:
  // The batch of a prepared driver; what startPressTest runs.
  void runBatch();
  ColoringRun run_;
};

}  // namespace cloudtint
