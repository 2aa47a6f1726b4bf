/*
 * Runs the scene-control library on cloud files for three commands: removing moving objects,
 * filtering by distance to a trajectory, and segmenting a forest. parseSceneArguments fills a
 * SceneOptions, and runScene builds a Job from the two streams and a progress display and hands it
 * to the command's runner. A runner reads its inputs, calls the library, takes ownership of the
 * clouds that come back and starts writing only after the library has succeeded. Failures return
 * through Job::fail, which closes the display, prints the reason and passes on the exit code. The
 * phase names a runner enters have to match the list runScene sets up for its command.
 */
#include "scene_cli/SceneCli.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <system_error>

#include <QVector3D>

#include "VKCoreLib/GenericProgressCallback.h"
#include "VKCoreLib/ReferenceCloud.h"
#include "classify_cli/ClassifyCli.h"
#include "classify_cli/CloudFiles.h"
#include "common/Utf8Path.h"
#include "driver_support/ProgressDisplay.h"
#include "ql_forest_alg/segmentTerrainTrees.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkPointCloud.h"

namespace ql::scene_cli {
namespace fs = std::filesystem;
using ql::classify_cli::kBadInputExit;
using ql::classify_cli::kDoneExit;
using ql::classify_cli::kFailedExit;

std::string sceneUsage() {
  return "usage: qlx_scene removert --map <las> --poses <txt> --out <folder> [--setting n] [--region <las>]\n"
         "       qlx_scene distance-filter --map <las> --trajectory <las> --min a --max b [--negative] --out <las>\n"
         "       qlx_scene forest --cloud <las> --out <folder> [--ground-code 2] [--settings p1,...,p9]\n"
         "       every command also takes [--log <file>] [--verbose]\n"
         "  removert: pose rows of 7 values (GPS time, x, y, z, roll, pitch, yaw); writes static.las and\n"
         "            dynamic.las; Ctrl-C cancels (exit 3, nothing written); --region limits the removal to\n"
         "            the scans the region's times touch\n"
         "  distance-filter: the map points whose distance to their frame's trajectory point lies strictly\n"
         "            between --min and --max (--negative: the others)\n"
         "  forest: the ground (--ground-code) and the rest of a classified cloud, normalised, segmented\n"
         "            into terrain and trees; writes trees.las (tree number in point_source_ID), rest.las\n"
         "            and positions.csv (tree, x, y, z)\n"
         "exit codes: 0 done, 1 the library failed or an output cannot be written, 2 unreadable input,\n"
         "3 cancelled, 64 bad command line\n";
}

// Checks names against the command's own list, so the command has to come first. Options are
// stored while reading, which means that after a false return `o` may be partly filled.
bool parseSceneArguments(const std::vector<std::string>& args, SceneOptions& o, std::string& error) {
  if (args.empty()) {
    error = "no command";
    return false;
  }
  o.command = args[0];
  using Keys = std::vector<std::string>;
  // The options that take a value, by command. --log, --verbose and --negative are handled apart
  // from this table; a new option needs an entry here and a branch in the chain below.
  static const std::map<std::string, Keys> valued = {
      {"removert", {"--map", "--poses", "--out", "--setting", "--region"}},
      {"distance-filter", {"--map", "--trajectory", "--min", "--max", "--out"}},
      {"forest", {"--cloud", "--out", "--ground-code", "--settings"}}};
  const auto command = valued.find(o.command);
  if (command == valued.end()) {
    error = "unknown command \"" + o.command + "\"";
    return false;
  }
  std::vector<std::string> seen;
  // 0 is a valid distance and also the default, so flags and not the values tell whether both
  // limits were given.
  bool minGiven = false, maxGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Values are skipped over further down and do not reach this list, so two options may have the
    // same value, but no option may appear twice.
    if (std::find(seen.begin(), seen.end(), a) != seen.end()) {
      error = a + " given twice";
      return false;
    }
    seen.push_back(a);
    if (a == "--verbose") {
      o.verbose = true;
      continue;
    }
    // With another command --negative falls through to the table, is not found there and is
    // reported as unknown for that command.
    if (a == "--negative" && o.command == "distance-filter") {
      o.negative = true;
      continue;
    }
    const Keys& keys = command->second;
    if (a != "--log" && std::find(keys.begin(), keys.end(), a) == keys.end()) {
      error = (a.rfind("--", 0) == 0 ? "unknown option " + a : "unexpected argument \"" + a + "\"") + " for " + o.command;
      return false;
    }
    if (i + 1 >= args.size()) {
      error = a + " needs a value";
      return false;
    }
    // The next argument is taken whatever it looks like, so a negative number after --min is not
    // mistaken for an option.
    const std::string& v = args[++i];
    if (a == "--map")
      o.map = v;
    else if (a == "--poses")
      o.poses = v;
    else if (a == "--out")
      o.out = v;
    else if (a == "--region")
      o.region = v;
    else if (a == "--trajectory")
      o.trajectory = v;
    else if (a == "--cloud")
      o.cloud = v;
    else if (a == "--log")
      o.log = v;
    else if (a == "--setting" || a == "--ground-code") {
      int n = 0;
      if (!ql::classify_cli::parseInt(v, n)) {
        error = a + " takes an integer";
        return false;
      }
      (a == "--setting" ? o.setting : o.groundCode) = n;
    } else if (a == "--min" || a == "--max") {
      double d = 0;
      if (!ql::classify_cli::parseDouble(v, d)) {
        error = a + " takes a number";
        return false;
      }
      (a == "--min" ? o.minDistance : o.maxDistance) = d;
      (a == "--min" ? minGiven : maxGiven) = true;
    } else if (a == "--settings") {
      // Exactly nine, because runForest reads p[0] to p[8] by position.
      if (!ql::classify_cli::parseDoubleList(v, o.settings) || o.settings.size() != 9) {
        error = "--settings takes nine numbers p1,...,p9";
        return false;
      }
    }
  }
  // Reports the first option that is missing, in the order the callers list them. An option given
  // with an empty value counts as missing.
  auto need = [&](const std::string& value, const char* name) {
    if (!value.empty()) return true;
    error = std::string("no ") + name;
    return false;
  };
  if (o.command == "removert") return need(o.map, "--map") && need(o.poses, "--poses") && need(o.out, "--out");
  if (o.command == "distance-filter") {
    if (!need(o.map, "--map") || !need(o.trajectory, "--trajectory") || !need(o.out, "--out")) return false;
    if (!minGiven || !maxGiven) {
      error = "--min and --max are required";
      return false;
    }
    return true;
  }
  return need(o.cloud, "--cloud") && need(o.out, "--out");
}

// -3 has two meanings here; runRemovert tells them apart by the cancel flag. Codes outside the
// list can come from the forest segmentation, whose result is passed through unchanged.
std::string codeMeaning(int code) {
  switch (code) {
    case 0: return "done";
    case -1: return "invalid input";
    case -2: return "missing field or not enough memory";
    case -3: return "cancelled or no result";
    default: return "the forestry library's code";
  }
}

// Commas become blanks before the line is split, so "1, 2,3" and "1 2 3" give the same row, and an
// empty field between two commas disappears. Rows may have any length. After a false return the
// rows read before the bad line are still in `rows`.
bool parsePoseRows(std::istream& in, std::vector<std::vector<double>>& rows, std::string& error) {
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    // Blank lines are counted though they yield no row, so an error names the line as an editor
    // numbers it.
    ++number;
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream fields(line);
    std::vector<double> row;
    std::string word;
    while (fields >> word) {
      double v = 0;
      if (!ql::classify_cli::parseDouble(word, v)) {
        error = "line " + std::to_string(number) + ": \"" + word + "\" is no number";
        return false;
      }
      row.push_back(v);
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return true;
}

namespace {

// The job's progress on the driver's display, and the Ctrl-C flag as the
// cancel request.
class DriverProgress : public VKCoreLib::GenericProgressCallback {
 public:
  // Both arguments are kept as references, so the display and the flag must outlive the library
  // call that uses this object.
  DriverProgress(ql::driver::ProgressDisplay& display, const std::atomic<bool>& cancel)
      : display_(display), cancel_(cancel) {}
  void update(float percent) override { display_.update(percent); }
  // The library asks for this while it works, and the flag is atomic because the interrupt handler
  // sets it in the meantime.
  bool isCancelRequested() override { return cancel_.load(); }

 private:
  ql::driver::ProgressDisplay& display_;
  const std::atomic<bool>& cancel_;
};

// What the runners share: the caller's two streams by reference and a progress display of its own.
struct Job {
  std::ostream& out;
  std::ostream& err;
  ql::driver::ProgressDisplay progress;
  // The display is finished as failed before the reason is printed, so that the message does not
  // land in a progress line. It returns the exit code so that a runner can leave with "return
  // job.fail(...)".
  int fail(int exitCode, const std::string& why) {
    progress.finish(false);
    err << "qlx_scene: " << why << "\n";
    return exitCode;
  }
  // For an error code of the library. The text promises that nothing was written, so it may be
  // used only before a runner's first output file.
  int failCode(int code) {
    out << "code: " << code << " (" << codeMeaning(code) << ")\n";
    return fail(kFailedExit, "the library answered " + std::to_string(code) + " (" + codeMeaning(code) + "); nothing written");
  }
};

// Outputs take over the layout of the cloud they come from; only the name of the writing program
// differs.
ql::classify_cli::LasLayout sceneLayout(const ql::classify_cli::LasLayout& of) {
  ql::classify_cli::LasLayout l = of;
  l.software = "qlx_scene";
  return l;
}

bool makeFolder(const fs::path& folder, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // create_directories also returns false when the folder already exists, so its answer is ignored
  // and the folder itself is checked. A plain file of that name fails here.
  if (fs::is_directory(folder, ec)) return true;
  error = ql::common::pathToUtf8(folder) + ": cannot be created";
  return false;
}

// Writes every cloud of the list into its file; on a failure the files
// already written are removed again, so that none is left without the others.
bool writeAll(const std::vector<std::pair<const vkPointCloud*, fs::path>>& files,
              const ql::classify_cli::LasLayout& layout, std::string& error) {
  std::vector<fs::path> done;
  for (const auto& [cloud, path] : files) {
    if (!ql::classify_cli::writeClassifiedLas(*cloud, layout, path, nullptr, &error)) {
      std::error_code ec;
      // Errors of this clean-up are dropped, so that the caller still sees the reason why the
      // write failed.
      for (const fs::path& p : done) fs::remove(p, ec);
      return false;
    }
    done.push_back(path);
  }
  return true;
}

int runRemovert(const SceneOptions& o, Job& job, const std::atomic<bool>& cancel) {
  const auto start = std::chrono::steady_clock::now();
  ql::classify_cli::CloudRead map = ql::classify_cli::readCloud(ql::common::pathFromUtf8(o.map), false);
  if (!map.cloud) return job.fail(kBadInputExit, map.error);
  std::vector<std::vector<double>> poses;
  std::string error;
  {
    // The block closes the pose file before the long removal begins.
    std::ifstream in(ql::common::pathFromUtf8(o.poses));
    if (!in) return job.fail(kBadInputExit, o.poses + ": cannot be opened");
    if (!parsePoseRows(in, poses, error)) return job.fail(kBadInputExit, o.poses + ": " + error);
  }
  // Declared outside the condition because the library works on this cloud later; inside it, the
  // cloud would be gone before the call.
  ql::classify_cli::CloudRead region;
  if (!o.region.empty()) {
    region = ql::classify_cli::readCloud(ql::common::pathFromUtf8(o.region), false);
    if (!region.cloud) return job.fail(kBadInputExit, region.error);
  }
  // Only rows of seven values count as frames in the report, but the library receives the rows
  // unfiltered.
  const std::size_t frames =
      std::count_if(poses.begin(), poses.end(), [](const std::vector<double>& r) { return r.size() == 7; });
  job.out << "map: " << map.cloud->size() << "\nframes: " << frames << "\n";
  job.progress.enterPhase("removing");
  // The library hands its results back through these two pointers. They start as null, so that a
  // call that sets neither leaves nothing to free.
  vkPointCloud* staticCloud = nullptr;
  vkPointCloud* dynamicCloud = nullptr;
  KT::SceneControl::PointCloudControl control(map.cloud.get());
  DriverProgress progress(job.progress, cancel);
  // The call for a region takes neither the setting nor the progress object; those belong to the
  // removal over the whole map.
  const int code = o.region.empty()
                       ? control.callRemovertDynamics(poses, &staticCloud, &dynamicCloud, o.setting, &progress)
                       : control.callRemovertDynamicsRegion(poses, region.cloud.get(), &staticCloud, &dynamicCloud);
  // Ownership is taken before the code is looked at, so clouds returned along with an error are
  // freed as well.
  std::unique_ptr<vkPointCloud> staticOwned(staticCloud), dynamicOwned(dynamicCloud);
  // -3 means either cancelled or no result. With the interrupt flag set the exit code is 3;
  // without it the same answer goes through failCode and ends as a library failure.
  if (code == -3 && cancel.load()) {
    job.out << "code: " << code << " (" << codeMeaning(code) << ")\n";
    return job.fail(kCancelledExit, "cancelled; nothing written");
  }
  if (code != 0) return job.failCode(code);
  // A code of 0 with one of the clouds missing is treated as no result, since both files are
  // needed.
  if (!staticOwned || !dynamicOwned) return job.failCode(-3);
  job.progress.enterPhase("writing");
  // Made absolute so that the path printed at the end holds whatever folder the program was
  // started from.
  const fs::path folder = fs::absolute(ql::common::pathFromUtf8(o.out)).lexically_normal();
  if (!makeFolder(folder, error)) return job.fail(kFailedExit, error);
  if (!writeAll({{staticOwned.get(), folder / "static.las"}, {dynamicOwned.get(), folder / "dynamic.las"}},
                sceneLayout(map.layout), error))
    return job.fail(kFailedExit, error);
  job.progress.finish(true);
  // Measured from the start of the runner, so reading and writing are included and not just the
  // removal.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  job.out << "code: 0 (done)\nstatic: " << staticOwned->size() << "\ndynamic: " << dynamicOwned->size()
          << "\nseconds: " << seconds << "\noutput: " << ql::common::pathToUtf8(folder) << "\n";
  return kDoneExit;
}

int runDistanceFilter(const SceneOptions& o, Job& job) {
  ql::classify_cli::CloudRead map = ql::classify_cli::readCloud(ql::common::pathFromUtf8(o.map), false);
  if (!map.cloud) return job.fail(kBadInputExit, map.error);
  ql::classify_cli::CloudRead trajectory = ql::classify_cli::readCloud(ql::common::pathFromUtf8(o.trajectory), false);
  if (!trajectory.cloud) return job.fail(kBadInputExit, trajectory.error);
  job.out << "map: " << map.cloud->size() << "\ntrajectory: " << trajectory.cloud->size() << "\n";
  job.progress.enterPhase("filtering");
  // The result is a new cloud that this function owns. The limits are narrowed to float for the
  // call, and a null answer is reported as code -1, invalid input.
  std::unique_ptr<vkPointCloud> kept(KT::SceneControl::PointCloudControl::filterbydistance(
      map.cloud.get(), trajectory.cloud.get(), static_cast<float>(o.minDistance), static_cast<float>(o.maxDistance),
      o.negative));
  if (!kept) return job.failCode(-1);
  job.progress.enterPhase("writing");
  const fs::path path = fs::absolute(ql::common::pathFromUtf8(o.out)).lexically_normal();
  std::string error;
  if (!ql::classify_cli::writeClassifiedLas(*kept, sceneLayout(map.layout), path, nullptr, &error))
    return job.fail(kFailedExit, error);
  job.progress.finish(true);
  job.out << "code: 0 (done)\nkept: " << kept->size() << "\noutput: " << ql::common::pathToUtf8(path) << "\n";
  return kDoneExit;
}

// The points of `cloud` whose class is (or is not) `code`, as a partial clone.
std::unique_ptr<vkPointCloud> classPart(vkPointCloud& cloud, int code, bool equal) {
  // Without the field no point counts as being of the class. runForest refuses such a cloud before
  // it comes here.
  const vkScalarField* classes = cloud.getScalarField(cloud.getScalarFieldIndexByName("Classification"));
  VKCoreLib::ReferenceCloud selection(&cloud);
  for (unsigned i = 0; i < cloud.size(); ++i) {
    const bool is = classes && static_cast<int>(classes->getValue(i)) == code;
    // Called once with true and once with false, this splits the cloud without overlap: classes 2,
    // 5, 2 with code 2 give points 0 and 2 to one part and point 1 to the other.
    if (is == equal) selection.addPointIndex(i);
  }
  return std::unique_ptr<vkPointCloud>(cloud.partialClone(&selection, nullptr));
}

// Splits the cloud by class, normalises and joins the parts, segments the joined cloud, then
// numbers the trees and finds their positions. Files are written only after all of this, because
// failCode says that nothing was written.
int runForest(const SceneOptions& o, Job& job) {
  using D = ql_forest_alg::SegmentTerrainTreesDefaults;
  ql::classify_cli::CloudRead input = ql::classify_cli::readCloud(ql::common::pathFromUtf8(o.cloud), true);
  if (!input.cloud) return job.fail(kBadInputExit, input.error);
  if (input.cloud->getScalarFieldIndexByName("Classification") < 0)
    return job.fail(kBadInputExit, o.cloud + ": the cloud has no classification");
  std::vector<double> p = o.settings;
  // No --settings leaves the list empty, and the library's defaults step in. Their order must stay
  // that of the segmentation call, which picks them by index; p[0], p[2] and p[8] are cut to
  // integers there, so 30.7 counts as 30.
  if (p.empty())
    p = {D::kMinTreePoints, D::kTerrainHeight_m, D::kMinTrunkPoints, D::kSearchRadius_m, D::kTrunkSliceMin_m,
         D::kTrunkSliceMax_m, D::kTrunkTolerance_m, D::kMaxTrunkWidth_m, D::kReserved};
  std::unique_ptr<vkPointCloud> ground = classPart(*input.cloud, o.groundCode, true);
  // This part holds everything that is not of the ground code, whatever its class, and not just
  // the vegetation classes.
  std::unique_ptr<vkPointCloud> vegetation = classPart(*input.cloud, o.groundCode, false);
  if (!ground || !vegetation) return job.fail(kFailedExit, "not enough memory");
  job.out << "points: " << input.cloud->size() << "\nground: " << ground->size() << "\nvegetation: " << vegetation->size()
          << "\n";
  job.progress.enterPhase("normalising");
  KT::SceneControl::VKHObjectControl facade(input.cloud.get());
  // The joined cloud is the ground part, to which the vegetation is appended.
  vkPointCloud* joined = facade.pointCloudNormalize(ground.get(), vegetation.get());
  job.out << "normalise: " << (joined ? "done" : "failed") << "\n";
  if (!joined) return job.failCode(-1);
  job.progress.enterPhase("segmenting");
  // `joined` is the cloud that `ground` owns, so it gets no owner of its own, and `ground` must
  // live until the segmentation is done. The clone is emptied at once: the segmentation receives a
  // separate cloud without points beside the joined one.
  std::unique_ptr<vkPointCloud> base(joined->cloneThis(nullptr, true));
  if (!base) return job.fail(kFailedExit, "not enough memory");
  base->clear();
  vkPointCloud* rest = nullptr;
  std::vector<pcl::PointCloud<pcl::PointXYZI>> treeClouds;
  std::vector<vkPointCloud*> trees;
  const int code = facade.exeForestsegmentTerrainTrees(
      base.get(), joined, static_cast<int>(p[0]), static_cast<float>(p[1]), static_cast<int>(p[2]),
      static_cast<float>(p[3]), static_cast<float>(p[4]), static_cast<float>(p[5]), static_cast<float>(p[6]),
      static_cast<float>(p[7]), static_cast<int>(p[8]), rest, treeClouds, trees);
  std::unique_ptr<vkPointCloud> restOwned(rest);
  std::vector<std::unique_ptr<vkPointCloud>> treesOwned;
  // The raw pointers are put under ownership before the code is checked, so a failed segmentation
  // does not leak the trees it had already made.
  for (vkPointCloud* t : trees) treesOwned.emplace_back(t);
  job.out << "segment: " << code << " (" << codeMeaning(code) << ")\n";
  if (code != 0) return job.failCode(code);

  // Tree numbers from 1, in the segmentation's order, and their positions.
  auto all = std::make_unique<vkPointCloud>("trees");
  std::ostringstream csv;
  csv << "tree,x,y,z\n";
  // The default of six digits would turn a coordinate such as 4512345.678 into 4.51235e+06; ten
  // digits keep its millimetres.
  csv.precision(10);
  int positionFailures = 0;
  for (std::size_t k = 0; k < treesOwned.size(); ++k) {
    vkPointCloud& tree = *treesOwned[k];
    // The number is stored as a field on the tree's points, so it survives the merge into one
    // cloud. The name must equal the layout's sourceIdField set below, through which it reaches
    // the file.
    const int index = tree.addScalarField("TreeNumber") >= 0 ? tree.getScalarFieldIndexByName("TreeNumber") : -1;
    if (vkScalarField* f = tree.getScalarField(index)) f->fill(static_cast<float>(k + 1));
    QVector3D position;
    const int at = facade.calcForestryTreePointCloudPosition(&tree, position);
    // A failed position is counted and the tree keeps its row, so the numbers in the table stay in
    // step with those in trees.las.
    if (at != 0) ++positionFailures;
    const CCVector3d& shift = tree.getGlobalShift();
    // Goes back from the cloud's local coordinates to those of the file by dividing by the scale
    // and subtracting the shift: local 12.5 with scale 1 and shift -500000 gives 500012.5.
    csv << (k + 1) << "," << position.x() / tree.getGlobalScale() - shift.x << ","
        << position.y() / tree.getGlobalScale() - shift.y << "," << position.z() / tree.getGlobalScale() - shift.z
        << "\n";
    // The merged cloud takes the first tree's shift and scale before any points are appended, so
    // that its local coordinates lead back to the right place when it is written.
    if (k == 0) all->copyGlobalShiftAndScale(tree);
    *all += &tree;
  }
  job.out << "trees: " << treesOwned.size() << "\npositions: " << (treesOwned.size() - positionFailures) << "\n";
  job.progress.enterPhase("writing");
  const fs::path folder = fs::absolute(ql::common::pathFromUtf8(o.out)).lexically_normal();
  std::string error;
  if (!makeFolder(folder, error)) return job.fail(kFailedExit, error);
  ql::classify_cli::LasLayout layout = sceneLayout(input.layout);
  layout.sourceIdField = "TreeNumber";
  // The segmentation may succeed without a rest cloud. An empty one then takes its place, so
  // rest.las is still written; it is declared here because restCloud may point to it until the
  // end.
  auto emptyRest = std::make_unique<vkPointCloud>("rest");
  const vkPointCloud* restCloud = restOwned ? restOwned.get() : emptyRest.get();
  if (!writeAll({{all.get(), folder / "trees.las"}, {restCloud, folder / "rest.las"}}, layout, error))
    return job.fail(kFailedExit, error);
  const fs::path csvPath = folder / "positions.csv";
  // The table is written under a temporary name and then renamed, so positions.csv does not appear
  // half written.
  const fs::path tmp = ql::classify_cli::temporaryNameOf(csvPath);
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << csv.str();
    // flush brings out write errors, such as a full disk, that the buffered output above has not
    // shown yet. The end of the block closes the file before it is renamed.
    if (!f.flush()) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return job.fail(kFailedExit, ql::common::pathToUtf8(csvPath) + ": cannot be written");
    }
  }
  std::error_code ec;
  fs::rename(tmp, csvPath, ec);
  if (ec) return job.fail(kFailedExit, ql::common::pathToUtf8(csvPath) + ": cannot be renamed into place");
  job.progress.finish(true);
  job.out << "trees points: " << all->size() << "\nrest points: " << restCloud->size()
          << "\noutput: " << ql::common::pathToUtf8(folder) << "\n";
  return kDoneExit;
}

}  // namespace

int runScene(const SceneOptions& o, std::ostream& out, bool terminal, std::ostream& err,
             const std::atomic<bool>& cancel) {
  // The names must be those the runners pass to enterPhase. No runner enters "reading", so it has
  // to stay first in each list.
  std::vector<ql::driver::ProgressPhase> phases;
  if (o.command == "removert")
    phases = {{"reading", 1}, {"removing", 8}, {"writing", 1}};
  else if (o.command == "distance-filter")
    phases = {{"reading", 1}, {"filtering", 4}, {"writing", 1}};
  else
    phases = {{"reading", 1}, {"normalising", 3}, {"segmenting", 4}, {"writing", 1}};
  Job job{out, err, ql::driver::ProgressDisplay(out, terminal, phases)};
  // Shows the display before the first file is read, which can take a while on a large cloud.
  job.progress.update(0);
  try {
    if (o.command == "removert") return runRemovert(o, job, cancel);
    if (o.command == "distance-filter") return runDistanceFilter(o, job);
    return runForest(o, job);
  } catch (const std::bad_alloc&) {
    // Clouds held by the runner are already freed when this is reached. Other exceptions are not
    // caught here and go on to the caller.
    return job.fail(kFailedExit, "not enough memory");
  }
}

}  // namespace ql::scene_cli
