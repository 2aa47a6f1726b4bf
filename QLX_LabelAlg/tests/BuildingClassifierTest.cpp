// The building classifier's entry points: the payload checks and the cases
// refused before the extraction, the list handed back, and the host cloud of
// the building points.
#include "BuildingScenes.h"
#include "QLX_LabelAlg/ClasssificationAlgOutdoorBuilding.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Reaches the private entry point.
class ClasssificationAlgOutdoorBuildingTestPeer {
 public:
  // On success `resultCloud` points to a new cloud that the caller must delete.
  static int callBuildingExtraction(vkPointCloud* cloud, float voxelSize, vkPointCloud*& resultCloud,
                                    std::vector<int>& indices) {
    ClasssificationAlgOutdoorBuilding alg;
    return alg.callBuildingExtraction(cloud, voxelSize, resultCloud, indices);
  }
};

namespace {

using BuildingParams = ClasssificationAlgOutdoorBuilding::ClassificationAlgParams;

// The fields are std::any, so the stored type matters as much as the value. The null result cloud
// is cast because a bare nullptr would be stored as std::nullptr_t, and the float parameter keeps
// the voxel size from being stored as a double.
BuildingParams buildingPayload(vkPointCloud* cloud, std::vector<int>* indices, float voxelSize = 0.1f) {
  BuildingParams p;
  p.voxelSize = voxelSize;
  p.resultCloud = static_cast<vkPointCloud*>(nullptr);
  p.indices = indices;
  p.cloud = cloud;
  return p;
}

// The any_cast also checks that the returned std::any holds an int; another type would throw.
int buildingClassify(const BuildingParams& p) { return std::any_cast<int>(ClasssificationAlgOutdoorBuilding().classify(p)); }

// Collects the Qt debug messages while it lives.
class BuildingDebugLines {
 public:
  // Empties the shared buffer before the handler goes in, so texts() shows just the messages of
  // this object's lifetime. Two collectors must not overlap, because they share that buffer.
  BuildingDebugLines() {
    std::lock_guard<std::mutex> lock(mutex());
    lines().clear();
    m_previous = qInstallMessageHandler(&BuildingDebugLines::handler);
  }
  // Puts back the handler found at construction, so collectors have to end in the reverse order of
  // their creation; scoping them inside a loop body does that.
  ~BuildingDebugLines() { qInstallMessageHandler(m_previous); }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex());
    return lines();
  }

 private:
  // Qt takes a plain function pointer without a context argument, so the mutex and the buffer are
  // static and not members.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Other message types are dropped, not passed on to the previous handler.
    if (type != QtDebugMsg)
      return;
    // Qt may call the handler from whichever thread logs a message.
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back(text.toStdString());
  }
  QtMessageHandler m_previous = nullptr;
};

// Neither sorted nor free of duplicates, so that clearing, sorting or removing duplicates would
// each show as a change.
const std::vector<int> kUntouchedList = {7, 3, 7};

TEST(BuildingClassifier, UnusableInputsGiveMinusOneAndLeaveTheList) {
  auto empty = vkhost_testkit::CloudBuilder().build();
  auto small = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(1, 0, 0).point(0, 1, 4).build();
  // Two points 10 km apart along both axes: a grid of 1.6e8 cells.
  auto wide = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(10000, 10000, 0).point(1, 1, 5).build();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    vkPointCloud* cloud;
    float voxelSize;
  };
  // The last case asks for 10000 / 1e-4 = 1e8 voxels along each horizontal axis. The small cloud
  // is usable by itself, so in its cases the voxel size alone is the reason for refusal.
  const std::vector<Case> cases = {
      {"null cloud", nullptr, 0.1f},
      {"cloud without points", empty.get(), 0.1f},
      {"voxel size 0", small.get(), 0.0f},
      {"negative voxel size", small.get(), -0.1f},
      {"NaN voxel size", small.get(), nan},
      {"infinite voxel size", small.get(), inf},
      {"grid past its cell bound", wide.get(), 0.1f},
      {"octree past its voxel bound", wide.get(), 1e-4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> list = kUntouchedList;
    // A new collector for each case: the comparison below asks for exactly one message per refused
    // call.
    BuildingDebugLines debug;
    EXPECT_EQ(buildingClassify(buildingPayload(c.cloud, &list, c.voxelSize)), -1);
    EXPECT_EQ(list, kUntouchedList);
    EXPECT_EQ(debug.texts(), std::vector<std::string>{"the data is invalid!"});
  }
}

TEST(BuildingClassifier, WronglyTypedPayloadThrowsAndChangesNothing) {
  auto cloud = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(1, 0, 0).point(0, 1, 4).build();
  std::vector<int> list = kUntouchedList;
  struct Case {
    const char* name;
    std::function<void(BuildingParams&)> spoil;
  };
  // any_cast wants the exact stored type and converts nothing: a double is no float, a pointer to
  // const is another type, and a base class pointer is not cast down even when it points to a real
  // cloud.
  const std::vector<Case> cases = {
      {"voxel size as double", [](BuildingParams& p) { p.voxelSize = 0.1; }},
      {"voxel size missing", [](BuildingParams& p) { p.voxelSize.reset(); }},
      {"result cloud missing", [](BuildingParams& p) { p.resultCloud.reset(); }},
      {"result cloud as a const pointer", [](BuildingParams& p) { p.resultCloud = static_cast<const vkPointCloud*>(nullptr); }},
      {"list by value", [](BuildingParams& p) { p.indices = std::vector<int>{}; }},
      {"cloud as a generic object", [&](BuildingParams& p) { p.cloud = static_cast<vkHObject*>(cloud.get()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildingParams p = buildingPayload(cloud.get(), &list);
    // Spoils one field of a payload that is otherwise well typed, so the exception can come from
    // that field alone.
    c.spoil(p);
    EXPECT_THROW(ClasssificationAlgOutdoorBuilding().classify(p), std::bad_any_cast);
    EXPECT_EQ(list, kUntouchedList);
  }
  // Here the payload itself is wrong: an int, then an empty std::any.
  EXPECT_THROW(ClasssificationAlgOutdoorBuilding().classify(std::any(3)), std::bad_any_cast);
  EXPECT_THROW(ClasssificationAlgOutdoorBuilding().classify(std::any()), std::bad_any_cast);
}

TEST(BuildingClassifier, NullListGivesMinusOne) {
  // The same box scene succeeds in a later test, so the null list is what gets this call refused.
  auto cloud = building_test::cloudOf(building_test::boxOnGround(8.0f));
  BuildingDebugLines debug;
  EXPECT_EQ(buildingClassify(buildingPayload(cloud.get(), nullptr)), -1);
  EXPECT_EQ(debug.texts(), std::vector<std::string>{"the data is invalid!"});
}

// Finding nothing counts as success: the result is 1 and the list is emptied, unlike the refused
// inputs, which give -1 and leave the list alone.
TEST(BuildingClassifier, SceneWithoutBuildingsGivesOneAndAnEmptyList) {
  std::vector<CCVector3> ground;
  building_test::addGround(ground, 0.0f, 0.0f, 20.0f, 20.0f, 0.07f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Fifty NaN points make a cloud that is not empty, so it differs from the refused cloud without
  // points.
  const std::vector<CCVector3> unset(50, CCVector3(nan, nan, nan));
  struct Case {
    const char* name;
    const std::vector<CCVector3>& points;
  };
  for (const Case& c : {Case{"ground only", ground}, Case{"no finite point", unset}}) {
    SCOPED_TRACE(c.name);
    auto cloud = building_test::cloudOf(c.points);
    std::vector<int> list = kUntouchedList;
    EXPECT_EQ(buildingClassify(buildingPayload(cloud.get(), &list)), 1);
    EXPECT_TRUE(list.empty());
  }
}

TEST(BuildingClassifier, BoxBuildingGivesItsWallsAndTheHostCloudOfThem) {
  const std::vector<CCVector3> points = building_test::boxOnGround(8.0f);
  auto cloud = building_test::cloudOf(points);
  std::vector<int> list = kUntouchedList;
  ASSERT_EQ(buildingClassify(buildingPayload(cloud.get(), &list)), 1);
  // The extraction must not move or reorder the caller's points; the indices are compared with
  // `points` below.
  for (unsigned i = 0; i < cloud->size(); ++i)
    ASSERT_EQ(*cloud->getPoint(i), points[i]) << "the input changed at " << i;

  // Every wall point above 2 m is found once; the rest of the list is
  // ground next to the walls.
  std::vector<int> times(points.size(), 0);
  for (int i : list)
    ++times[static_cast<std::size_t>(i)];
  std::size_t walls = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].z > 2.0f) {
      ++walls;
      ASSERT_EQ(times[i], 1) << i;
    }
    // Ground points may be missing or listed once, but not twice.
    ASSERT_LE(times[i], 1) << i;
  }
  // Guards against a scene with few or no wall points, in which the loop above would check next to
  // nothing.
  EXPECT_GT(walls, 10000u);

  vkPointCloud* sentinel = nullptr;
  vkPointCloud* result = sentinel;
  std::vector<int> hostList = kUntouchedList;
  // This entry reports success as 0, whereas classify gives 1 for the same cloud.
  ASSERT_EQ(ClasssificationAlgOutdoorBuildingTestPeer::callBuildingExtraction(cloud.get(), 0.1f, result, hostList), 0);
  // Taken over before the next assertion, so the cloud is freed even when one of them ends the
  // test.
  std::unique_ptr<vkPointCloud> owned(result);
  ASSERT_NE(result, nullptr);
  // Compares order as well as content: both entries must list the same points in the same
  // sequence.
  EXPECT_EQ(hostList, list);
  ASSERT_EQ(result->size(), hostList.size());
  const vkScalarField* intensity = result->getScalarField(result->getScalarFieldIndexByName("Intensity"));
  ASSERT_NE(intensity, nullptr);
  for (std::size_t k = 0; k < hostList.size(); ++k) {
    const auto i = static_cast<std::size_t>(hostList[k]);
    ASSERT_EQ(*result->getPoint(static_cast<unsigned>(k)), points[i]) << k;
    // The expected intensity follows the source index i, not the position k: source 300 has 300 %
    // 251 = 49.
    ASSERT_EQ(intensity->getValue(k), static_cast<float>(i % 251)) << k;
  }
}

TEST(BuildingClassifier, HostCloudEntryRefusesUnusableCloudsWithOutputsUntouched) {
  auto empty = vkhost_testkit::CloudBuilder().build();
  auto small = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(1, 0, 0).point(0, 1, 4).build();
  auto sentinelCloud = vkhost_testkit::CloudBuilder().point(5, 5, 5).build();
  struct Case {
    const char* name;
    vkPointCloud* cloud;
    float voxelSize;
  };
  const std::vector<Case> cases = {
      {"null cloud", nullptr, 0.1f}, {"cloud without points", empty.get(), 0.1f}, {"voxel size 0", small.get(), 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a real cloud and not at null, so that a refused call resetting the pointer would
    // be noticed. The cloud stays owned by sentinelCloud.
    vkPointCloud* result = sentinelCloud.get();
    std::vector<int> list = kUntouchedList;
    BuildingDebugLines debug;
    EXPECT_EQ(ClasssificationAlgOutdoorBuildingTestPeer::callBuildingExtraction(c.cloud, c.voxelSize, result, list), -1);
    EXPECT_EQ(result, sentinelCloud.get());
    EXPECT_EQ(list, kUntouchedList);
    EXPECT_EQ(debug.texts(), std::vector<std::string>{"the data is invalid!"});
  }
}

}  // namespace
