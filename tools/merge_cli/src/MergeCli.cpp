/*
 * Turns the merge command line into a list of data sets, makes the folders for decoding them, and
 * puts a result code into words. parseArguments fills Options, collectInputs expands its folders
 * into container and LAS pairs, and prepareWorkFolders makes one empty folder for each data set it
 * is asked for. These steps report failure by returning false with a message in the caller's error
 * string, and they keep no state between calls. Nothing here starts the merge or prints.
 */
#include "merge_cli/MergeCli.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <tuple>

namespace ql::merge_cli {

namespace fs = std::filesystem;

namespace {

// Stores the message and returns false, so that a check can report and leave in one return
// statement.
bool fail(std::string& error, const std::string& text) {
  error = text;
  return false;
}

// A name split into its text and its trailing number, so that "set2" sorts
// before "set10". Names without a trailing number get -1.
std::tuple<std::string, long long, std::string> naturalKey(const std::string& name) {
  // Walks back over the digits at the end: "set10" gives the text "set", the number 10 and the
  // whole name. The tuple compares in that order, so the whole name decides only between names
  // such as "set02" and "set2", whose text and number are equal.
  std::size_t end = name.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  const std::string digits = name.substr(end);
  long long number = -1;
  // Runs of 18 or more digits keep -1, because std::stoll throws on a value that long long cannot
  // hold; 17 digits always fit.
  if (!digits.empty() && digits.size() < 18) number = std::stoll(digits);
  return {name.substr(0, end), number, name};
}

// Looks at the last path component only, so it suits entries of one and the same folder.
bool naturalLess(const fs::path& a, const fs::path& b) {
  return naturalKey(a.filename().u8string()) < naturalKey(b.filename().u8string());
}

// The data sets lying directly in a folder: "<name>.qldata" with "<name>.las".
std::vector<DataSetInput> pairsIn(const fs::path& folder) {
  std::vector<fs::path> containers;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty range here instead of an
  // exception, and so an empty result.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code file_ec;
    if (entry.path().extension() == ".qldata" && entry.is_regular_file(file_ec)) containers.push_back(entry.path());
  }
  std::sort(containers.begin(), containers.end(), naturalLess);
  std::vector<DataSetInput> sets;
  for (const fs::path& container : containers) {
    // Only the last extension is exchanged: "a.b.qldata" looks for "a.b.las".
    fs::path las = container;
    las.replace_extension(".las");
    // A container without its LAS file is passed over silently; collectInputs complains only if a
    // whole folder yields nothing.
    if (fs::is_regular_file(las, ec)) sets.push_back({container, las});
  }
  return sets;
}

// The size check has to come first, since the unsigned subtraction would wrap for a text shorter
// than the suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool parseArguments(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Checks that count more arguments follow and moves i to the last of them. With "--set" at
    // index 5 of 8 arguments, i becomes 7 and the values are args[6] and args[7]. On failure i
    // stays where it is. The reference a still names the option afterwards, which the messages
    // rely on.
    const auto value = [&](std::size_t count) {
      if (i + count >= args.size()) return false;
      i += count;
      return true;
    };
    if (a == "-h" || a == "--help") {
      options.help = true;
    } else if (a == "--keep-work") {
      options.keep_work = true;
    } else if (a == "--method") {
      if (!value(1)) return fail(error, "--method needs 0 or 1");
      if (args[i] != "0" && args[i] != "1")
        return fail(error, "unknown method " + args[i] + " (1 chains by breakpoints, 0 merges independent maps)");
      options.method = args[i] == "1" ? 1 : 0;
    } else if (a == "--set") {
      if (!value(2)) return fail(error, "--set needs a container and its LAS file");
      options.sets.push_back({fs::u8path(args[i - 1]), fs::u8path(args[i])});
    } else if (a == "--out" || a == "--tuning") {
      if (!value(1)) return fail(error, a + " needs a folder");
      (a == "--out" ? options.out : options.tuning) = args[i];
    } else if (!a.empty() && a[0] == '-') {
      // Option names are matched before this test, so whatever else starts with a dash is refused
      // rather than taken for a folder.
      return fail(error, "unknown option " + a);
    } else {
      options.folders.push_back(a);
    }
  }
  // Help waives the checks for required options below, but a bad argument anywhere in the list has
  // already failed in the loop.
  if (options.help) return true;
  if (!options.tuning.empty()) {
    if (options.method >= 0 || !options.out.empty() || !options.sets.empty() || !options.folders.empty())
      return fail(error, "--tuning takes no data sets, --method or --out (it reads everything from its folder)");
    return true;
  }
  // The initial -1 means that no method was given; 0 is a valid method and could not serve as that
  // mark.
  if (options.method < 0) return fail(error, "--method is required (1 chains by breakpoints, 0 merges independent maps)");
  if (options.out.empty()) return fail(error, "--out is required");
  if (options.sets.empty() && options.folders.empty()) return fail(error, "no data sets given");
  return true;
}

std::string usage() {
  return "usage: qlx_merge --method 0|1 --out <folder> [--keep-work] (<results folder> | --set <qldata> <las>)...\n"
         "       qlx_merge --tuning <folder>\n"
         "  --method 1  chains data sets by their breakpoints (outputs \"<name>.splice\")\n"
         "  --method 0  merges independent maps (outputs \"<name>.optimized\")\n"
         "  A results folder contributes every <name>.qldata with a <name>.las beside it, in the folder\n"
         "  and its direct subfolders. Each data set is decoded into an empty work folder below --out,\n"
         "  removed after the run unless --keep-work is given. Ctrl-C cancels the run.\n"
         "  --tuning replays the optimisation from a tuning folder into its \"output\" subfolder.\n";
}

bool collectInputs(const Options& options, std::vector<DataSetInput>& sets, std::string& error) {
  // Replaces whatever the caller's list held. After a failure the list may be partly filled, so it
  // counts only when the result is true.
  sets = options.sets;
  for (const std::string& name : options.folders) {
    const fs::path folder = fs::u8path(name);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return fail(error, "no folder " + name);
    std::vector<DataSetInput> found = pairsIn(folder);
    std::vector<fs::path> subfolders;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::error_code dir_ec;
      if (entry.is_directory(dir_ec)) subfolders.push_back(entry.path());
    }
    // Here ec tells whether the folder could be opened for listing; entry checks use their own
    // dir_ec so that they cannot overwrite it.
    if (ec) return fail(error, "cannot list " + name + ": " + ec.message());
    std::sort(subfolders.begin(), subfolders.end(), naturalLess);
    // Only one level is searched: pairsIn does not descend, and the folder's own pairs are already
    // in front.
    for (const fs::path& sub : subfolders) {
      const std::vector<DataSetInput> more = pairsIn(sub);
      found.insert(found.end(), more.begin(), more.end());
    }
    // Checked for each folder, so one without pairs fails the run even if others supplied data
    // sets.
    if (found.empty()) return fail(error, "the folder " + name + " holds no container with a LAS file beside it");
    sets.insert(sets.end(), found.begin(), found.end());
  }
  if (sets.empty()) return fail(error, "no data sets given");
  return true;
}

bool prepareWorkFolders(const fs::path& out, std::size_t count, WorkFolders& work, std::string& error) {
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return fail(error, "cannot create " + out.u8string() + ": " + ec.message());
  fs::path root;
  // Takes the first free number: with "merge-work-1" and "merge-work-3" present, the new folder is
  // "merge-work-2".
  for (int n = 1;; ++n) {
    root = out / ("merge-work-" + std::to_string(n));
    // create_directory reports false for an existing folder, so two runs never share one.
    if (fs::create_directory(root, ec)) break;
    // An existing folder leaves ec clear and the loop goes on; a real error has to end it, or it
    // would try new numbers forever.
    if (ec) return fail(error, "cannot create " + root.u8string() + ": " + ec.message());
  }
  work.root = root;
  work.sets.clear();
  for (std::size_t i = 1; i <= count; ++i) {
    const fs::path dir = root / ("set" + std::to_string(i));
    // The root was made just now, so unlike above an existing subfolder counts as a failure too.
    if (!fs::create_directory(dir, ec)) {
      // The reason is copied before the cleanup, because remove_all reuses ec. After a failure
      // work still names the removed folders and must not be used.
      const std::string why = ec ? ec.message() : "it exists";
      fs::remove_all(root, ec);
      return fail(error, "cannot create " + dir.u8string() + ": " + why);
    }
    work.sets.push_back(dir);
  }
  return true;
}

// Success is 1, not the usual 0, which is an error here. Codes without a case of their own, such
// as -7, share the default text.
std::string resultMeaning(int result) {
  switch (result) {
    case 1: return "success";
    case 100: return "cancelled";
    case 0: return "unexpected error while a data set's cloud was read";
    case -1:
      return "a container lacks a table the merge needs, a LAS file cannot be read or written, a trajectory is "
             "empty or a device mode cannot be told";
    case -2: return "the data sets mix work mode \"onboard\" with other work modes";
    case -3: return "the data sets' global shifts disagree, or only some data sets are geo-referenced";
    case -4: return "a breakpoint pose cannot be found, a data set has no reference, or a breakpoint registration failed";
    case -10: return "breakpoint chaining was asked for, but the data sets form no single chain";
    default: return "failure in a later stage of the merge (global map, optimisation, output)";
  }
}

// Suffixes are compared with case and need not be extensions. A file matching several of them is
// listed once, and a folder that cannot be opened gives an empty list.
std::vector<fs::path> filesEndingIn(const fs::path& folder, const std::vector<std::string>& suffixes) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code file_ec;
    if (!entry.is_regular_file(file_ec)) continue;
    const std::string name = entry.path().filename().u8string();
    if (std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string& s) { return endsWith(name, s); }))
      files.push_back(entry.path());
  }
  // Plain path order, not the number order of naturalLess: "map10.las" comes before "map2.las".
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace ql::merge_cli
