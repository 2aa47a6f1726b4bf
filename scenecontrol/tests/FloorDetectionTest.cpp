/*
 * Checks floor detection on point clouds through VKHObjectControl. detectFloors counts points per
 * rounded centimetre of height, walks the counts from the largest down and accepts levels until a
 * count falls below the given ratio of the last accepted one; each level then yields a slice of
 * the points 10 to 130 cm above it. The tests feed it built layers, a generated scene with a numpy
 * model as reference, and missing or odd input. The slices have no parent, so the tests free them.
 * detectPointCloud is checked apart and returns an empty cloud.
 */
#include "SceneControlMessageCapture.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "survey_synth/LabelledScene.h"
#include "vkGenericGLDisplay.h"
#include "vkHObject.h"
#include "vkPointCloud.h"
#include "vkhostTesting.h"

#include <ql_test/PythonOracle.h>

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using KT::SceneControl::VKHObjectControl;

// The count leaves out the marker that floorCloud adds, so a layer of 1000 puts 1001 points into
// the cloud, 1000 of them at the height of the layer.
struct FloorLayer {
  float z;
  int count;
};

// Layers of points at fixed heights, each with one marker point 0.5 m above
// it, inside the band of that layer when it is a level. Every point carries
// its index in the field "Index".
std::unique_ptr<vkPointCloud> floorCloud(const std::vector<FloorLayer>& layers) {
  auto cloud = std::make_unique<vkPointCloud>("stack");
  for (const FloorLayer& layer : layers) {
    for (int i = 0; i < layer.count; ++i)
      cloud->addPoint(CCVector3(0.001f * static_cast<float>(i), 0.0f, layer.z));
    // At 50 cm up the marker lies inside the band from 10 to 130 cm, while the layer itself lies
    // below it. The marker's own count of 1 is too small to pass the ratios used here.
    cloud->addPoint(CCVector3(-1.0f, 0.0f, layer.z + 0.5f));
  }
  const int index = cloud->addScalarField("Index");
  for (unsigned i = 0; i < cloud->size(); ++i)
    cloud->getScalarField(index)->setValue(i, static_cast<float>(i));
  return cloud;
}

// Deleting a null entry does nothing, so lists with a failed slice can be passed too. Clearing the
// list leaves the caller no dangling pointers.
void floorFree(std::vector<vkPointCloud*>& clouds) {
  for (vkPointCloud* c : clouds)
    delete c;
  clouds.clear();
}

TEST(FloorDetection, PeaksAgainstTheLastAcceptedCountAndTwoMetresApart) {
  struct Case {
    const char* what;
    std::vector<FloorLayer> layers;
    float ratio;
    std::vector<float> markers;  // the marker heights of the slices, in order
  };
  // The ratio is taken against the last accepted count, not the largest: 400 / 1000 = 0.4 would
  // fail 0.6, but 400 / 600 = 0.67 passes. Equality passes too, as 600 / 1000 against 0.6 shows. A
  // peak less than 200 cm from an accepted level is skipped.
  const Case cases[] = {
      {"3 m apart, 0.6 passes 0.5", {{0.0f, 50000}, {3.0f, 30000}}, 0.5f, {0.5f, 3.5f}},
      {"3 m apart, 0.6 ends at 0.7", {{0.0f, 50000}, {3.0f, 30000}}, 0.7f, {0.5f}},
      {"1.5 m above is skipped", {{0.0f, 1000}, {1.5f, 900}}, 0.5f, {0.5f}},
      {"2.00 m above is not", {{0.0f, 1000}, {2.0f, 900}}, 0.5f, {0.5f, 2.5f}},
      {"400 / 600 passes 0.6", {{0.0f, 1000}, {3.0f, 600}, {6.0f, 400}}, 0.6f, {0.5f, 3.5f, 6.5f}},
      {"lowest first whatever the counts", {{3.0f, 300}, {-4.0f, 1000}}, 0.2f, {-3.5f, 3.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cloud = floorCloud(c.layers);
    // Size 5 and the hidden state must not carry over to the slices, which come out visible with
    // size 0. The display must carry over.
    cloud->setPointSize(5);
    cloud->setVisible(false);
    vkGenericGLDisplay view;
    cloud->setDisplay(&view);
    VKHObjectControl control(cloud.get());
    std::vector<vkPointCloud*> slices = control.detectFloors(c.ratio);
    ASSERT_EQ(slices.size(), c.markers.size());
    for (std::size_t k = 0; k < slices.size(); ++k) {
      ASSERT_TRUE(slices[k]);
      EXPECT_EQ(slices[k]->getName(), QString("stack-floor[%1]").arg(k + 1));
      ASSERT_EQ(slices[k]->size(), 1u);
      EXPECT_FLOAT_EQ(slices[k]->getPoint(0)->z, c.markers[k]);
      EXPECT_TRUE(slices[k]->isVisible());
      EXPECT_EQ(slices[k]->getDisplay(), &view);
      EXPECT_EQ(slices[k]->getPointSize(), 0);
      EXPECT_EQ(slices[k]->getParent(), nullptr);
      EXPECT_GE(slices[k]->getScalarFieldIndexByName("Index"), 0);
    }
    EXPECT_EQ(cloud->getChildrenNumber(), 0u);
    floorFree(slices);
  }
}

TEST(FloorDetection, PrintsTheAcceptedBinsAndLevelsAndWritesItsSteps) {
  auto cloud = floorCloud({{-0.5f, 50000}, {2.5f, 30000}});
  VKHObjectControl control(cloud.get());
  scenecontrol_test::QtMessageCapture capture;
  testing::internal::CaptureStdout();
  std::vector<vkPointCloud*> slices = control.detectFloors(0.5f);
  const std::string out = testing::internal::GetCapturedStdout();
  // Bin ids count centimetres from the lowest height, here -50 cm, so the level at 250 cm has id
  // 250 - (-50) = 300. The markers lie in other bins and do not add to the counts.
  EXPECT_EQ(out,
            "> cur_bar_points: 50000, cur_bar_id: 0\n\r> cur_bar_points: 30000, cur_bar_id: 300\n\r"
            "> ground -50 cm\n\r> ground 250 cm\n\r");
  QStringList texts;
  for (const auto& e : capture.entries())
    texts << e.text;
  EXPECT_EQ(texts, (QStringList{"Start performing feature extraction!", "perform algorithmic feature extraction!",
                                "feature algorithm extraction completed!", "algorithm execution ends!"}));
  EXPECT_EQ(slices.size(), 2u);
  floorFree(slices);
}

TEST(FloorDetection, HeightsRoundToCentimetresAndTheBandIncludesBothEnds) {
  struct Case {
    float floorZ;  // band [L + 10, L + 130] cm above it
    float probeZ;
    bool inSlice;
  };
  // The band starts from the rounded floor height: 1.13 m is 113 cm, which gives 123 to 243. The
  // probe is rounded to the nearest centimetre as well before it is compared.
  const Case cases[] = {
      {0.0f, 0.096f, true},     // 9.6 -> 10 cm, the low end
      {0.0f, 0.094f, false},    // 9 cm
      {0.0f, 1.304f, true},     // 130 cm, the high end
      {0.0f, 1.306f, false},    // 131 cm (truncation would keep it)
      {-0.30f, 0.996f, true},   // 100 cm, the high end of [-20, 100]
      {-0.30f, 1.006f, false},  // 101 cm
      {1.13f, 1.234f, true},    // 123 cm, the low end of [123, 243]
      {1.13f, 1.226f, true},    // 122.6 -> 123 cm (truncation would drop it)
      {1.13f, 1.224f, false},   // 122 cm
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.floorZ << " " << c.probeZ);
    vkPointCloud cloud("band");
    // With 1000 floor points, the single probe has a ratio of 0.001 and cannot become a level, so
    // the slice holds the probe or nothing.
    for (int i = 0; i < 1000; ++i)
      cloud.addPoint(CCVector3(0.0f, 0.0f, c.floorZ));
    cloud.addPoint(CCVector3(1.0f, 0.0f, c.probeZ));
    std::vector<vkPointCloud*> slices = VKHObjectControl(&cloud).detectFloors(0.5f);
    ASSERT_EQ(slices.size(), 1u);
    ASSERT_TRUE(slices[0]);
    EXPECT_EQ(slices[0]->size(), c.inSlice ? 1u : 0u);
    floorFree(slices);
  }
}

TEST(FloorDetection, HostWithoutReservationOrCloneGivesANullEntryAtThatLevel) {
  using vkhost::testing::AllocationKind;
  for (const AllocationKind kind : {AllocationKind::ReferenceReserve, AllocationKind::Clone}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto cloud = floorCloud({{0.0f, 5000}, {3.0f, 4000}});
    // Armed with 1, the hook costs the lowest level its slice and leaves the next one intact.
    // Setting it back to 0 afterwards keeps a leftover failure out of later calls.
    vkhost::testing::FailNextAllocation(kind, 1);
    std::vector<vkPointCloud*> slices = VKHObjectControl(cloud.get()).detectFloors(0.5f);
    vkhost::testing::FailNextAllocation(kind, 0);
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0], nullptr);
    ASSERT_TRUE(slices[1]);
    // The number is the place of the level, so it stays 2 although the first slice is null.
    EXPECT_EQ(slices[1]->getName(), "stack-floor[2]");
    floorFree(slices);
  }
}

TEST(FloorDetection, WithoutCloudOrPointsThereAreNoLevels) {
  scenecontrol_test::QtMessageCapture capture;
  EXPECT_TRUE(VKHObjectControl(nullptr).detectFloors(0.5f).empty());
  ASSERT_EQ(capture.entries().size(), 2u);
  EXPECT_EQ(capture.entries()[0].text, "Start performing feature extraction!");
  EXPECT_EQ(capture.entries()[1].text, "error nullptr");
  vkHObject node("node");
  EXPECT_TRUE(VKHObjectControl(&node).detectFloors(0.5f).empty());
  vkPointCloud empty("empty");
  EXPECT_TRUE(VKHObjectControl(&empty).detectFloors(0.5f).empty());
  // Points without a height (non-finite) are in no bin and no slice.
  vkPointCloud odd("odd");
  for (int i = 0; i < 100; ++i)
    odd.addPoint(CCVector3(0.0f, 0.0f, 0.0f));
  odd.addPoint(CCVector3(0.0f, 0.0f, std::nanf("")));
  // 1e30 is a finite float, but as 1e32 cm it fits no 64-bit integer, so it has to stay out of the
  // bins just like NaN. The slice holds the point at 0.5 m alone.
  odd.addPoint(CCVector3(0.0f, 0.0f, 1e30f));
  odd.addPoint(CCVector3(0.0f, 0.0f, 0.5f));
  std::vector<vkPointCloud*> slices = VKHObjectControl(&odd).detectFloors(0.5f);
  ASSERT_EQ(slices.size(), 1u);
  ASSERT_TRUE(slices[0]);
  EXPECT_EQ(slices[0]->size(), 1u);
  floorFree(slices);
}

// Answers one pair of context and source text. For other texts it returns a null QString, which
// makes Qt go on to the next translator or fall back to the source text.
class FloorTranslator : public QTranslator {
 public:
  // With no file loaded the base class would report itself empty; false tells Qt that there are
  // translations to use.
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    return QString(context) == "vkhobjectcontrol" && QString(source) == "floor" ? QString("etage") : QString();
  }
};

TEST(FloorDetection, SliceNamesUseTheTranslatedFloorText) {
  int argc = 1;
  char name[] = "scenecontrol_tests";
  char* argv[] = {name, nullptr};
  // Qt allows one application object at a time, so an existing one is reused. A new one refers to
  // argc and argv for its whole life, which is why they are declared before it.
  std::unique_ptr<QCoreApplication> app;
  if (!QCoreApplication::instance())
    app = std::make_unique<QCoreApplication>(argc, argv);
  FloorTranslator translator;
  QCoreApplication::installTranslator(&translator);
  auto cloud = floorCloud({{0.0f, 100}});
  std::vector<vkPointCloud*> slices = VKHObjectControl(cloud.get()).detectFloors(0.5f);
  // Taken out before the assertions, since a failed ASSERT returns at once.
  QCoreApplication::removeTranslator(&translator);
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0]->getName(), "stack-etage[1]");
  floorFree(slices);
}

TEST(FloorDetection, GroundCloudIsAnEmptyPreparedCopyOutsideTheTree) {
  vkHObject root("root");
  auto* cloud = new vkPointCloud("scan");
  cloud->addPoint(CCVector3(1, 2, 3));
  cloud->addPoint(CCVector3(4, 5, 6));
  cloud->setPointSize(4);
  // The source sits under a parent, so the child counts below can tell whether the result was hung
  // into the tree.
  root.addChild(cloud, 24, -1);
  scenecontrol_test::QtMessageCapture capture;
  std::unique_ptr<vkPointCloud> ground(VKHObjectControl(cloud).detectPointCloud());
  ASSERT_TRUE(ground);
  EXPECT_EQ(ground->getName(), "res_ground");
  EXPECT_EQ(ground->size(), 0u);
  EXPECT_EQ(ground->getPointSize(), 0);
  EXPECT_EQ(ground->getParent(), nullptr);
  EXPECT_EQ(cloud->getChildrenNumber(), 0u);
  EXPECT_EQ(root.getChildrenNumber(), 1u);
  EXPECT_EQ(cloud->size(), 2u);
  EXPECT_EQ(cloud->getName(), "scan");
  EXPECT_EQ(cloud->getPointSize(), 4);
  EXPECT_EQ(cloud->getPoint(1)->z, 6.0f);

  vkHObject node("node");
  EXPECT_EQ(VKHObjectControl(&node).detectPointCloud(), nullptr);
  EXPECT_EQ(VKHObjectControl(nullptr).detectPointCloud(), nullptr);
  // Three calls give three start messages, so the line is logged even for unusable input. Unlike
  // detectFloors, a null object adds no error text.
  EXPECT_EQ(capture.count("Start performing feature extraction!"), 3);
  EXPECT_EQ(capture.entries().size(), 3u);
}

// The numpy reading of the same cloud: rounded centimetre heights, the
// histogram peaks against the last accepted count with the 2 m rule, and the
// band of each level. Prints per level, lowest first: "<cm> <count> <sum of
// indices>".
const char* const kFloorOracle = R"(
import numpy as np
z = np.fromfile('z.f32', dtype=np.float32)
ratio = np.float32(open('ratio.txt').read())
s = (z * np.float32(100)).astype(np.float64)
cm = (np.sign(s) * np.floor(np.abs(s) + 0.5)).astype(np.int64)
lo = cm.min()
hist = np.bincount(cm - lo)
order = sorted(range(len(hist)), key=lambda b: (-hist[b], b))
acc = [order[0]]
for b in order[1:]:
    if np.float32(hist[b]) / np.float32(hist[acc[-1]]) < ratio:
        break
    if all(abs(b - a) >= 200 for a in acc):
        acc.append(b)
for level in sorted(lo + a for a in acc):
    L = int(np.trunc(np.float32(level / 100.0) * np.float32(100)))
    idx = np.nonzero((cm >= L + 10) & (cm <= L + 130))[0]
    print(level, len(idx), int(idx.sum()))
)";

TEST(FloorDetection, LabelledStoreysGiveThreeLevelsAsNumpyReadsThem) {
  ql::survey::LabelledSceneOptions options;
  options.scene = "storeys";
  ql::survey::LabelledScene scene;
  std::string error;
  ASSERT_TRUE(ql::survey::makeLabelledScene(options, &scene, &error)) << error;
  ASSERT_EQ(scene.floor_levels_m.size(), 3u);

  vkPointCloud cloud("storeys");
  cloud.reserve(static_cast<unsigned>(scene.points.size()));
  for (const auto& p : scene.points)
    cloud.addPoint(CCVector3(static_cast<float>(p.position.x()), static_cast<float>(p.position.y()),
                             static_cast<float>(p.position.z())));
  const int indexField = cloud.addScalarField("Index");
  ASSERT_LT(cloud.size(), 1u << 24);  // indices exact as floats
  for (unsigned i = 0; i < cloud.size(); ++i)
    cloud.getScalarField(indexField)->setValue(i, static_cast<float>(i));

  // ratio.txt below holds the same number as text. Change both together, since the two sides must
  // compare with the same float32.
  const float ratio = 0.7f;
  testing::internal::CaptureStdout();
  std::vector<vkPointCloud*> slices = VKHObjectControl(&cloud).detectFloors(ratio);
  const std::string printed = testing::internal::GetCapturedStdout();

  ql_test::PythonOracle oracle;
  {
    // The inner scope closes z.f32 before the script reads it. The heights go out as raw floats so
    // that numpy rounds the very same values.
    std::ofstream zOut(oracle.path("z.f32"), std::ios::binary);
    for (unsigned i = 0; i < cloud.size(); ++i)
      zOut.write(reinterpret_cast<const char*>(&cloud.getPoint(i)->z), sizeof(float));
    std::ofstream(oracle.path("ratio.txt")) << "0.7";
  }
  // The model settles ties between equal counts by the lower bin and prints the lowest level
  // first, which is also the order of the slices, so row k belongs to slice k.
  ASSERT_EQ(oracle.run(kFloorOracle), 0) << oracle.log();
  std::istringstream rows(oracle.log());

  ASSERT_EQ(slices.size(), 3u) << printed;
  for (std::size_t k = 0; k < slices.size(); ++k) {
    SCOPED_TRACE(k);
    long long levelCm = 0, count = 0, indexSum = 0;
    ASSERT_TRUE(rows >> levelCm >> count >> indexSum) << oracle.log();
    ASSERT_TRUE(slices[k]);
    EXPECT_EQ(slices[k]->getName(), QString("storeys-floor[%1]").arg(k + 1));
    EXPECT_NE(printed.find("> ground " + std::to_string(levelCm) + " cm\n\r"), std::string::npos) << printed;
    ASSERT_EQ(static_cast<long long>(slices[k]->size()), count);
    const vkScalarField* f = slices[k]->getScalarField(slices[k]->getScalarFieldIndexByName("Index"));
    ASSERT_TRUE(f);
    long long sum = 0;
    // Starting at -1 lets index 0 count as ascending. Together with the count and the sum, the
    // strict order shows that no point is repeated and that the source order is kept.
    float previous = -1.0f;
    bool ascending = true;
    for (unsigned i = 0; i < slices[k]->size(); ++i) {
      sum += static_cast<long long>(f->getValue(i));
      ascending = ascending && f->getValue(i) > previous;
      previous = f->getValue(i);
    }
    EXPECT_EQ(sum, indexSum);
    EXPECT_TRUE(ascending);
    // The truth's floor in the output frame.
    const double truthZ = (scene.scene_to_output * Eigen::Vector3d(0, 0, scene.floor_levels_m[k])).z();
    EXPECT_NEAR(static_cast<double>(levelCm), truthZ * 100.0, 1.0);
  }
  floorFree(slices);
}

}  // namespace
