/*
 * Turns a command line into options and runs one classifier over one cloud file, from reading it
 * to the finished LAS copy. runClassify reads the cloud, keeps a HostRuns alive while
 * runClassifier fills in the chosen algorithm's parameters and calls it, and then writes the
 * outcome. The algorithms answer in different ways, with index lists, status numbers or cloud
 * pointers, and RunResult brings these down to a status text, a success flag and, for one of them,
 * a new cloud. Writing starts only after a successful run.
 */
#include "classify_cli/ClassifyCli.h"

#include <algorithm>
#include <any>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <system_error>

#include <QMap>
#include <QString>

#include "QLX_LabelAlg/ClassificationIndoorAlg.h"
#include "QLX_LabelAlg/ClasssificationAlgCSF.h"
#include "QLX_LabelAlg/ClasssificationAlgCanupo.h"
#include "QLX_LabelAlg/ClasssificationAlgOutdoorBuilding.h"
#include "QLX_LabelAlg/ClasssificationAlgOutdoorGround.h"
#include "QLX_LabelAlg/ClasssificationAlgOutdoorTreeGround.h"
#include "classify_cli/CloudFiles.h"
#include "classify_cli/HostRuns.h"
#include "common/Utf8Path.h"
#include "driver_support/ProgressDisplay.h"
#include "vkPointCloud.h"

namespace ql::classify_cli {
namespace fs = std::filesystem;

// Leaves value alone unless the whole text is one finite number. "1.5m" fails because strtod stops
// at the m, "1e999" because it overflows, and "inf" and "nan" because they are not finite. strtod
// follows the C locale's decimal separator.
bool parseDouble(const std::string& text, double& value) {
  // strtod would skip leading blanks by itself, so they are refused here. The cast is needed
  // because isspace is undefined for negative char values.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // A successful call does not reset errno, so an old ERANGE would make a good number fail.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Works like parseDouble, in base 10 only: "012" is 12, while "0x10" stops at the x and fails.
bool parseInt(const std::string& text, int& value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Where long has 64 bits, strtol accepts values that do not fit an int, hence the range check
  // besides ERANGE.
  if (end != text.c_str() + text.size() || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// Empty pieces are not numbers, so "12,", "12,,13" and an empty text all fail. On failure values
// holds the numbers read up to that point.
bool parseDoubleList(const std::string& text, std::vector<double>& values) {
  values.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    double v = 0;
    // After a trailing comma start equals the text's size, which substr allows; it gives an empty
    // piece that parseDouble refuses.
    if (!parseDouble(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), v))
      return false;
    values.push_back(v);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// The parser accepts exactly these names. A name added here also needs a branch in runClassifier,
// where an unknown one falls through as a failed run with an empty status, and a line in the usage
// text.
const std::vector<std::string>& classifierNames() {
  static const std::vector<std::string> names = {"csf", "ground", "tree-ground", "building", "indoor", "canupo"};
  return names;
}

// The defaults named in this text are typed out by hand and must be changed together with the
// constants and the initial values in ClassifyOptions.
std::string classifyUsage() {
  return "usage: qlx_classify <cloud.las|cloud.ply> --classifier csf|ground|tree-ground|building|indoor|canupo\n"
         "                    --out <result.las> [--resolution m] [--threshold m] [--ground-type n]\n"
         "                    [--no-trees] [--voxel m] [--labels a,b,...] [--normalize p1,p2] [--refine]\n"
         "                    [--log <file>] [--verbose]\n"
         "  csf          ground filter alone: ground points 1, the rest 0\n"
         "  ground       ground filter and tree step: ground 1, trees 3, the rest 0 (--no-trees: no tree step)\n"
         "  tree-ground  heights above the terrain: z normalised, ground 1, the rest 0\n"
         "  building     building points 1, the rest 0 (--voxel, default 0.1 m)\n"
         "  indoor       walls 12, floors 13, ceilings 14, the rest 0 (--labels, default 12,13,14)\n"
         "  canupo       the input's classification replayed as the trunk and crown run (3 where it\n"
         "               says 3, 2 elsewhere), refined with --refine\n"
         "  --resolution and --threshold: cell and height tolerance of the ground filter (default 0.5 m);\n"
         "  --normalize: search radius and terrain cell of the height normalisation (default 100,0.2).\n"
         "exit codes: 0 done, 1 the classifier failed or the output cannot be written, 2 unreadable\n"
         "input, 64 bad command line\n";
}

// Expects freshly made options: a cloud already set counts as one given on the command line. When
// it returns false, the options read before the error stay filled in.
bool parseClassifyArguments(const std::vector<std::string>& args, ClassifyOptions& o, std::string& error) {
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Tests for the prefix only. An argument with a single dash, such as "-v", is therefore taken
    // as the cloud's path.
    if (a.rfind("--", 0) != 0) {
      if (!o.cloud.empty()) {
        error = "one cloud only (\"" + a + "\")";
        return false;
      }
      o.cloud = a;
      continue;
    }
    // Covers flags and options with values alike. Values never get here, because they are consumed
    // together with their option.
    if (std::find(seen.begin(), seen.end(), a) != seen.end()) {
      error = a + " given twice";
      return false;
    }
    seen.push_back(a);
    if (a == "--no-trees") {
      o.noTrees = true;
      continue;
    }
    if (a == "--refine") {
      o.refine = true;
      continue;
    }
    if (a == "--verbose") {
      o.verbose = true;
      continue;
    }
    static const std::vector<std::string> valued = {"--classifier", "--out", "--resolution", "--threshold",
                                                    "--ground-type", "--voxel", "--labels", "--normalize",
                                                    "--log"};
    // Checked before looking for a value, so a misspelt option at the end of the line is reported
    // as unknown and not as lacking its value.
    if (std::find(valued.begin(), valued.end(), a) == valued.end()) {
      error = "unknown option " + a;
      return false;
    }
    if (i + 1 >= args.size()) {
      error = a + " needs a value";
      return false;
    }
    // Takes the next argument whatever it looks like. This lets "--threshold -1" through to the
    // number check, and "--out --verbose" names a file "--verbose".
    const std::string v = args[++i];
    // Returns false so that a branch can set the message and leave in a single return statement.
    auto bad = [&](const char* what) {
      error = a + " takes " + what + " (\"" + v + "\")";
      return false;
    };
    if (a == "--classifier") {
      const auto& names = classifierNames();
      if (std::find(names.begin(), names.end(), v) == names.end()) {
        error = "unknown classifier \"" + v + "\"";
        return false;
      }
      o.classifier = v;
    } else if (a == "--out") {
      o.out = v;
    } else if (a == "--log") {
      o.log = v;
    } else if (a == "--resolution" || a == "--threshold" || a == "--voxel") {
      // The three sizes share the number check, but only the voxel size has to be above 0 here.
      double d = 0;
      if (!parseDouble(v, d)) return bad("a number");
      if (a == "--resolution")
        o.resolution = d;
      else if (a == "--threshold")
        o.threshold = d;
      else if (d > 0)
        o.voxel = d;
      else
        return bad("a size above 0");
    } else if (a == "--ground-type") {
      int n = 0;
      if (!parseInt(v, n)) return bad("an integer");
      o.groundType = n;
    } else if (a == "--labels") {
      std::vector<double> list;
      if (!parseDoubleList(v, list)) return bad("a comma list of integers");
      // A given list replaces the default labels and does not add to them.
      o.labels.clear();
      for (double d : list) {
        // The pieces are read as doubles, so "12.0" passes and "12.5" does not. The limit of 1e9
        // keeps the cast below within the range of int.
        if (d != std::floor(d) || std::fabs(d) > 1e9) return bad("a comma list of integers");
        o.labels.push_back(static_cast<int>(d));
      }
    } else if (a == "--normalize") {
      std::vector<double> list;
      if (!parseDoubleList(v, list) || list.size() != 2) return bad("two numbers p1,p2");
      o.normalize = {list[0], list[1]};
    }
  }
  // Reports the first thing missing, in the order cloud, classifier, output. Only a complete set
  // reaches the return of true; the other branches fall through to the false below.
  if (o.cloud.empty())
    error = "no cloud file";
  else if (o.classifier.empty())
    error = "no --classifier";
  else if (o.out.empty())
    error = "no --out";
  else
    return true;
  return false;
}

namespace {

// What a classifier run left: its status as printed, whether it succeeded,
// and the cloud to write (the input, or a new cloud it made).
struct RunResult {
  // Text, because the algorithms answer with numbers, booleans or pointers. Success is kept apart
  // from it, since 0 means success for one classifier and 1 for others.
  std::string status;
  bool ok = false;
  // Stays empty when the input cloud itself is to be written.
  std::unique_ptr<vkPointCloud> made;
};

// Uses the field the cloud already has before adding one, so there is no second field of that
// name. The cloud keeps ownership, and the caller has to check for null.
vkScalarField* classificationField(vkPointCloud& cloud) {
  int index = cloud.getScalarFieldIndexByName("Classification");
  if (index < 0) index = cloud.addScalarField("Classification");
  return cloud.getScalarField(index);
}

// Listed points 1, the others 0.
bool writeListed(vkPointCloud& cloud, const std::vector<int>& listed) {
  vkScalarField* f = classificationField(cloud);
  if (!f) return false;
  // Clears values left from before, so points missing from the list end up as 0. For four points
  // and the list 1, 3, 7 the field becomes 0, 1, 0, 1; index 7 lies outside the cloud and is
  // skipped.
  f->fill(0.0f);
  for (int i : listed)
    if (i >= 0 && static_cast<unsigned>(i) < cloud.size()) f->setValue(static_cast<std::size_t>(i), 1.0f);
  // The field's stored minimum and maximum do not follow from setValue, so they are brought up to
  // date after the last change.
  f->computeMinAndMax();
  return true;
}

// Each branch unpacks a std::any, and any_cast needs the exact type: asking for an int where a
// bool is held throws std::bad_any_cast. Where an algorithm may answer with several types, the
// branch looks at type() first.
RunResult runClassifier(const ClassifyOptions& o, vkPointCloud& cloud) {
  RunResult r;
  const double resolution = o.resolution.value_or(kDefaultClothResolution_m);
  const double threshold = o.threshold.value_or(kDefaultClassThreshold_m);
  if (o.classifier == "csf") {
    std::vector<int> ground, offGround;
    ClasssificationAlgCSF::ClassificationAlgParams p;
    p.params.cloth_resolution = resolution;
    p.params.class_threshold = threshold;
    // Without the option the parameter struct's own rigidness stays in force.
    if (o.groundType) p.params.rigidness = *o.groundType;
    // Pointers to locals of this branch, filled during classify and read right after it.
    p.groundIndexes = &ground;
    p.offGroundIndexes = &offGround;
    p.cloud = &cloud;
    const int status = std::any_cast<int>(ClasssificationAlgCSF().classify(p));
    r.status = std::to_string(status);
    // Here 0 is success. The status is tested first, so a failed run leaves the labels unwritten;
    // if the field cannot be had, the run counts as failed although the printed status is 0.
    r.ok = status == 0 && writeListed(cloud, ground);
  } else if (o.classifier == "building") {
    std::vector<int> indices;
    vkPointCloud* unused = nullptr;
    ClasssificationAlgOutdoorBuilding::ClassificationAlgParams p;
    p.voxelSize = static_cast<float>(o.voxel);
    p.resultCloud = unused;
    p.indices = &indices;
    p.cloud = &cloud;
    const int status = std::any_cast<int>(ClasssificationAlgOutdoorBuilding().classify(p));
    r.status = std::to_string(status);
    // In contrast to the csf branch, 1 is the success value.
    r.ok = status == 1 && writeListed(cloud, indices);
  } else if (o.classifier == "indoor") {
    std::vector<vkPointCloud*> results;
    ClassificationIndoorAlg::ClassificationAlgParams p;
    p.resultClouds = &results;
    p.enabledLabels = o.labels;
    p.entity = static_cast<vkHObject*>(&cloud);
    const bool done = std::any_cast<bool>(ClassificationIndoorAlg().classify(p));
    r.status = done ? "true" : "false";
    // No index list to apply here: on success the cloud is written as the algorithm leaves it.
    r.ok = done;
  } else if (o.classifier == "ground") {
    ClasssificationAlgOutdoorGround::ClassificationAlgParams p;
    p.hobject = static_cast<vkHObject*>(&cloud);
    // This algorithm takes its settings as text. Seventeen significant digits bring a double back
    // exactly: 0.1 is passed as 0.10000000000000001 and reads as the same value.
    QMap<QString, QString> settings{{"GROUND", "1"},
                                    {"RESOLUTION", QString::number(resolution, 'g', 17)},
                                    {"THRESHOLD", QString::number(threshold, 'g', 17)},
                                    {"TREES", o.noTrees ? "0" : "1"}};
    if (o.groundType) settings.insert("GROUNDTYPE", QString::number(*o.groundType));
    p.settings = settings;
    const std::any answer = ClasssificationAlgOutdoorGround().classify(p);
    // A non-null cloud pointer is success. It is not put into r.made, so the input cloud is the
    // one written and nothing is deleted through this pointer.
    if (answer.type() == typeid(vkPointCloud*) && std::any_cast<vkPointCloud*>(answer)) {
      r.status = "cloud";
      r.ok = true;
    } else {
      r.status = answer.type() == typeid(bool) ? "false" : "null";
    }
  } else if (o.classifier == "tree-ground") {
    ClasssificationAlgOutdoorTreeGround::ClassificationAlgParams p;
    p.clothResolution = resolution;
    p.classThreshold = threshold;
    p.normalizeParam1 = o.normalize.first;
    p.normalizeParam2 = o.normalize.second;
    p.cloud = &cloud;
    p.status = 0;
    const std::any answer = ClasssificationAlgOutdoorTreeGround().classify(p);
    if (answer.type() == typeid(vkPointCloud*) && std::any_cast<vkPointCloud*>(answer)) {
      // Takes ownership of the new cloud, which from here on is written in place of the input.
      r.made.reset(std::any_cast<vkPointCloud*>(answer));
      r.status = "cloud";
      r.ok = true;
    } else if (answer.type() == typeid(int)) {
      // An int in place of a cloud is a failure status, so ok stays false whatever the number.
      r.status = std::to_string(std::any_cast<int>(answer));
    } else {
      r.status = "null";
    }
  } else if (o.classifier == "canupo") {
    ClasssificationAlgCanupo::ClassificationAlgParams p;
    ClasssificationAlgCanupo::ClassifyParams settings;
    // The same option also goes to HostRuns in runClassify.
    settings.activeCanupoRefine = o.refine;
    p.params = settings;
    p.runArgument = QString::fromStdString(o.cloud);
    p.runFlag = false;
    p.cloud = &cloud;
    const int status = std::any_cast<int>(ClasssificationAlgCanupo().classify(p));
    r.status = std::to_string(status);
    r.ok = status == 1;
  }
  return r;
}

}  // namespace

int runClassify(const ClassifyOptions& o, std::ostream& out, bool terminal, std::ostream& err) {
  ql::driver::ProgressDisplay progress(out, terminal, {{"reading", 1}, {"classifying", 4}, {"writing", 1}});
  progress.update(0);
  const fs::path input = ql::common::pathFromUtf8(o.cloud);
  // Made absolute by working on the path text, so the file need not exist yet; the summary prints
  // this full path.
  const fs::path output = fs::absolute(ql::common::pathFromUtf8(o.out)).lexically_normal();
  // Only canupo needs the input's classes, because its run replays them. For the others, old
  // labels must not reach the output.
  CloudRead read = readCloud(input, o.classifier == "canupo");
  if (!read.cloud) {
    // The progress display is closed before the message goes out, here and at the other failures.
    progress.finish(false);
    err << "qlx_classify: " << read.error << "\n";
    return kBadInputExit;
  }
  out << "points: " << read.cloud->size() << "\n";
  progress.enterPhase("classifying");

  RunResult r;
  {
    // The slots that do the host's work are connected only while this object lives, so classify
    // has to run inside this block. They are disconnected again before writing.
    HostRuns host(o.refine);
    try {
      r = runClassifier(o, *read.cloud);
    } catch (const std::bad_alloc&) {
      // The assignment did not take place, so ok is still false and the run ends in the failure
      // branch below.
      r.status = "not enough memory";
    }
  }
  // Printed before the success check, so that a failed run shows its status in the summary too.
  out << "classifier: " << o.classifier << "\nstatus: " << r.status << "\n";
  if (!r.ok) {
    progress.finish(false);
    err << "qlx_classify: the " << o.classifier << " classifier failed (status " << r.status << "); nothing written\n";
    return kFailedExit;
  }
  progress.enterPhase("writing");
  LasLayout layout = read.layout;
  vkPointCloud* result = read.cloud.get();
  if (r.made) {
    // The new cloud's z is the height above the terrain itself.
    const CCVector3d shift = r.made->getGlobalShift();
    // Global values are stored values minus the shift. With a z shift of -350 left in place, a
    // height of 2.5 m would be written as 352.5.
    r.made->setGlobalShift(shift.x, shift.y, 0.0);
    // The header offset follows the heights: at a scale of 0.001, 2.5 m is stored as 2500.
    layout.offset[2] = 0.0;
    result = r.made.get();
  }
  std::map<int, std::uint64_t> counts;
  std::string error;
  // An output that cannot be written shares its exit code with a failed classifier; only an
  // unreadable input has its own.
  if (!writeClassifiedLas(*result, layout, output, &counts, &error)) {
    progress.finish(false);
    err << "qlx_classify: " << error << "\n";
    return kFailedExit;
  }
  progress.finish(true);
  out << "output: " << ql::common::pathToUtf8(output) << "\nwritten: " << result->size() << "\n";
  // The map is ordered by key, so the classes are listed in ascending order, and only those that
  // were counted appear.
  for (const auto& [code, count] : counts) out << "class " << code << ": " << count << "\n";
  return kDoneExit;
}

}  // namespace ql::classify_cli
