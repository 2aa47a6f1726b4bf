/*
 * Turns a command line into data sets and aligns each of them from container to finished outputs.
 * parseArguments fills the options, collectInputs makes container and LAS pairs of them,
 * alignDataSet handles one pair, and printSummary prints its result. Inside alignDataSet the steps
 * pass their data on through a work folder: the container is decoded into text parts, the
 * alignment reads those and writes a transform file, and the container rewrite reads that
 * transform. Failures leave through one helper that sets the code and cleans up. Descriptor 2 is
 * redirected for the whole process during library calls, so two alignments must not overlap in one
 * process.
 */
#include "pathalign_cli/PathalignCli.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>
#include <system_error>

#include <yaml-cpp/exceptions.h>

#include "common/Utf8Path.h"
#include "las/LasReader.h"
#include "merge_cli/MergeCli.h"
#include "pathalign/Cloud_trans_convert.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"
#include "qldata_codec/Rtk_calib_param_tool.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/Truth.h"

namespace fs = std::filesystem;

namespace ql::pathalign_cli {
namespace {

// Returns false so that a caller can set its message and leave in one statement.
bool fail(std::string& error, const std::string& why) {
  error = why;
  return false;
}

std::string u8(const fs::path& p) { return ql::common::pathToUtf8(p); }
std::wstring wide(const fs::path& p) { return ql::common::pathToWide(p); }

// Three numbers separated by commas.
bool parseTriple(const std::string& text, Eigen::Vector3d& v) {
  // Commas become blanks so that stream extraction can split the text, and the classic locale
  // fixes the decimal point as a dot. "0.1,0,-0.2" gives three numbers; a fourth word, as in
  // "1,2,3,4" or "1,2,3x", is refused. The result is assigned only after all checks, so a failure
  // leaves it as it was.
  std::string s = text;
  for (char& c : s)
    if (c == ',') c = ' ';
  std::istringstream in(s);
  in.imbue(std::locale::classic());
  double a = 0, b = 0, c = 0;
  std::string rest;
  if (!(in >> a >> b >> c) || (in >> rest)) return false;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return false;
  v = Eigen::Vector3d(a, b, c);
  return true;
}

// The first free "<out>/pathalign-work-<n>", created empty.
bool makeWorkFolder(const fs::path& out, fs::path& work, std::string& error) {
  // Tries the numbers 1 to 99999. An existing folder gives false without an error and the loop
  // goes on; a real error, such as a missing output folder, ends it at once. On failure the last
  // name tried stays in the work argument, although this run does not own that folder.
  std::error_code ec;
  for (int n = 1; n < 100000; ++n) {
    work = out / ("pathalign-work-" + std::to_string(n));
    // create_directory answers false for an existing folder, so two runs
    // never share one and no stale part is ever read.
    if (fs::create_directory(work, ec)) return true;
    if (ec) return fail(error, "cannot create " + u8(work) + ": " + ec.message());
  }
  return fail(error, "no free work folder name in " + u8(out));
}

// The library's descriptor 2 joins descriptor 1 (its log) while it runs:
// its LAS messages and debug lines belong with its console lines.
class StderrIntoStdout {
 public:
  StderrIntoStdout() {
    // Text still buffered for the old target has to go out before the descriptor changes.
    std::fflush(stderr);
    saved_ = ::dup(2);
    // If the descriptor could not be duplicated there would be no way back, so nothing is
    // redirected and the destructor restores nothing.
    if (saved_ >= 0) ::dup2(1, 2);
  }
  ~StderrIntoStdout() {
    // Both the C and the C++ streams are flushed while descriptor 2 still points at the log.
    // Otherwise library text left in a buffer would appear on the real standard error after the
    // restore.
    std::fflush(stdout);
    std::fflush(stderr);
    std::cout.flush();
    std::cerr.flush();
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
  }
  // A copy would restore and close the same saved descriptor a second time.
  StderrIntoStdout(const StderrIntoStdout&) = delete;
  StderrIntoStdout& operator=(const StderrIntoStdout&) = delete;

 private:
  int saved_ = -1;
};

// The 4x4 matrix (row by row) and the SLAM origin of a transform file.
bool readTransformFile(const fs::path& path, Eigen::Matrix4d& m, Eigen::Vector3d& slam_origin) {
  std::ifstream in(path);
  in.imbue(std::locale::classic());
  // Sixteen matrix values followed by three for the origin. They fill the matrix row by row, so
  // v[7] becomes m(1, 3), the y part of the translation. A missing or short file returns false
  // before either output is touched.
  double v[19];
  for (double& x : v)
    if (!(in >> x)) return false;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m(r, c) = v[r * 4 + c];
  slam_origin = Eigen::Vector3d(v[16], v[17], v[18]);
  return true;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The error of a container's trajectory against the truth as it stands, without fitting one to the
// other first, so a remaining offset between the frames counts in full. An empty result comes with
// the reason in the error text.
std::optional<double> unalignedRmse(const std::vector<ql::survey::Pose>& truth, const fs::path& container,
                                    std::string& error) {
  const auto poses = ql::survey::readContainerTrajectory(container, &error);
  if (!poses) return std::nullopt;
  const ql::survey::AteResult ate = ql::survey::absoluteTrajectoryError(truth, *poses);
  if (ate.matched < 3) {
    error = "the truth and the trajectory of " + u8(container) + " share fewer than three times";
    return std::nullopt;
  }
  return ate.unaligned.rmse;
}

}  // namespace

bool parseArguments(const std::vector<std::string>& args, Options& o, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value, whatever it looks like, and moves the loop index past
    // it. The message can still name the option, because that reference stays bound to the
    // option's own element.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return fail(error, a + " needs a value");
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--keep-work") {
      o.keep_work = true;
    } else if (a == "--set") {
      // Both values must exist: with three arguments and --set at index 0, 0 + 2 is still below 3
      // and passes.
      if (i + 2 >= args.size()) return fail(error, "--set needs a container and a LAS file");
      if (o.set) return fail(error, "only one --set may be given");
      o.set = DataSet{fs::u8path(args[i + 1]), fs::u8path(args[i + 2])};
      i += 2;
    } else if (a == "--out") {
      if (!value(o.out)) return false;
      if (o.out.empty()) return fail(error, "--out needs a folder");
    } else if (a == "--lever") {
      if (!value(v)) return false;
      Eigen::Vector3d lever;
      if (!parseTriple(v, lever)) return fail(error, "bad lever arm " + v + " (x,y,z in metres)");
      o.lever = lever;
    } else if (a == "--truth") {
      if (!value(o.truth)) return false;
      if (o.truth.empty()) return fail(error, "--truth needs a pose text");
    } else if (a.rfind("--", 0) == 0 || a.empty()) {
      return fail(error, "unknown argument " + a);
    } else {
      if (!o.folder.empty()) return fail(error, "only one results folder may be given");
      o.folder = a;
    }
  }
  // Help needs no input, so it skips the two checks below. It is tested after the loop, which
  // means that a bad argument beside it is still reported.
  if (o.help) return true;
  if (o.folder.empty() && !o.set) return fail(error, "a results folder or --set <container> <las> is needed");
  if (!o.folder.empty() && o.set) return fail(error, "give a results folder or --set, not both");
  return true;
}

std::string usage() {
  return "usage: qlx_pathalign <results folder> | --set <container> <las> [--out <folder>] [--lever x,y,z]\n"
         "                     [--truth <pose text>] [--keep-work]\n"
         "  Aligns each data set's LiDAR trajectory to its RTK rows (already in the map frame) and\n"
         "  writes <name>.rtk.las, <name>.rtk.qldata and <name>.rtk_part_trans.txt to the output\n"
         "  folder (default: the results folder, or the container's folder). The lever arm is\n"
         "  --lever (metres), else the container's status. --truth prints the trajectory RMSE\n"
         "  against that truth, before and after. What the alignment prints goes to\n"
         "  qlx_pathalign.log in the output folder.\n"
         "  Exit code: 0 aligned; 3 unusable input (parts missing, clocks apart, fewer than 50 fixed\n"
         "  rows, unreadable files); 4 already aligned; 5 no lever arm; 6 the alignment failed;\n"
         "  7 an output could not be written; 64 a bad command line.\n";
}

bool collectInputs(const Options& options, std::vector<DataSet>& sets, std::string& error) {
  sets.clear();
  // A pair given by hand is passed on unchecked; alignDataSet refuses it if a file is missing.
  if (options.set) {
    sets.push_back(*options.set);
    return true;
  }
  ql::merge_cli::Options folders;
  folders.folders = {options.folder};
  std::vector<ql::merge_cli::DataSetInput> found;
  if (!ql::merge_cli::collectInputs(folders, found, error)) return false;
  // The outputs of an earlier run in the same folder ("<name>.rtk.qldata"
  // beside the data set "<name>") are no inputs: running the same command
  // again aligns the same data sets.
  std::set<std::string> stems;
  // All stems are collected before any is judged, so the result does not depend on the order in
  // which the folder was read.
  for (const auto& f : found) stems.insert(u8(f.container.stem()));
  for (const auto& f : found) {
    const std::string stem = u8(f.container.stem());
    const std::string suffix = ".rtk";
    // With "a" and "a.rtk" found, "a.rtk" is left out because removing the suffix gives a stem
    // that is there too. A lone "a.rtk" stays an input, and so does a file whose whole stem is
    // ".rtk", which the size test keeps.
    if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        stems.count(stem.substr(0, stem.size() - suffix.size())))
      continue;
    sets.push_back({f.container, f.las});
  }
  if (sets.empty()) return fail(error, "the folder " + options.folder + " holds only aligned outputs");
  return true;
}

fs::path outputFolder(const Options& options) {
  if (!options.out.empty()) return fs::absolute(fs::u8path(options.out));
  if (!options.folder.empty()) return fs::absolute(fs::u8path(options.folder));
  // The set is present here because parseArguments refuses a command line with neither a folder
  // nor a set. Making the path absolute first matters for a bare file name, whose parent path
  // would otherwise be empty.
  return fs::absolute(options.set->container).parent_path();
}

Eigen::Vector3d yawPitchRollDeg(const Eigen::Matrix3d& R) {
  // For this rotation order R(2, 0) is minus the sine of the pitch. Rounding can push it slightly
  // past 1, where asin gives NaN, hence the clamp. A quarter turn about z has R(1, 0) = 1 and R(0,
  // 0) = 0 and gives a yaw of 90. Near a pitch of 90 degrees either way, yaw and roll can no
  // longer be told apart.
  const double pitch = std::asin(std::max(-1.0, std::min(1.0, -R(2, 0))));
  const double yaw = std::atan2(R(1, 0), R(0, 0));
  const double roll = std::atan2(R(2, 1), R(2, 2));
  return Eigen::Vector3d(yaw, pitch, roll) * 180.0 / M_PI;
}

// Runs the checks from cheap to costly, then aligns, converts the map, rewrites the container,
// reads the outputs back and renames them. The output folder must exist already, since the work
// folder is created directly in it.
SetResult alignDataSet(const DataSet& set, const SetSettings& settings, std::ostream& progress) {
  SetResult r;
  r.name = u8(set.container.stem());
  const fs::path out = settings.out;
  const fs::path final_las = out / fs::u8path(r.name + ".rtk.las");
  const fs::path final_qldata = out / fs::u8path(r.name + ".rtk.qldata");
  const fs::path final_trans = out / fs::u8path(r.name + ".rtk_part_trans.txt");
  // The suffix is appended to the full name, so "a.rtk.las" becomes "a.rtk.las.pending" in the
  // same folder. Staying in one folder lets the final step be a plain rename.
  auto pending = [](const fs::path& p) {
    fs::path q = p;
    q += ".pending";
    return q;
  };
  const fs::path pending_las = pending(final_las), pending_qldata = pending(final_qldata),
                 pending_trans = pending(final_trans);
  fs::path work;
  std::error_code ec;
  // Uses a separate error code and ignores failures, so cleaning up cannot hide the reason for a
  // refusal. The work name is empty until a folder has been made, and then nothing is removed for
  // it.
  auto cleanUp = [&](bool failed) {
    std::error_code e;
    if (failed)
      for (const fs::path& p : {pending_las, pending_qldata, pending_trans}) fs::remove(p, e);
    if (!work.empty() && !settings.keep_work) fs::remove_all(work, e);
  };
  // Every failure leaves through here. The result keeps what was gathered so far, such as the
  // phase times, next to the code and the message.
  auto refuse = [&](int code, const std::string& why) {
    r.code = code;
    r.message = why;
    cleanUp(true);
    return r;
  };
  const std::string who = r.name + ": ";
  try {
    // Inputs that are missing or unreadable are refused before anything is
    // decoded or written.
    if (!fs::is_regular_file(set.container, ec)) return refuse(kUnusableExit, "no container " + u8(set.container));
    if (!fs::is_regular_file(set.las, ec)) return refuse(kUnusableExit, "no LAS file " + u8(set.las));
    {
      std::ifstream in(set.las, std::ios::binary);
      ql::las::LasReader reader;
      if (!in || !reader.open(in)) return refuse(kUnusableExit, u8(set.las) + ": " + reader.error());
    }
    std::vector<ql::survey::Pose> truth;
    // A truth that cannot be read is refused now, not after the long alignment whose result it
    // would be compared with.
    if (!settings.truth.empty()) {
      std::string why;
      const auto poses = ql::survey::readTrajectoryText(settings.truth, &why);
      if (!poses) return refuse(kUnusableExit, "cannot read the truth: " + why);
      truth = *poses;
    }

    std::string why;
    if (!makeWorkFolder(out, work, why)) {
      // The name left over from the failed attempt can be another run's folder. Without clearing
      // it, the refusal below would delete that folder.
      work.clear();
      return refuse(kWriteExit, why);
    }
    progress << who << "decoding " << u8(set.container) << "\n"
             << std::flush;
    auto phase = std::chrono::steady_clock::now();
    const fs::path base_time = work / "basetime.txt", rtk = work / "rtk.txt", motor = work / "loop_markinfo.txt",
                   status = work / "slam_status_log.yaml", trajectory = work / "trajectory_info.txt",
                   transform = work / "rtk_part_trans.txt";
    {
      StderrIntoStdout quiet;
      Qldata_codec codec;
      codec.decode(wide(set.container), wide(base_time), L"", wide(rtk), wide(motor), L"", wide(status), L"", L"",
                   wide(trajectory), L"", L"", L"", L"", L"", L"", 0);
    }
    r.phase_seconds.push_back({"decode", seconds(phase)});

    // The registration's checks, in its order.
    std::string missing;
    // The decoder's success is judged by the files it left behind. All absent parts are gathered
    // first, so one message can name several, for instance "rtk.txt, slam_status_log.yaml". The
    // loop mark file is not among the required ones.
    for (const fs::path& p : {base_time, rtk, status})
      if (!fs::is_regular_file(p, ec)) missing += (missing.empty() ? "" : ", ") + u8(p.filename());
    if (!missing.empty()) return refuse(kUnusableExit, "the container has no " + missing + " part");
    Rtk_calib_param_tool calib;
    if (!calib.rtk_file_timestamp_matched(wide(rtk), wide(base_time)))
      return refuse(kUnusableExit, "the RTK clock and the base time are more than 100 s apart");
    Qldata_sub_trans_wrapper wrapper;
    bool aligned_before = false;
    // Caught here so that a broken status part gets its own code and message; the outer handler
    // would report it as a write failure.
    try {
      aligned_before = wrapper.has_been_transed(wide(status));
    } catch (const YAML::Exception& e) {
      return refuse(kAlignmentExit, "the status part is no YAML: " + std::string(e.what()));
    }
    if (aligned_before) return refuse(kAlreadyAlignedExit, "the data set is aligned already (already_convert_to_big_coord)");
    if (!wrapper.rkt_data_locked_num_valid(rtk)) return refuse(kUnusableExit, "fewer than 50 fixed RTK rows");
    // A lever arm from the command line wins, and the status is then not searched for one at all.
    if (settings.lever) {
      r.lever = *settings.lever;
    } else {
      Eigen::Vector3d lever;
      try {
        lever = calib.return_rtk_calib_param(wide(status), RTK_CALIB_PRODUCT_FROM_FILE, RTK_CALIB_SCAN_MODE_FROM_FILE);
      } catch (const std::exception& e) {
        return refuse(kAlignmentExit, "the status part gives no lever arm: " + std::string(e.what()));
      }
      // The validity belongs to the lookup just made on the same object, so this question has to
      // follow it. The returned vector alone is not taken as proof of a lever arm.
      if (!calib.is_calib_param_valid())
        return refuse(kNoLeverExit, "no RTK lever arm: the status has none for its device; give --lever x,y,z");
      r.lever = lever;
      r.lever_from_status = true;
    }

    // An interrupted run can leave pending files behind. The steps below are judged by whether
    // their file exists, so a stale one would pass for fresh output.
    for (const fs::path& p : {pending_las, pending_qldata, pending_trans}) fs::remove(p, ec);
    progress << who << "aligning (the alignment's lines go to the log)\n"
             << std::flush;
    phase = std::chrono::steady_clock::now();
    {
      StderrIntoStdout quiet;
      // The optional lets the object be built inside the try block and used after it. Declared
      // after the redirection, it is also destroyed before it, so anything its destructor prints
      // still goes to the log.
      std::optional<Cloud_trans_convert> convert;
      try {
        // The alignment itself runs in this constructor, and a failure arrives as an exception.
        // The converted map is written by the later save call.
        convert.emplace(std::string(), u8(base_time), u8(rtk), u8(set.las), std::string(), u8(pending_las),
                        u8(work / "rtk_outfile.txt"), u8(motor), u8(work / "rtk_pos_per.txt"),
                        u8(work / "new_rtk_pos_per.txt"), u8(status), u8(transform), r.lever.x(), r.lever.y(),
                        r.lever.z());
      } catch (const std::exception& e) {
        r.phase_seconds.push_back({"alignment", seconds(phase)});
        return refuse(kAlignmentExit, std::string("the alignment failed: ") + e.what());
      }
      r.phase_seconds.push_back({"alignment", seconds(phase)});
      progress << who << "converting the LAS map\n"
               << std::flush;
      phase = std::chrono::steady_clock::now();
      convert->save_cloud_and_trajectory_convert();
    }
    r.phase_seconds.push_back({"las", seconds(phase)});
    // The save call's outcome is read from the file system: without the pending map there is
    // nothing to go on with.
    if (!fs::is_regular_file(pending_las, ec))
      return refuse(kWriteExit, "the LAS map could not be converted (see the log)");
    if (!readTransformFile(transform, r.transform_matrix, r.slam_origin))
      return refuse(kWriteExit, "the transform file was not written (see the log)");

    progress << who << "rewriting the container\n"
             << std::flush;
    phase = std::chrono::steady_clock::now();
    // The container rewrite gets a newly made, empty folder inside the work folder, so it cannot
    // pick up any of the decoded parts beside it.
    const fs::path scratch = work / "temp_empty_folder";
    fs::remove_all(scratch, ec);
    if (!fs::create_directory(scratch, ec)) return refuse(kWriteExit, "cannot create " + u8(scratch));
    {
      StderrIntoStdout quiet;
      // The rewrite joins file names straight to the scratch folder's path.
      wrapper.rtk_pathalign_big_coord_wrapper(wide(pending_qldata), wide(set.container), wide(transform),
                                              wide(scratch) + L"/");
    }
    r.phase_seconds.push_back({"container", seconds(phase)});
    if (!fs::is_regular_file(pending_qldata, ec)) return refuse(kWriteExit, "the container could not be rewritten");
    // The transform is copied next to the other pending outputs because the work folder is
    // normally deleted at the end.
    fs::copy_file(transform, pending_trans, fs::copy_options::overwrite_existing, ec);
    if (ec) return refuse(kWriteExit, "cannot write " + u8(pending_trans) + ": " + ec.message());

    {
      // Opening the converted map again shows that it is readable before it takes its final name.
      // The RTK origin in the result is taken from the header's coordinate offsets.
      std::ifstream in(pending_las, std::ios::binary);
      ql::las::LasReader reader;
      if (!in || !reader.open(in)) return refuse(kWriteExit, "the converted LAS map does not read back: " + reader.error());
      const auto& h = reader.header();
      r.rtk_origin = Eigen::Vector3d(h.x_offset, h.y_offset, h.z_offset);
      r.points = reader.pointCount();
    }
    if (!truth.empty()) {
      std::optional<double> before, after;
      {
        // The container reader prints its LAS lines.
        StderrIntoStdout quiet;
        // The second figure is computed only if the first one worked, so the message still belongs
        // to the step that failed. A failure on the input container counts as unusable input, one
        // on the new container as a write failure.
        before = unalignedRmse(truth, set.container, why);
        if (before) after = unalignedRmse(truth, pending_qldata, why);
      }
      if (!before) return refuse(kUnusableExit, why);
      if (!after) return refuse(kWriteExit, why);
      r.input_rmse_m = before;
      r.output_rmse_m = after;
    }

    // Complete: every output takes its final name.
    for (const auto& [from, to] : {std::pair{pending_las, final_las}, std::pair{pending_qldata, final_qldata},
                                   std::pair{pending_trans, final_trans}}) {
      // A rename replaces the output of an earlier run under the same name.
      fs::rename(from, to, ec);
      if (ec) {
        const std::string text = "cannot rename " + u8(from) + ": " + ec.message();
        std::error_code e;
        // After a failed rename some final names may be new and others old. All three are removed,
        // earlier outputs included, so that no mixed set is left; refuse then deletes the files
        // still pending.
        for (const fs::path& p : {final_las, final_qldata, final_trans}) fs::remove(p, e);
        return refuse(kWriteExit, text);
      }
    }
    // The paths are filled in after the last rename, so a result that names outputs stands for a
    // complete set.
    r.las = final_las;
    r.container = final_qldata;
    r.transform = final_trans;
    cleanUp(false);
    if (settings.keep_work) r.work = work;
    return r;
  } catch (const std::exception& e) {
    // Turns remaining standard exceptions, from the libraries or from file system calls without an
    // error code, into a normal result. Cleaning up happens here as for any other refusal.
    return refuse(kWriteExit, std::string("unexpected failure: ") + e.what());
  }
}

void printSummary(const SetResult& r, std::ostream& out) {
  const std::string k = r.name + "_";
  // The text is built in a stream of its own, so the caller's number format and locale neither
  // affect it nor get changed, and it is handed over in one piece.
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << std::setprecision(10);
  // A failed set prints its error line and nothing else, since its matrix, origins and counts may
  // still hold their defaults.
  if (r.code != kSuccessExit) {
    s << k << "error: " << r.message << "\n";
    out << s.str();
    return;
  }
  // The upper left 3x3 block of the matrix is the rotation and the first three rows of its last
  // column are the translation.
  const Eigen::Vector3d ypr = yawPitchRollDeg(r.transform_matrix.topLeftCorner<3, 3>());
  const Eigen::Vector3d t = r.transform_matrix.topRightCorner<3, 1>();
  s << k << "las: " << u8(r.las) << "\n"
    << k << "qldata: " << u8(r.container) << "\n"
    << k << "transform_file: " << u8(r.transform) << "\n"
    << k << "yaw_pitch_roll_deg: " << ypr.x() << " " << ypr.y() << " " << ypr.z() << "\n"
    << std::fixed << std::setprecision(6) << k << "translation_m: " << t.x() << " " << t.y() << " " << t.z() << "\n"
    << k << "slam_origin: " << r.slam_origin.x() << " " << r.slam_origin.y() << " " << r.slam_origin.z() << "\n"
    << k << "rtk_origin: " << r.rtk_origin.x() << " " << r.rtk_origin.y() << " " << r.rtk_origin.z() << "\n"
    << k << "points: " << r.points << "\n"
    << k << "lever_m: " << r.lever.x() << " " << r.lever.y() << " " << r.lever.z()
    << (r.lever_from_status ? " (status)" : " (--lever)") << "\n";
  // alignDataSet sets both figures or neither; they are absent when no truth was given.
  if (r.input_rmse_m && r.output_rmse_m)
    s << k << "input_ate_unaligned_rmse_m: " << *r.input_rmse_m << "\n"
      << k << "ate_unaligned_rmse_m: " << *r.output_rmse_m << "\n";
  // The fixed notation set above still applies, so a phase of 1.23456 s prints as 1.235. All
  // phases share one line, as name and value pairs in the order in which they ran.
  s << std::setprecision(3) << k << "seconds:";
  for (const auto& [name, secs] : r.phase_seconds) s << " " << name << " " << secs;
  s << "\n";
  if (!r.work.empty()) s << k << "work: " << u8(r.work) << "\n";
  out << s.str();
}

}  // namespace ql::pathalign_cli
