// The label metrics on a labelled room: a cloud against itself, a result
// with one class half swapped (hand-computed scores), matching by position
// when the order or the count differs, bounds and baselines that fail the
// run, and the refusal of bad arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "las/LasReader.h"
#include "las/LasWriter.h"
#include "survey_synth/LabelMetrics.h"
#include "survey_synth/LabelledScene.h"

namespace {

namespace fs = std::filesystem;
namespace sv = ql::survey;

struct LasFile {
  ql::las::LasHeader header;
  std::vector<ql::las::LasPoint> points;
};

LasFile readLasFile(const fs::path& p) {
  LasFile f;
  std::ifstream in(p, std::ios::binary);
  ql::las::LasReader r;
  EXPECT_TRUE(r.open(in)) << r.error();
  f.header = r.header();
  ql::las::LasPoint pt;
  while (r.readPoint(pt)) f.points.push_back(pt);
  return f;
}

void writeLasFile(const fs::path& p, const LasFile& f) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  ql::las::LasWriter w;
  ASSERT_TRUE(w.open(out, f.header)) << w.error();
  for (const auto& pt : f.points) {
    w.addToInventory(pt);
    ASSERT_TRUE(w.writePoint(pt));
  }
  ASSERT_TRUE(w.close()) << w.error();
}

// A room at 20 cm spacing as the truth.
class LabelMetrics : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ostringstream out, err;
    ASSERT_EQ(sv::runLabelledCommand({"--out", dir_.str(), "--name", "truth", "--scene", "rooms", "--spacing", "0.2"},
                                     out, err),
              0)
        << err.str();
    truth_ = readLasFile(truthPath());
    for (const auto& p : truth_.points) ++count_[p.classification];
  }
  fs::path truthPath() const { return dir_.path() / "truth.las"; }
  std::string result(const std::string& name, const std::function<void(LasFile&)>& change) const {
    LasFile f = truth_;
    change(f);
    const fs::path p = dir_.path() / (name + ".las");
    writeLasFile(p, f);
    return p.u8string();
  }
  // Runs the command; its exit code, and its "key: value" lines.
  int run(std::vector<std::string> args, std::map<std::string, std::string>* lines = nullptr) {
    std::ostringstream out, err;
    const int code = sv::runLabelMetricsCommand(args, out, err);
    log_ = out.str() + err.str();
    std::istringstream in(out.str());
    std::string line;
    while (std::getline(in, line)) {
      const auto colon = line.find(": ");
      if (lines && colon != std::string::npos) (*lines)[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return code;
  }
  // The numbers of a class line: precision, recall, f1, tp, fp, fn.
  static std::vector<double> scores(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    std::string word;
    double x;
    while (in >> word >> x) v.push_back(x);
    return v;
  }

  survey_test::TestFolder dir_;
  LasFile truth_;
  std::map<int, std::size_t> count_;
  std::string log_;
};

TEST_F(LabelMetrics, ACloudAgainstItselfScoresFullMarks) {
  std::map<std::string, std::string> l;
  ASSERT_EQ(run({"--result", truthPath().u8string(), "--truth", truthPath().u8string(), "--class", "floor=13:13",
                 "--class", "wall=12:12", "--class", "room=12,13,14:12,13,14", "--min-precision", "floor=100",
                 "--min-recall", "wall=100"},
                &l),
            0)
      << log_;
  EXPECT_EQ(l["matching"], "order");
  EXPECT_EQ(l["unmatched"], "0");
  for (const char* c : {"floor", "wall", "room"}) {
    SCOPED_TRACE(c);
    const auto s = scores(l[c]);
    ASSERT_EQ(s.size(), 6u) << l[c];
    EXPECT_EQ(s[0], 100.0);
    EXPECT_EQ(s[1], 100.0);
    EXPECT_EQ(s[2], 100.0);
    EXPECT_EQ(s[4] + s[5], 0.0);
  }
  EXPECT_EQ(scores(l["floor"])[3], count_[13]);
}

TEST_F(LabelMetrics, HalfSwappedClassGivesHandComputedScores) {
  // Every second floor point labelled as wall.
  std::size_t swapped = 0;
  const std::string r = result("swapped", [&](LasFile& f) {
    std::size_t k = 0;
    for (auto& p : f.points)
      if (p.classification == 13 && (k++ % 2 == 1)) {
        p.classification = 12;
        ++swapped;
      }
  });
  const double F = static_cast<double>(count_[13]), W = static_cast<double>(count_[12]), h = static_cast<double>(swapped);
  ASSERT_GT(h, 100);
  std::map<std::string, std::string> l;
  ASSERT_EQ(run({"--result", r, "--truth", truthPath().u8string(), "--class", "floor=13:13", "--class", "wall=12:12"}, &l), 0)
      << log_;
  // floor: tp F - h, fp 0, fn h; wall: tp W, fp h, fn 0.
  const auto floor = scores(l["floor"]), wall = scores(l["wall"]);
  ASSERT_EQ(floor.size(), 6u);
  ASSERT_EQ(wall.size(), 6u);
  EXPECT_NEAR(floor[0], 100.0, 5e-4);
  EXPECT_NEAR(floor[1], 100.0 * (F - h) / F, 5e-4);
  EXPECT_NEAR(floor[2], 2 * 100.0 * (F - h) / F * 100.0 / (100.0 + 100.0 * (F - h) / F), 5e-4);
  EXPECT_EQ(floor[3], F - h);
  EXPECT_EQ(floor[5], h);
  EXPECT_NEAR(wall[0], 100.0 * W / (W + h), 5e-4);
  EXPECT_NEAR(wall[1], 100.0, 5e-4);
  EXPECT_EQ(wall[4], h);

  // A bound above what was reached fails the run, one below does not.
  EXPECT_EQ(run({"--result", r, "--truth", truthPath().u8string(), "--class", "floor=13:13", "--min-recall", "floor=60"}), 1);
  EXPECT_NE(log_.find("floor recall"), std::string::npos) << log_;
  EXPECT_EQ(run({"--result", r, "--truth", truthPath().u8string(), "--class", "floor=13:13", "--min-recall", "floor=40",
                 "--min-precision", "floor=99"}),
            0)
      << log_;
  EXPECT_EQ(run({"--result", r, "--truth", truthPath().u8string(), "--class", "wall=12:12", "--min-precision", "wall=99.99"}), 1);
}

TEST_F(LabelMetrics, OtherOrderOrCountMatchesByPosition) {
  const std::string reversed = result("reversed", [](LasFile& f) { std::reverse(f.points.begin(), f.points.end()); });
  const std::string edited = result("edited", [](LasFile& f) {
    f.points.erase(f.points.begin() + 10);  // one truth point unmatched
    auto far = f.points.front();
    far.X += 1000000;  // 1 km away: a result point without a truth point
    f.points.push_back(far);
    f.points.push_back(f.points[5]);  // a second copy: one-to-one, so unmatched
  });
  struct Case {
    std::string path;
    const char* unmatched;
    const char* unmatched_truth;
  };
  for (const Case& c : {Case{reversed, "0", "0"}, Case{edited, "2", "1"}}) {
    SCOPED_TRACE(c.path);
    std::map<std::string, std::string> l;
    ASSERT_EQ(run({"--result", c.path, "--truth", truthPath().u8string(), "--class", "floor=13:13"}, &l), 0) << log_;
    EXPECT_EQ(l["matching"], "position");
    EXPECT_EQ(l["unmatched"], c.unmatched);
    EXPECT_EQ(l["unmatched_truth"], c.unmatched_truth);
    EXPECT_EQ(scores(l["floor"])[0], 100.0);
    EXPECT_EQ(scores(l["floor"])[1], 100.0);
  }
}

TEST_F(LabelMetrics, AClassThatABaselineBeatsFailsTheRun) {
  const std::string t = truthPath().u8string();
  // Every ceiling point called floor: F1 0 for the ceiling, which an
  // all-ceiling labelling beats.
  const std::string r = result("no_ceiling", [](LasFile& f) {
    for (auto& p : f.points)
      if (p.classification == 14) p.classification = 13;
  });
  std::map<std::string, std::string> l;
  EXPECT_EQ(run({"--result", r, "--truth", t, "--class", "ceiling=14:14", "--baseline", "14"}, &l), 1);
  EXPECT_NE(log_.find("ceiling f1 0.000 is not above the baseline 14"), std::string::npos) << log_;
  const auto base = scores(l["ceiling baseline"].substr(0, l["ceiling baseline"].find(" rule")));
  ASSERT_EQ(base.size(), 3u) << l["ceiling baseline"];
  const double N = static_cast<double>(truth_.points.size()), C = static_cast<double>(count_[14]);
  EXPECT_NEAR(base[0], 100.0 * C / N, 5e-4);
  EXPECT_EQ(base[1], 100.0);

  // The truth itself beats both rules; the height bands (scan frame: floor
  // 1.5 m below the origin, ceiling 1.5 m above) are the better of the two
  // for the floor.
  l.clear();
  EXPECT_EQ(run({"--result", t, "--truth", t, "--class", "floor=13:13", "--class", "ceiling=14:14", "--baseline", "12",
                 "--baseline", "-1.4:13,1.4:12,14"},
                &l),
            0)
      << log_;
  EXPECT_NE(l["floor baseline"].find("rule -1.4:13,1.4:12,14"), std::string::npos) << l["floor baseline"];
  EXPECT_GT(scores(l["floor baseline"])[2], 90.0) << l["floor baseline"];
  // A result as good as the baseline is not above it.
  EXPECT_EQ(run({"--result", t, "--truth", t, "--class", "all=12,13,14,1:12,13,14,1", "--baseline", "13"}), 1) << log_;
}

TEST_F(LabelMetrics, BadArgumentsReturnTwo) {
  const std::string t = truthPath().u8string();
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--result", t, "--truth", t},
      {"--result", t, "--class", "floor=13:13"},
      {"--result", t, "--truth", t, "--class", "floor=13"},
      {"--result", t, "--truth", t, "--class", "=13:13"},
      {"--result", t, "--truth", t, "--class", "floor=13:x"},
      {"--result", t, "--truth", t, "--class", "floor=13:300"},
      {"--result", t, "--truth", t, "--class", "floor=13:13", "--class", "floor=1:1"},
      {"--result", t, "--truth", t, "--class", "floor=13:13", "--min-recall", "wall=50"},
      {"--result", t, "--truth", t, "--class", "floor=13:13", "--min-recall", "floor=150"},
      {"--result", t, "--truth", t, "--class", "floor=13:13", "--baseline", "1.5:13"},
      {"--result", t, "--truth", t, "--class", "floor=13:13", "--baseline", "a:13,2"},
      {"--result", t, "--truth", t, "--class", "floor=13:13", "--bogus", "1"},
      {"--result", t, "--truth", t, "--class"},
  };
  for (const auto& args : bad) EXPECT_EQ(run(args), 2) << ::testing::PrintToString(args) << log_;
  // A file that cannot be read is a failure of the run, not of the arguments.
  EXPECT_EQ(run({"--result", dir_.str("none.las"), "--truth", t, "--class", "floor=13:13"}), 1);
  std::ostringstream out, err;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--truth", t, "--static", t}, {"--truth", t, "--static", t, "--dynamic"}, {"--bogus", t}}) {
    EXPECT_EQ(sv::runRemovalMetricsCommand(args, out, err), 2) << ::testing::PrintToString(args);
  }
}

}  // namespace
