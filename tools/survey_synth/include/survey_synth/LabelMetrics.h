#pragma once
// Scores of a classification and of a removal of moving objects against a
// labelled truth cloud (the classification field of a LAS file holds the
// code of each point).
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "ql_survey_synth_export.h"

namespace ql::survey {

struct LabelledCloud {
  std::vector<Eigen::Vector3d> points;
  std::vector<std::uint8_t> codes;
};

// x, y, z and classification of an uncompressed LAS file; nullopt and *error
// when it cannot be read.
QL_SURVEY_SYNTH_EXPORT std::optional<LabelledCloud> readLabelledLas(const std::filesystem::path& path,
                                                                    std::string* error = nullptr);

// Pairs of result and truth points: by order when the counts agree and every
// pair lies within the radius, else each result point in turn takes the
// nearest truth point not taken yet within the radius.
struct PointPairs {
  bool by_order = false;
  std::vector<long> truth_of_result;  // -1: no truth point within the radius
  std::size_t unmatched_result = 0;
  std::size_t unmatched_truth = 0;
};
QL_SURVEY_SYNTH_EXPORT PointPairs pairPoints(const std::vector<Eigen::Vector3d>& result,
                                             const std::vector<Eigen::Vector3d>& truth, double radius_m = 0.001);

// A class as the result writes it and as the truth codes it.
struct LabelClass {
  std::string name;
  std::vector<std::uint8_t> result_codes;
  std::vector<std::uint8_t> truth_codes;
};

// Percentages; a class that neither side holds scores 100.
struct ClassScore {
  std::size_t tp = 0, fp = 0, fn = 0;
  double precision = 0.0, recall = 0.0, f1 = 0.0;
};

// Over the paired points only.
QL_SURVEY_SYNTH_EXPORT ClassScore scoreClass(const LabelClass& c, const std::vector<std::uint8_t>& result_codes,
                                             const std::vector<std::uint8_t>& truth_codes, const PointPairs& pairs);

// A trivial labelling: one code for every point, or height bands
// "Z1:C1,Z2:C2,...,C" (z below Z1 gives C1, else below Z2 gives C2, ..., the
// rest C).
struct BaselineRule {
  std::string text;
  std::vector<std::pair<double, std::uint8_t>> bands;
  std::uint8_t rest = 0;
  std::uint8_t codeAt(double z) const;
};
QL_SURVEY_SYNTH_EXPORT std::optional<BaselineRule> parseBaselineRule(const std::string& text);

// "label-metrics": --result <las> --truth <las> --class NAME=CODES:CODES...
//   [--min-precision NAME=P]... [--min-recall NAME=P]... [--baseline RULE]...
// CODES are comma lists, result codes first. Prints the matching, then per
// class "NAME: precision P recall R f1 F tp n fp n fn n" (percent), with
// baselines "NAME baseline: ..." of the best rule. 0 when every bound holds
// and every class beats its best baseline on F1, 1 when one does not or an
// input cannot be read, 2 on bad arguments.
QL_SURVEY_SYNTH_EXPORT int runLabelMetricsCommand(const std::vector<std::string>& args, std::ostream& out,
                                                  std::ostream& err);

// "removal-metrics": --truth <las> --static <cloud> --dynamic <cloud>. Points
// are paired by position (1 mm). Prints the share of the truth's moving
// points (code 18) found in the dynamic cloud, the share of its other points
// kept in the static cloud, the points lost (in neither) and invented (in no
// truth). 0 on success, 1 when an input cannot be read, 2 on bad arguments.
QL_SURVEY_SYNTH_EXPORT int runRemovalMetricsCommand(const std::vector<std::string>& args, std::ostream& out,
                                                    std::ostream& err);

}  // namespace ql::survey
