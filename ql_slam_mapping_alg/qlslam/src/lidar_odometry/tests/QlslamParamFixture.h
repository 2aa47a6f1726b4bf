/*
 * Generates the parameter files for the tests and checks a loaded ParamServer against them. One
 * table of tuning keys drives both sides: a key's position and the variant determine its value,
 * which is written out as JSON text and later computed again for the comparison. A caller builds a
 * case with standardCase, may edit its entries, has writeFixtures turn them into YAML, loads the
 * parameters, and then calls the expect functions with the same folder and variant. Since values
 * depend on position, inserting a key shifts the values of those after it, in the files and in the
 * expectations alike.
 */
#pragma once
// Task files (mapconfig.yaml) and tuning files (qlslam.yaml) of the legacy run
// parameters, written by python3-yaml from tables: every tuning key with the
// type of its field, in the order the parameters are read, and per key a
// value that no other key shares (exact in single precision), in two
// variants so that a second load can be told from the first.
#include <gtest/gtest.h>

#include <Eigen/Core>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/ParamServer.h"
#include "ql_test/RunCommand.h"

namespace qlslam_test {

// Selects how a key's number is generated, how it is written, and how long its list is. The
// distinction between Int and Float also shows in the file, where an Int appears without a decimal
// point.
enum class ValueKind {
  Int,
  Float,
  Double,
  Bool,
  List3,
  List9,
};

// Ties a key's name in the file to a reader for the matching field, so that the checks can loop
// over the table without naming fields.
struct TuningKey {
  const char* name;
  ValueKind kind;
  // The field of the same name, as numbers (a bool as 0 or 1).
  std::vector<double> (*field)(const ql::qlslam_mapper::ParamServer&);
};

// The numbers of one field of the record.
template <auto Member>
std::vector<double> memberNumbers(const ql::qlslam_mapper::ParamServer& p) {
  // The member pointer is a template argument, so each field gets its own plain function, which
  // fits the function pointer in TuningKey.
  const auto& value = p.*Member;
  // if constexpr drops the branch that doesn't fit the field's type; the cast to double would not
  // compile for a vector.
  if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::vector<double>>)
    return value;
  else
    return {static_cast<double>(value)};
}

// A table row: the key named like the field, and the field.
// clang-format off
#define QLSLAM_TEST_KEY(name, kind) TuningKey{#name, ValueKind::kind, memberNumbers<&ql::qlslam_mapper::ParamServer::name>}
// clang-format on

// Every key of the tuning file, in reading order, with the type of its field
// ("read as double" floats are Float here: the field is a float).
inline const std::vector<TuningKey>& tuningKeys() {
  // Built on the first call and shared afterwards, so references to it stay valid. The first two
  // rows must keep their places: expectTaskFields relies on literal distances that come from
  // indices 0 and 1.
  static const std::vector<TuningKey> keys = {
      QLSLAM_TEST_KEY(scan_match_mindis, Float),
      QLSLAM_TEST_KEY(scan_match_maxdis, Float),
      QLSLAM_TEST_KEY(Cell_Size_scan2map_x, Int),
      QLSLAM_TEST_KEY(Cell_Size_scan2map_y, Int),
      QLSLAM_TEST_KEY(Cell_Size_scan2map_z, Int),
      QLSLAM_TEST_KEY(dis_indoor, Float),
      QLSLAM_TEST_KEY(imuWeight_nub, Float),
      QLSLAM_TEST_KEY(imuWeight_roll, Float),
      QLSLAM_TEST_KEY(imu_err, Float),
      QLSLAM_TEST_KEY(imu_tp, Float),
      QLSLAM_TEST_KEY(time_log_th, Float),
      QLSLAM_TEST_KEY(imuInterpolationFlag, Bool),
      QLSLAM_TEST_KEY(imuAberrationFlag, Bool),
      QLSLAM_TEST_KEY(cloudSizeRatio, Float),
      QLSLAM_TEST_KEY(cloudSizeRatio1, Float),
      QLSLAM_TEST_KEY(initTime_th, Float),
      QLSLAM_TEST_KEY(slow_mapping_hz, Float),
      QLSLAM_TEST_KEY(fast_mapping_hz, Float),
      QLSLAM_TEST_KEY(imu_odom, Bool),
      QLSLAM_TEST_KEY(useImuHeadingInitialization, Bool),
      QLSLAM_TEST_KEY(N_SCAN, Int),
      QLSLAM_TEST_KEY(Horizon_SCAN, Int),
      QLSLAM_TEST_KEY(Frequency_Lidar, Int),
      QLSLAM_TEST_KEY(useGpsElevation, Bool),
      QLSLAM_TEST_KEY(gpsCovThreshold, Float),
      QLSLAM_TEST_KEY(poseCovThreshold, Float),
      QLSLAM_TEST_KEY(AdjacentLaserPoseDis, Float),
      QLSLAM_TEST_KEY(AdjacentGpsPoseDis, Float),
      QLSLAM_TEST_KEY(gpsInitTime, Float),
      QLSLAM_TEST_KEY(maxGpsInitDuration, Float),
      QLSLAM_TEST_KEY(gpsAntennaPos, List3),
      QLSLAM_TEST_KEY(lineFittingThreshold, Float),
      QLSLAM_TEST_KEY(icpRegistrationThreshold, Float),
      QLSLAM_TEST_KEY(gpsOptInterpolationFlag, Bool),
      QLSLAM_TEST_KEY(gpsTimeOffsetInterpolationFlag, Bool),
      QLSLAM_TEST_KEY(L_B_Trans, List3),
      QLSLAM_TEST_KEY(L_B_RPY, List9),
      QLSLAM_TEST_KEY(L_P_Trans, List3),
      QLSLAM_TEST_KEY(extrinsicRot, List9),
      QLSLAM_TEST_KEY(extrinsicRPY, List9),
      QLSLAM_TEST_KEY(extrinsicTrans, List3),
      QLSLAM_TEST_KEY(imuPreKey, Int),
      QLSLAM_TEST_KEY(readCloud_add, Int),
      QLSLAM_TEST_KEY(imuAccNoise, Float),
      QLSLAM_TEST_KEY(imuGyrNoise, Float),
      QLSLAM_TEST_KEY(imuAccBiasN, Float),
      QLSLAM_TEST_KEY(imuGyrBiasN, Float),
      QLSLAM_TEST_KEY(imuGravity, Float),
      QLSLAM_TEST_KEY(edgeThreshold, Float),
      QLSLAM_TEST_KEY(surfThreshold, Float),
      QLSLAM_TEST_KEY(edgeFeatureMinValidNum, Int),
      QLSLAM_TEST_KEY(surfFeatureMinValidNum, Int),
      QLSLAM_TEST_KEY(odometrySurfLeafSize, Float),
      QLSLAM_TEST_KEY(mappingCornerLeafSize, Float),
      QLSLAM_TEST_KEY(mappingSurfLeafSize, Float),
      QLSLAM_TEST_KEY(setMeanK_nub, Int),
      QLSLAM_TEST_KEY(setStddevMulThresh_nub, Float),
      QLSLAM_TEST_KEY(numberOfCores, Int),
      QLSLAM_TEST_KEY(setFilterMode, Bool),
      QLSLAM_TEST_KEY(map_filter_th, Float),
      QLSLAM_TEST_KEY(filterDensityTh, Float),
      QLSLAM_TEST_KEY(submap_nub, Int),
      QLSLAM_TEST_KEY(submap_dis, Float),
      QLSLAM_TEST_KEY(d_mins, Float),
      QLSLAM_TEST_KEY(d_sa, Float),
      QLSLAM_TEST_KEY(d_sb, Float),
      QLSLAM_TEST_KEY(d_ma, Float),
      QLSLAM_TEST_KEY(d_mb, Float),
      QLSLAM_TEST_KEY(d_la, Float),
      QLSLAM_TEST_KEY(d_lb, Float),
      QLSLAM_TEST_KEY(d_lla, Float),
      QLSLAM_TEST_KEY(d_llb, Float),
      QLSLAM_TEST_KEY(d_i, Float),
      QLSLAM_TEST_KEY(d_is, Float),
      QLSLAM_TEST_KEY(dz, Float),
      QLSLAM_TEST_KEY(downsampleMatchPointTH, Float),
      QLSLAM_TEST_KEY(farPointsTH, Float),
      QLSLAM_TEST_KEY(submap_corner_d, Float),
      QLSLAM_TEST_KEY(submap_surf_d, Float),
      QLSLAM_TEST_KEY(submap_ss, Float),
      QLSLAM_TEST_KEY(submap_lr, Float),
      QLSLAM_TEST_KEY(submap_mi, Float),
      QLSLAM_TEST_KEY(submap_li, Float),
      QLSLAM_TEST_KEY(cur_a, Float),
      QLSLAM_TEST_KEY(cur_b, Float),
      QLSLAM_TEST_KEY(cur_i, Float),
      QLSLAM_TEST_KEY(cur_cdis, Float),
      QLSLAM_TEST_KEY(far_laserdis, Float),
      QLSLAM_TEST_KEY(res_w, Float),
      QLSLAM_TEST_KEY(min_motion_hreshold, Float),
      QLSLAM_TEST_KEY(max_motion_hreshold, Float),
      QLSLAM_TEST_KEY(init_roll_bias, Float),
      QLSLAM_TEST_KEY(init_pitch_bias, Float),
      QLSLAM_TEST_KEY(spec_zmax, Float),
      QLSLAM_TEST_KEY(spec_zmin, Float),
      QLSLAM_TEST_KEY(spec_2d, Float),
      QLSLAM_TEST_KEY(dis_s, Float),
      QLSLAM_TEST_KEY(dis_m, Float),
      QLSLAM_TEST_KEY(dis_l, Float),
      QLSLAM_TEST_KEY(min_s, Float),
      QLSLAM_TEST_KEY(match_dis, Float),
      QLSLAM_TEST_KEY(match_rt, Float),
      QLSLAM_TEST_KEY(match_tt, Float),
      QLSLAM_TEST_KEY(match_z, Float),
      QLSLAM_TEST_KEY(sdis2_as, Float),
      QLSLAM_TEST_KEY(sdis2_bs, Float),
      QLSLAM_TEST_KEY(savg_a, Float),
      QLSLAM_TEST_KEY(sdis_a, Float),
      QLSLAM_TEST_KEY(small_b, Float),
      QLSLAM_TEST_KEY(middle_a, Float),
      QLSLAM_TEST_KEY(middle_b, Float),
      QLSLAM_TEST_KEY(large2_a, Float),
      QLSLAM_TEST_KEY(large2_b, Float),
      QLSLAM_TEST_KEY(dis_ratio, Float),
      QLSLAM_TEST_KEY(far_match_th, Float),
      QLSLAM_TEST_KEY(avg_ratio, Float),
      QLSLAM_TEST_KEY(corner_r, Int),
      QLSLAM_TEST_KEY(surf_r, Int),
      QLSLAM_TEST_KEY(c_rn, Float),
      QLSLAM_TEST_KEY(s_rn, Float),
      QLSLAM_TEST_KEY(corner_d, Float),
      QLSLAM_TEST_KEY(surf_dis, Float),
      QLSLAM_TEST_KEY(dis_matchs, Float),
      QLSLAM_TEST_KEY(dis_matchc, Float),
      QLSLAM_TEST_KEY(small_si, Float),
      QLSLAM_TEST_KEY(small_ci, Float),
      QLSLAM_TEST_KEY(dis_si, Float),
      QLSLAM_TEST_KEY(dis_mi, Float),
      QLSLAM_TEST_KEY(nub, Int),
      QLSLAM_TEST_KEY(corner_num, Int),
      QLSLAM_TEST_KEY(surf_num, Int),
      QLSLAM_TEST_KEY(surf_nub, Int),
      QLSLAM_TEST_KEY(opt_num, Int),
      QLSLAM_TEST_KEY(s_r, Float),
      QLSLAM_TEST_KEY(fixed_num, Int),
      QLSLAM_TEST_KEY(d_dis, Float),
      QLSLAM_TEST_KEY(d_rat, Float),
      QLSLAM_TEST_KEY(cloudKeyIndexThreshold, Float),
      QLSLAM_TEST_KEY(surroundingkeyframeAddingDistThreshold, Float),
      QLSLAM_TEST_KEY(surroundingkeyframeAddingAngleThreshold, Float),
      QLSLAM_TEST_KEY(surroundingKeyframeDensity, Float),
      QLSLAM_TEST_KEY(surroundingKeyframeSearchRadius, Float),
      QLSLAM_TEST_KEY(cloudcoreandsurfSearchRadius, Float),
      QLSLAM_TEST_KEY(surroundingKeyframeSearchTime, Float),
      QLSLAM_TEST_KEY(surroundingKeyframeSearchnum, Int),
      QLSLAM_TEST_KEY(loop_submap_downsample_pa, Float),
      QLSLAM_TEST_KEY(loop_submap_downsample_pb, Float),
      QLSLAM_TEST_KEY(loop_sence_small_th, Float),
      QLSLAM_TEST_KEY(loop_sence_middle_th, Float),
      QLSLAM_TEST_KEY(loopClosureEnableFlag, Bool),
      QLSLAM_TEST_KEY(loopfreq, Float),
      QLSLAM_TEST_KEY(PC_NUM_RING, Int),
      QLSLAM_TEST_KEY(PC_NUM_SECTOR, Int),
      QLSLAM_TEST_KEY(PC_MAX_RADIUS, Float),
      QLSLAM_TEST_KEY(NUM_EXCLUDE_RECENT, Int),
      QLSLAM_TEST_KEY(NUM_CANDIDATES_FROM_TREE, Int),
      QLSLAM_TEST_KEY(SEARCH_RATIO, Float),
      QLSLAM_TEST_KEY(SC_DIST_THRES, Float),
      QLSLAM_TEST_KEY(surroundingKeyframeSize, Int),
      QLSLAM_TEST_KEY(minTrajectoryLength, Int),
      QLSLAM_TEST_KEY(setSearchRadius, Bool),
      QLSLAM_TEST_KEY(historyKeyframeSearchRadius, Float),
      QLSLAM_TEST_KEY(historyKeyframeSearchTimeDiff, Float),
      QLSLAM_TEST_KEY(historyKeyframeSearchNum, Int),
      QLSLAM_TEST_KEY(currentKeyframeSearchNum, Int),
      QLSLAM_TEST_KEY(historyKeyframeFitnessScore, Float),
      QLSLAM_TEST_KEY(searchNumForComputeCent, Int),
      QLSLAM_TEST_KEY(fittingPlanePointNum, Int),
      QLSLAM_TEST_KEY(disToAngelThreshold, Float),
      QLSLAM_TEST_KEY(icpMatchPointsRatioTh, Float),
      QLSLAM_TEST_KEY(MinInitialresidualTh, Float),
      QLSLAM_TEST_KEY(loopCloudMatchMaxDis, Float),
      QLSLAM_TEST_KEY(setMaxCorrespondenceDistance, Float),
      QLSLAM_TEST_KEY(setMaximumIterations, Int),
      QLSLAM_TEST_KEY(setTransformationEpsilon, Double),
      QLSLAM_TEST_KEY(setEuclideanFitnessEpsilon, Double),
      QLSLAM_TEST_KEY(setAngelThreshold, Float),
      QLSLAM_TEST_KEY(scan_c_rat, Float),
      QLSLAM_TEST_KEY(scan_s_rat, Float),
      QLSLAM_TEST_KEY(scan_line_rat, Float),
      QLSLAM_TEST_KEY(scan_dis_rat, Float),
      QLSLAM_TEST_KEY(scan_c_search_n, Int),
      QLSLAM_TEST_KEY(scan_s_search_n, Int),
      QLSLAM_TEST_KEY(corner_size, Int),
      QLSLAM_TEST_KEY(avgcurature_th, Float),
      QLSLAM_TEST_KEY(map_filter_dis_th, Float),
      QLSLAM_TEST_KEY(map_filter_ratio_th, Float),
      QLSLAM_TEST_KEY(tra_filter_dis_th, Float),
      QLSLAM_TEST_KEY(tra_filter_ang_th, Float),
      QLSLAM_TEST_KEY(map_filter_setMeanK, Float),
      QLSLAM_TEST_KEY(map_filter_setStddevMulThresh, Float),
      QLSLAM_TEST_KEY(cell_size, Float),
      QLSLAM_TEST_KEY(chunkFliterPoseSizeTh, Int),
  };
  return keys;
}

#undef QLSLAM_TEST_KEY

// Linear search by exact name.
inline std::size_t tuningIndex(const std::string& name) {
  const std::vector<TuningKey>& keys = tuningKeys();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (name == keys[i].name) return i;
  // Records a failure but doesn't stop the test, so a misspelt name continues with the numbers of
  // key 0 and may cause further mismatches after this message.
  ADD_FAILURE() << "no tuning key " << name;
  return 0;
}

// The numbers of the key at index i in variant v (0 or 1). Lists of variant 1
// hold one number more than the record needs, which the load ignores.
inline std::vector<double> tuningNumbers(std::size_t i, int v) {
  const ValueKind kind = tuningKeys()[i].kind;
  // The table has fewer than 300 keys, so adding 300 for variant 1 keeps its values clear of those
  // of variant 0.
  const double base = static_cast<double>(i) + 300.0 * v;
  switch (kind) {
    // Whole numbers from 1000 or 2000 up, apart from the other kinds: Cell_Size_scan2map_x at
    // index 2 becomes 1002 or 2002.
    case ValueKind::Int: return {1000.0 * (v + 1) + static_cast<double>(i)};
    // A half is exact in binary, so the value survives being stored in a float field and can be
    // compared with EXPECT_EQ.
    case ValueKind::Float: return {base + 0.5};
    case ValueKind::Double: return {base + 0.25};
    // Neighbouring indices alternate and the second variant flips them: imuInterpolationFlag at
    // index 11 is false in variant 0 and true in variant 1. A bool can't be unique, but a second
    // load must change it.
    case ValueKind::Bool: return {(i + static_cast<std::size_t>(v)) % 2 == 0 ? 1.0 : 0.0};
    case ValueKind::List3:
    case ValueKind::List9: {
      // Adding v gives variant 1 its extra number, so a List3 has 3 or 4 entries and a List9 has 9
      // or 10.
      const int count = (kind == ValueKind::List3 ? 3 : 9) + v;
      std::vector<double> numbers;
      // Steps of 1/16 are exact in binary and stay below 1, so a list doesn't run into the next
      // key's range. gpsAntennaPos at index 30 starts 30.0625, 30.125, 30.1875 in variant 0.
      for (int k = 0; k < count; ++k) numbers.push_back(base + (k + 1) / 16.0);
      return numbers;
    }
  }
  // Reached only if kind holds a value outside the enumerators.
  return {};
}

// Lookup by name, for callers that need one particular key; an unknown name reports a failure in
// tuningIndex.
inline std::vector<double> tuningNumbers(const std::string& name, int v) { return tuningNumbers(tuningIndex(name), v); }

inline std::string jsonNumber(double value) {
  char text[64];
  // Seventeen significant digits bring a double back unchanged. %g also drops a trailing point, so
  // 1002.0 is written as 1002 and arrives in the YAML file as an integer.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

inline std::string jsonNumbers(const std::vector<double>& numbers) {
  std::string json = "[";
  // The separator goes before each element but the first, so an empty list becomes [].
  for (std::size_t k = 0; k < numbers.size(); ++k) json += (k ? ", " : "") + jsonNumber(numbers[k]);
  return json + "]";
}

// Escapes quotes and backslashes and copies other bytes as they are, so UTF-8 names pass through.
// The text must not contain control characters such as newlines, which JSON doesn't allow
// unescaped in a string.
inline std::string jsonText(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') json += '\\';
    json += c;
  }
  return json + "\"";
}

// Keys with their values as JSON texts, in file order.
using Entries = std::vector<std::pair<std::string, std::string>>;

// Lets a test alter one key of a prepared case. An existing key keeps its place in the file and a
// new one goes to the end. The value must already be JSON text, so a string has to pass through
// jsonText first.
inline void setEntry(Entries& entries, const std::string& key, const std::string& json) {
  for (auto& e : entries)
    if (e.first == key) {
      e.second = json;
      return;
    }
  entries.emplace_back(key, json);
}

// Drops the first entry with this key, to produce a file that lacks it; an absent key changes
// nothing.
inline void removeEntry(Entries& entries, const std::string& key) {
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (it->first == key) {
      entries.erase(it);
      // Erasing invalidates the loop's iterator, so the function has to leave here.
      return;
    }
}

// Renders the table as file entries. The values come from tuningNumbers, which expectTuningFields
// uses too, so the file and the expectation can't drift apart.
inline Entries tuningEntries(int v) {
  Entries entries;
  const std::vector<TuningKey>& keys = tuningKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::vector<double> numbers = tuningNumbers(i, v);
    std::string json;
    // Int, Float and Double share the default branch: each is a single number, and its digits
    // decide whether YAML sees an integer or a real.
    switch (keys[i].kind) {
      case ValueKind::Bool: json = numbers[0] != 0.0 ? "true" : "false"; break;
      case ValueKind::List3:
      case ValueKind::List9: json = jsonNumbers(numbers); break;
      default: json = jsonNumber(numbers[0]);
    }
    entries.emplace_back(keys[i].name, json);
  }
  return entries;
}

// The task file of a project folder (ending with '/'): the tuning file in its
// subfolder "tuning/", the temporary folder "temp/". Variant 0 switches the
// control points on, variant 1 off (its ControlFilePath is then not read).
inline Entries taskEntries(const std::string& folder, int v) {
  // Numbers and booleans are given as bare JSON text and strings through jsonText. A change to a
  // value here needs the same change in expectTaskFields, which repeats the literals.
  return {
      {"project_name", jsonText(v == 0 ? "工程A" : "工程B")},
      {"project_savePath", jsonText(folder + (v == 0 ? "save/" : "save_b/"))},
      {"qlslam_filename", jsonText(v == 0 ? "rec_a" : "rec_b")},
      {"project_tempPath", jsonText(folder + "temp/")},
      {"slam_mode", v == 0 ? "1" : "2"},
      {"total_pcdNum", v == 0 ? "12" : "34"},
      {"reconstruction_scope_max", v == 0 ? "60.0" : "70.0"},
      {"reconstruction_scope_min", v == 0 ? "1.0" : "2.5"},
      {"qlslamfilepath", jsonText(folder + "tuning/")},
      {"correctionfilepath", jsonText(folder + (v == 0 ? "correction_a.csv" : "correction_b.csv"))},
      {"gpsEnableFlag", v == 0 ? "true" : "false"},
      {"gpsSmoothEnableFlag", v == 0 ? "false" : "true"},
      {"ControlEnableFlag", v == 0 ? "true" : "false"},
      {"ControlFilePath", jsonText(folder + "control.txt")},
  };
}

// One project folder: YAML files (written by python3-yaml from their entries)
// and plain text files, by name relative to the folder.
struct FixtureCase {
  // The folder is joined to file names by plain concatenation, so without the final slash the
  // paths would run together.
  std::string folder;  // ends with '/'
  Entries task;
  Entries tuning;
  // Relative to the folder. A test can rename it to place the tuning file elsewhere, while the
  // task entries go to mapconfig.yaml in the folder itself.
  std::string tuning_file = "tuning/qlslam.yaml";
  std::vector<std::pair<std::string, std::string>> texts;
};

// A complete, consistent project for one variant, meant as a starting point that a test then edits
// with setEntry or removeEntry.
inline FixtureCase standardCase(const std::string& folder, int v) {
  FixtureCase c;
  c.folder = folder;
  c.task = taskEntries(folder, v);
  c.tuning = tuningEntries(v);
  c.texts = {{"temp/slam_status_log.yaml", "lidar_type: XT16\nmotor_status: 1\n"}};
  return c;
}

// Keys are escaped here, but values are inserted as they stand, so one malformed value makes the
// whole listing unreadable for Python.
inline std::string jsonObject(const Entries& entries) {
  std::string json = "{";
  for (std::size_t k = 0; k < entries.size(); ++k)
    json += (k ? ", " : "") + jsonText(entries[k].first) + ": " + entries[k].second;
  return json + "}";
}

// Writes every case (one Python run for all); false with Python's output in
// log when it fails.
inline bool writeFixtures(const std::vector<FixtureCase>& cases, const std::filesystem::path& scratch, std::string& log) {
  // The cases are gathered into one JSON document so that the interpreter and its yaml module are
  // started once, however many cases there are.
  std::string json = "[";
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const FixtureCase& c = cases[k];
    // The explicit std::string is needed because two character pointers can't be added.
    json += (k ? ",\n" : "") + std::string("{\"dir\": ") + jsonText(c.folder) + ", \"files\": {";
    json += "\"mapconfig.yaml\": " + jsonObject(c.task) + ", " + jsonText(c.tuning_file) + ": " + jsonObject(c.tuning);
    json += "}}";
  }
  json += "]";
  // The scratch folder must exist already, as nothing here creates it. The listing and the script
  // are overwritten by the next call with the same folder.
  const std::filesystem::path listing = scratch / "fixtures.json";
  const std::filesystem::path script = scratch / "write_fixtures.py";
  // The temporary stream closes at the end of the statement, so the listing is complete on disk
  // before Python opens it.
  std::ofstream(listing, std::ios::binary) << json;
  // libyaml's dumper where PyYAML has it: the same output, faster.
  std::ofstream(script, std::ios::binary) << R"(import json, os, sys, yaml
dumper = getattr(yaml, 'CSafeDumper', yaml.SafeDumper)
with open(sys.argv[1], encoding='utf-8') as f:
    cases = json.load(f)
for case in cases:
    for name, entries in case['files'].items():
        path = os.path.join(case['dir'], name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as out:
            yaml.dump(entries, out, Dumper=dumper, allow_unicode=True, sort_keys=False)
)";
  // UTF-8 mode keeps Python from falling back to the locale's encoding, which matters for the
  // non-ASCII project names. The script turns off key sorting, so the YAML keeps the order of the
  // entries.
  const ql_test::CommandResult r = ql_test::runCommand({ql_test::kPython, "-X", "utf8", script.string(), listing.string()});
  // Filled in before the exit code is checked, so the caller has the output after a success as
  // well.
  log = r.out + r.err;
  if (r.exitCode != 0) return false;
  // The plain text files come after the YAML files, and are not written at all if Python failed.
  for (const FixtureCase& c : cases)
    for (const auto& [name, text] : c.texts) {
      // The folder is a UTF-8 string; u8path keeps it from being read in the platform's native
      // narrow encoding.
      const std::filesystem::path path = std::filesystem::u8path(c.folder + name);
      // Python created the folders of the YAML files only, so one such as temp/ may still be
      // missing.
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << text;
    }
  return true;
}

// Every tuning field of p holds the numbers of variant v, and the values
// derived from the lists are their first numbers.
inline void expectTuningFields(const ql::qlslam_mapper::ParamServer& p, int v) {
  const std::vector<TuningKey>& keys = tuningKeys();
  // Compares whole vectors, so in variant 1 a list field must have kept its extra number too. The
  // comparison is exact because the generated values are exact in binary, and the key's name
  // identifies a failing row.
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].field(p), tuningNumbers(i, v)) << keys[i].name;
  // Takes the first three numbers and leaves the fourth one of variant 1 unused, which is how the
  // derived vector should have been filled.
  const auto vector3 = [v](const char* name) {
    const std::vector<double> n = tuningNumbers(name, v);
    return Eigen::Vector3d(n[0], n[1], n[2]);
  };
  // Uses the first nine numbers; filling by columns instead would give the transpose and fail the
  // comparison.
  const auto matrix3 = [v](const char* name) {
    const std::vector<double> n = tuningNumbers(name, v);
    Eigen::Matrix3d m;
    m << n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8];  // row by row
    return m;
  };
  EXPECT_EQ(p.gpsAntennaXyz, vector3("gpsAntennaPos"));
  EXPECT_EQ(p.lbTranslation, vector3("L_B_Trans"));
  EXPECT_EQ(p.lbRotation, matrix3("L_B_RPY"));
  EXPECT_EQ(p.extLPTrans, vector3("L_P_Trans"));
  EXPECT_EQ(p.extrinsicRotMatrix, matrix3("extrinsicRot"));
  EXPECT_EQ(p.extrinsicRpyMatrix, matrix3("extrinsicRPY"));
  EXPECT_EQ(p.extrinsicTransVector, vector3("extrinsicTrans"));
}

// The task fields and the values derived from them, for variant v of
// taskEntries(folder, v) with the tuning file of the same variant.
inline void expectTaskFields(const ql::qlslam_mapper::ParamServer& p, const std::string& folder, int v) {
  EXPECT_EQ(p.project_name, v == 0 ? "工程A" : "工程B");
  EXPECT_EQ(p.project_savePath, folder + (v == 0 ? "save/" : "save_b/"));
  EXPECT_EQ(p.qlslam_filename, v == 0 ? "rec_a" : "rec_b");
  EXPECT_EQ(p.project_tempPath, folder + "temp/");
  // The mode also decides cloud_add further down: mode 1 takes readCloud_add, which at index 42 is
  // 1042 in variant 0, and mode 2 gives 0.
  EXPECT_EQ(p.slam_mode, v == 0 ? 1 : 2);
  EXPECT_EQ(p.total_pcdNum, v == 0 ? 12 : 34);
  // Both scope limits are exact in single precision, so float literals can be compared with
  // EXPECT_EQ.
  EXPECT_EQ(p.reconstruction_scope_max, v == 0 ? 60.0f : 70.0f);
  EXPECT_EQ(p.reconstruction_scope_min, v == 0 ? 1.0f : 2.5f);
  EXPECT_EQ(p.qlslamfilepath, folder + "tuning/");
  EXPECT_EQ(p.correctionfilepath, folder + (v == 0 ? "correction_a.csv" : "correction_b.csv"));
  EXPECT_EQ(p.gpsEnableFlag, v == 0);
  EXPECT_EQ(p.gpsSmoothEnableFlag, v != 0);
  EXPECT_EQ(p.ControlEnableFlag, v == 0);
  EXPECT_EQ(p.ControlFilePath, v == 0 ? folder + "control.txt" : "");
  // Variant 0: slam_mode 1 takes readCloud_add; lidar_min_dis = min(0.5, 1),
  // lidar_max_dis = max(1.5, 60). Variant 1: min(300.5, 2.5), max(301.5, 70).
  EXPECT_EQ(p.cloud_add, v == 0 ? static_cast<int>(tuningNumbers("readCloud_add", 0)[0]) : 0);
  // The 0.5 here and the 301.5 below are tuning values, from scan_match_mindis at index 0 in
  // variant 0 and scan_match_maxdis at index 1 in variant 1. The other two come from the
  // reconstruction scope, so each variant covers both sources.
  EXPECT_EQ(p.lidar_min_dis, v == 0 ? 0.5f : 2.5f);
  EXPECT_EQ(p.lidar_max_dis, v == 0 ? 60.0f : 301.5f);
}

}  // namespace qlslam_test
