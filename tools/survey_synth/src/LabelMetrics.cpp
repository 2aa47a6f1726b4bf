/*
 * Scores labelled or filtered point clouds against a truth cloud whose correct codes are known.
 * Both commands read the clouds, pair their points with truth points by position and count
 * agreements. The label command turns the counts into precision, recall and F1 per class, and
 * compares them with required bounds and with simple rules based on height. The removal command
 * counts how moving and static truth points were split between two output clouds. Usage errors
 * return 2 and failures 1; the outer run functions also turn exceptions into 1.
 */
#include "survey_synth/LabelMetrics.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <map>
#include <ostream>

#include "PointKdTree.h"
#include "TextNumbers.h"
#include "common/Utf8Path.h"
#include "las/LasReader.h"
#include "survey_synth/LabelledScene.h"
#include "survey_synth/Truth.h"

namespace ql::survey {
namespace {

// The largest distance, 1 mm, at which a point still counts as the same point as one of the truth;
// both commands use it.
constexpr double kMatchRadius_m = 0.001;

bool contains(const std::vector<std::uint8_t>& codes, std::uint8_t c) {
  return std::find(codes.begin(), codes.end(), c) != codes.end();
}

// An empty denominator gives 0 here. Callers that want 100 for "nothing to find" test for that
// case themselves.
double percent(std::size_t num, std::size_t den) { return den ? 100.0 * static_cast<double>(num) / den : 0.0; }

std::string fixed3(double v) {
  std::string s;
  detail::appendFixed(s, v, 3);
  return s;
}

// Accepts exactly one whole number from lo to hi. "3.5" fails the floor test, and so does NaN,
// because it is unequal to itself.
bool parseWhole(const std::string& text, double lo, double hi, double* v) {
  std::vector<double> n;
  if (!detail::parseNumbers(text, &n) || n.size() != 1 || n[0] != std::floor(n[0]) || n[0] < lo || n[0] > hi)
    return false;
  *v = n[0];
  return true;
}

// "1,2,5": codes 0 .. 255.
bool parseCodes(const std::string& text, std::vector<std::uint8_t>* codes) {
  // For "1,2,5" the parts start at 0, 2 and 4. The last part has no comma, so its end is the text
  // size, 5, and start becomes 6, which ends the loop. The <= lets a trailing comma produce one
  // more, empty part, which is then refused. On failure the codes read so far stay in the vector.
  codes->clear();
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    double v;
    if (!parseWhole(text.substr(start, comma - start), 0, 255, &v)) return false;
    codes->push_back(static_cast<std::uint8_t>(v));
    start = comma + 1;
  }
  return !codes->empty();
}

// The unsigned char parameter matters: isalnum is undefined for the negative values a plain char
// may hold. Excluding colons and spaces keeps the "name: ..." output lines easy to split.
bool plainName(const std::string& n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

}  // namespace

std::optional<LabelledCloud> readLabelledLas(const std::filesystem::path& path, std::string* error) {
  const std::string name = common::pathToUtf8(path);
  std::ifstream in(path, std::ios::binary);
  las::LasReader reader;
  if (!in || !reader.open(in)) {
    if (error) *error = "cannot read LAS " + name + (in ? ": " + reader.error() : std::string());
    return std::nullopt;
  }
  const las::LasHeader& h = reader.header();
  LabelledCloud c;
  las::LasPoint p;
  while (reader.readPoint(p)) {
    // LAS stores coordinates as integers; scale and offset from the header turn them into metres
    // or whatever unit the file uses.
    c.points.emplace_back(p.X * h.x_scale_factor + h.x_offset, p.Y * h.y_scale_factor + h.y_offset,
                          p.Z * h.z_scale_factor + h.z_offset);
    // Point formats from 6 on have a full byte for the class in a field of its own, while older
    // formats have only five bits, codes 0 to 31.
    c.codes.push_back(h.point_data_format >= 6 ? p.extended_classification : p.classification);
  }
  // The loop ends both at the last point and on a read failure, and only the reader's error tells
  // them apart. A file that breaks off gives no cloud at all, rather than a shorter one that would
  // distort the scores.
  if (!reader.error().empty()) {
    if (error) *error = name + ": " + reader.error();
    return std::nullopt;
  }
  return c;
}

// Gives for each result point the index of its truth point, or -1. Clouds of equal size are first
// compared index by index, which avoids building a tree; a single pair farther apart than radius_m
// sends the whole cloud to the search by position. Two empty clouds count as paired by order.
PointPairs pairPoints(const std::vector<Eigen::Vector3d>& result, const std::vector<Eigen::Vector3d>& truth,
                      double radius_m) {
  PointPairs pairs;
  pairs.truth_of_result.assign(result.size(), -1);
  if (result.size() == truth.size()) {
    bool same = true;
    for (std::size_t i = 0; i < result.size() && same; ++i) same = (result[i] - truth[i]).norm() <= radius_m;
    if (same) {
      pairs.by_order = true;
      for (std::size_t i = 0; i < result.size(); ++i) pairs.truth_of_result[i] = static_cast<long>(i);
      return pairs;
    }
  }
  detail::PointKdTree tree(truth);
  std::size_t matched = 0;
  for (std::size_t i = 0; i < result.size(); ++i) {
    // Points are served in the order of the result cloud, so where several lie within reach of one
    // truth point the earlier one has first choice. The unmatched_truth count below relies on
    // takeNearest handing out a truth point at most once.
    pairs.truth_of_result[i] = tree.takeNearest(result[i], radius_m);
    if (pairs.truth_of_result[i] >= 0) ++matched;
  }
  pairs.unmatched_result = result.size() - matched;
  pairs.unmatched_truth = truth.size() - matched;
  return pairs;
}

// Counts over the paired points only: a result point without a partner is neither right nor wrong
// and shows up just in the unmatched counts. result_codes must run parallel to
// pairs.truth_of_result, and truth_codes to the truth cloud that was paired. The class may have
// different codes on the two sides, and any code in its list counts.
ClassScore scoreClass(const LabelClass& c, const std::vector<std::uint8_t>& result_codes,
                      const std::vector<std::uint8_t>& truth_codes, const PointPairs& pairs) {
  ClassScore s;
  for (std::size_t i = 0; i < pairs.truth_of_result.size(); ++i) {
    const long t = pairs.truth_of_result[i];
    if (t < 0) continue;
    const bool said = contains(c.result_codes, result_codes[i]);
    const bool is = contains(c.truth_codes, truth_codes[static_cast<std::size_t>(t)]);
    if (said && is) ++s.tp;
    if (said && !is) ++s.fp;
    if (!said && is) ++s.fn;
  }
  // Nothing claimed where nothing is to be found is no error.
  const bool none = s.tp + s.fp + s.fn == 0;
  // With tp 8, fp 2 and fn 8, precision is 80, recall 50 and F1 about 61.5. If a class is claimed
  // but absent from the truth, tp + fn is 0, so recall and F1 become 0.
  s.precision = none ? 100.0 : percent(s.tp, s.tp + s.fp);
  s.recall = none ? 100.0 : percent(s.tp, s.tp + s.fn);
  s.f1 = s.precision + s.recall > 0.0 ? 2.0 * s.precision * s.recall / (s.precision + s.recall) : 0.0;
  return s;
}

// The first band whose limit lies above z wins, so bands work as height layers only when their
// limits ascend. A height equal to a limit belongs to the next band.
std::uint8_t BaselineRule::codeAt(double z) const {
  for (const auto& [limit, code] : bands)
    if (z < limit) return code;
  return rest;
}

// "0.5:2,3:5,6" gives code 2 below 0.5, code 5 from there to below 3, and 6 from 3 up. The part
// after the last comma must be a bare code and ends the parse, so "6" alone labels everything 6.
// Bands keep the order in which they are written, which codeAt depends on.
std::optional<BaselineRule> parseBaselineRule(const std::string& text) {
  BaselineRule r;
  r.text = text;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    double v;
    if (comma == std::string::npos) {
      if (!parseWhole(part, 0, 255, &v)) return std::nullopt;
      r.rest = static_cast<std::uint8_t>(v);
      return r;
    }
    const std::size_t colon = part.find(':');
    std::vector<double> z;
    if (colon == std::string::npos || !detail::parseNumbers(part.substr(0, colon), &z) || z.size() != 1 ||
        !std::isfinite(z[0]) || !parseWhole(part.substr(colon + 1), 0, 255, &v))
      return std::nullopt;
    r.bands.emplace_back(z[0], static_cast<std::uint8_t>(v));
    start = comma + 1;
  }
}

namespace {

// The least percentage a class must reach, in recall if the flag is set and in precision
// otherwise.
struct Bound {
  std::string name;
  double percent;
  bool recall;
};

int labelMetrics(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string result_path, truth_path;
  std::vector<LabelClass> classes;
  std::vector<Bound> bounds;
  std::vector<BaselineRule> baselines;
  auto bad = [&](const std::string& why) {
    err << "label-metrics: " << why << "\n";
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every option of this command takes a value, so a missing one can be reported before the name
    // is looked at.
    if (i + 1 >= args.size()) return bad(a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument " + a);
    const std::string& v = args[++i];
    if (a == "--result") {
      result_path = v;
    } else if (a == "--truth") {
      truth_path = v;
    } else if (a == "--class") {
      // "ground=2,8:2" splits at 6 and 10: the name is "ground", the result codes are "2,8" and
      // the truth code is "2". The colon has to follow the equals sign, or the length passed to
      // substr would wrap around.
      const std::size_t eq = v.find('='), colon = v.find(':');
      LabelClass c;
      if (eq == std::string::npos || colon == std::string::npos || colon < eq) return bad("bad class " + v + " (NAME=CODES:CODES)");
      c.name = v.substr(0, eq);
      if (!plainName(c.name) || !parseCodes(v.substr(eq + 1, colon - eq - 1), &c.result_codes) ||
          !parseCodes(v.substr(colon + 1), &c.truth_codes))
        return bad("bad class " + v + " (NAME=CODES:CODES, codes 0 .. 255 separated by commas)");
      // Bounds refer to a class by name, so the name must be unique.
      if (std::any_of(classes.begin(), classes.end(), [&](const LabelClass& k) { return k.name == c.name; }))
        return bad("class " + c.name + " given twice");
      classes.push_back(c);
    } else if (a == "--min-precision" || a == "--min-recall") {
      const std::size_t eq = v.find('=');
      std::vector<double> n;
      if (eq == std::string::npos || !detail::parseNumbers(v.substr(eq + 1), &n) || n.size() != 1 || !(n[0] >= 0.0) ||
          n[0] > 100.0)
        return bad("bad bound " + v + " (NAME=percent)");
      bounds.push_back({v.substr(0, eq), n[0], a == "--min-recall"});
    } else if (a == "--baseline") {
      const auto r = parseBaselineRule(v);
      if (!r) return bad("bad baseline " + v + " (CODE or Z1:C1,Z2:C2,...,C)");
      baselines.push_back(*r);
    } else {
      return bad("unknown argument " + a);
    }
  }
  if (result_path.empty() || truth_path.empty()) return bad("--result and --truth are required");
  if (classes.empty()) return bad("at least one --class is required");
  // Checked after all arguments, because a bound may stand before its class. Without it a misspelt
  // name would match no class below and the bound would silently not be tested.
  for (const Bound& b : bounds)
    if (std::none_of(classes.begin(), classes.end(), [&](const LabelClass& c) { return c.name == b.name; }))
      return bad("a bound names the unknown class " + b.name);

  std::string error;
  const auto result = readLabelledLas(common::pathFromUtf8(result_path), &error);
  if (!result) {
    err << "label-metrics: " << error << "\n";
    return 1;
  }
  const auto truth = readLabelledLas(common::pathFromUtf8(truth_path), &error);
  if (!truth) {
    err << "label-metrics: " << error << "\n";
    return 1;
  }
  const PointPairs pairs = pairPoints(result->points, truth->points, kMatchRadius_m);
  out << "matching: " << (pairs.by_order ? "order" : "position") << "\n";
  out << "result_points: " << result->points.size() << "\n";
  out << "truth_points: " << truth->points.size() << "\n";
  out << "unmatched: " << pairs.unmatched_result << "\n";
  out << "unmatched_truth: " << pairs.unmatched_truth << "\n";

  // Each baseline labels the truth cloud itself.
  PointPairs self;
  // The baseline codes are made from the truth points in their own order, so an identity pairing
  // lets scoreClass rate them like a result, with no point unmatched.
  self.by_order = true;
  self.truth_of_result.resize(truth->points.size());
  for (std::size_t i = 0; i < self.truth_of_result.size(); ++i) self.truth_of_result[i] = static_cast<long>(i);
  std::vector<std::vector<std::uint8_t>> baseline_codes;
  for (const BaselineRule& r : baselines) {
    std::vector<std::uint8_t> codes(truth->points.size());
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = r.codeAt(truth->points[i].z());
    baseline_codes.push_back(std::move(codes));
  }

  // A missed requirement is counted and the loop goes on, so one run reports all classes before
  // the exit code is set.
  int failures = 0;
  for (const LabelClass& c : classes) {
    const ClassScore s = scoreClass(c, result->codes, truth->codes, pairs);
    out << c.name << ": precision " << fixed3(s.precision) << " recall " << fixed3(s.recall) << " f1 " << fixed3(s.f1)
        << " tp " << s.tp << " fp " << s.fp << " fn " << s.fn << "\n";
    for (const Bound& b : bounds) {
      if (b.name != c.name) continue;
      const double got = b.recall ? s.recall : s.precision;
      // The unrounded score is compared, and one equal to the bound passes.
      if (got < b.percent) {
        err << "label-metrics: " << c.name << (b.recall ? " recall " : " precision ") << fixed3(got) << " below "
            << b.percent << "\n";
        ++failures;
      }
    }
    if (baselines.empty()) continue;
    std::size_t best = 0;
    ClassScore best_score;
    for (std::size_t k = 0; k < baselines.size(); ++k) {
      const ClassScore b = scoreClass(c, baseline_codes[k], truth->codes, self);
      // The k == 0 test takes over the first rule even if its F1 is 0, so best_score holds a real
      // score. On a tie the earlier rule stays.
      if (k == 0 || b.f1 > best_score.f1) {
        best = k;
        best_score = b;
      }
    }
    out << c.name << " baseline: precision " << fixed3(best_score.precision) << " recall "
        << fixed3(best_score.recall) << " f1 " << fixed3(best_score.f1) << " rule " << baselines[best].text << "\n";
    // A tie fails too: the result has to beat the best simple rule, not merely match it. A
    // baseline that reaches 100 therefore can't be passed.
    if (!(s.f1 > best_score.f1)) {
      err << "label-metrics: " << c.name << " f1 " << fixed3(s.f1) << " is not above the baseline "
          << baselines[best].text << " (" << fixed3(best_score.f1) << ")\n";
      ++failures;
    }
  }
  out << "failed: " << failures << "\n";
  return failures ? 1 : 0;
}

int removalMetrics(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string truth_path, static_path, dynamic_path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A null target marks an unknown option, which lets the test below choose between the two
    // messages.
    std::string* target = a == "--truth" ? &truth_path : a == "--static" ? &static_path
                                                     : a == "--dynamic"  ? &dynamic_path
                                                                         : nullptr;
    if (!target || i + 1 >= args.size()) {
      err << "removal-metrics: " << (target ? a + " needs a value" : "unknown argument " + a) << "\n";
      return 2;
    }
    *target = args[++i];
  }
  if (truth_path.empty() || static_path.empty() || dynamic_path.empty()) {
    err << "removal-metrics: --truth, --static and --dynamic are required\n";
    return 2;
  }
  std::string error;
  const auto truth = readLabelledLas(common::pathFromUtf8(truth_path), &error);
  // Each file is read only if the one before succeeded. So error still holds the first failure,
  // and testing removed alone proves that all three clouds are there.
  const auto kept = truth ? readCloudPoints(common::pathFromUtf8(static_path), &error) : std::nullopt;
  const auto removed = kept ? readCloudPoints(common::pathFromUtf8(dynamic_path), &error) : std::nullopt;
  if (!removed) {
    err << "removal-metrics: " << error << "\n";
    return 1;
  }
  // One tree serves both clouds, so a truth point claimed by the static cloud isn't available to
  // the dynamic one. A second copy of it finds no partner and counts as invented, unless another
  // truth point lies within the radius.
  detail::PointKdTree tree(truth->points);
  std::size_t invented = 0, static_kept = 0, dynamic_kept = 0, static_removed = 0, dynamic_removed = 0;
  for (const auto* cloud : {&*kept, &*removed}) {
    // The address tells which of the two clouds is being counted.
    const bool is_static_cloud = cloud == &*kept;
    for (const Eigen::Vector3d& p : *cloud) {
      const long t = tree.takeNearest(p, kMatchRadius_m);
      if (t < 0) {
        ++invented;
        continue;
      }
      const bool moving = truth->codes[static_cast<std::size_t>(t)] == truth_code::kMoving;
      if (is_static_cloud)
        ++(moving ? dynamic_kept : static_kept);
      else
        ++(moving ? dynamic_removed : static_removed);
    }
  }
  const std::size_t n_moving = static_cast<std::size_t>(
      std::count(truth->codes.begin(), truth->codes.end(), truth_code::kMoving));
  const std::size_t n_static = truth->codes.size() - n_moving;
  // Truth points found in neither cloud: with 1000 in the truth and 990 paired, 10 are lost. The
  // sizes are unsigned, so this needs each truth point to be paired at most once.
  const std::size_t lost = truth->points.size() - (static_kept + dynamic_kept + static_removed + dynamic_removed);
  out << "truth_points: " << truth->points.size() << "\n";
  out << "truth_moving_points: " << n_moving << "\n";
  out << "static_points: " << kept->size() << "\n";
  out << "dynamic_points: " << removed->size() << "\n";
  // Without any moving points there was nothing to remove, which counts as 100 instead of the 0
  // that percent would give; the static line does the same.
  out << "moving_in_dynamic_percent: " << fixed3(n_moving ? percent(dynamic_removed, n_moving) : 100.0) << "\n";
  out << "static_in_static_percent: " << fixed3(n_static ? percent(static_kept, n_static) : 100.0) << "\n";
  out << "moving_in_static: " << dynamic_kept << "\n";
  out << "static_in_dynamic: " << static_removed << "\n";
  out << "lost: " << lost << "\n";
  out << "invented: " << invented << "\n";
  // These figures are only reported, not judged: once the files are read the command succeeds
  // whatever the numbers are.
  return 0;
}

template <typename Run>
int guarded(const char* name, Run run, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Keeps exceptions, such as a failed allocation on a huge cloud, from leaving the command. They
  // become a message and the return value 1, while the codes returned by run pass through
  // unchanged.
  try {
    return run(args, out, err);
  } catch (const std::exception& e) {
    err << name << ": " << e.what() << "\n";
  } catch (...) {
    err << name << ": unknown failure\n";
  }
  return 1;
}

}  // namespace

int runLabelMetricsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return guarded("label-metrics", labelMetrics, args, out, err);
}

int runRemovalMetricsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return guarded("removal-metrics", removalMetrics, args, out, err);
}

}  // namespace ql::survey
