/*
 * Checks three conversions of a host cloud into PCL clouds: coordinates with intensity,
 * coordinates with the point index in the intensity slot, and coordinates alone. On a null cloud
 * each call must return null and log one debug line, which QtMessageCapture records with the name
 * of the logging function. On a real cloud the results are compared point by point with the
 * source, and both values of the flag must give the same answer.
 */
#include "SceneControlMessageCapture.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using KT::SceneControl::PointCloudControl;

TEST(PointCloudControl, NullCloudConversionsAreEmptyWithOneLineEach) {
  scenecontrol_test::QtMessageCapture capture;
  PointCloudControl control(nullptr);
  EXPECT_EQ(control.convertPointCloud(false), nullptr);
  EXPECT_EQ(capture.count("the data is invalid!"), 1);
  EXPECT_EQ(control.convertPointCloudWithIndex(true), nullptr);
  EXPECT_EQ(capture.count("the data is invalid!"), 2);
  EXPECT_EQ(control.convertXyzPointCloud(true), nullptr);
  ASSERT_EQ(capture.entries().size(), 3u);
  EXPECT_TRUE(capture.entries()[0].function.contains("PointCloudControl::convertPointCloud"));
  EXPECT_TRUE(capture.entries()[1].function.contains("PointCloudControl::convertPointCloudWithIndex"));
  EXPECT_TRUE(capture.entries()[2].function.contains("PointCloudControl::convertXyzPointCloud"));
  for (const auto& e : capture.entries())
    EXPECT_EQ(e.type, QtDebugMsg);
}

TEST(PointCloudControl, ConversionsKeepOrderAndCount) {
  const float nan = std::nanf("");
  auto cloud = vkhost_testkit::CloudBuilder()
                   .points({{3, 2, 1}, {nan, 0, 0}, {-1, -2, -3}, {3, 2, 1}})
                   .field("Intensity", {10, 20, 30, 40}, 0.5)
                   .build();
  PointCloudControl control(cloud.get());
  EXPECT_EQ(control.parent(), nullptr);
  for (bool flag : {false, true}) {
    auto xyzi = control.convertPointCloud(flag);
    auto indexed = control.convertPointCloudWithIndex(flag);
    auto xyz = control.convertXyzPointCloud(flag);
    ASSERT_TRUE(xyzi && indexed && xyz);
    ASSERT_EQ(xyzi->size(), 4u);
    ASSERT_EQ(indexed->size(), 4u);
    ASSERT_EQ(xyz->size(), 4u);
    for (unsigned i = 0; i < 4; ++i) {
      const CCVector3& p = *cloud->getPoint(i);
      for (const auto& q : {Eigen::Vector3f((*xyzi)[i].getVector3fMap()),
                            Eigen::Vector3f((*indexed)[i].getVector3fMap()),
                            Eigen::Vector3f((*xyz)[i].getVector3fMap())}) {
        // NaN never compares equal to itself, so point 1 needs its own check; it also shows that
        // invalid points are kept, not dropped.
        if (std::isnan(p.x))
          EXPECT_TRUE(std::isnan(q.x()));
        else
          EXPECT_EQ(q.x(), p.x);
        EXPECT_EQ(q.y(), p.y);
        EXPECT_EQ(q.z(), p.z);
      }
      // The field's shift of 0.5 is added back to the stored value: point 0 gives 10 + 0.5 = 10.5,
      // point 3 gives 40.5.
      EXPECT_EQ((*xyzi)[i].intensity, 10.0f * (i + 1) + 0.5f);
      EXPECT_EQ((*indexed)[i].intensity, static_cast<float>(i));
    }
  }
  EXPECT_STREQ(PointCloudControl::staticMetaObject.className(), "KT::SceneControl::PointCloudControl");
  // Equal counts mean the class adds no signals, slots or invokable methods to those of QObject.
  EXPECT_EQ(PointCloudControl::staticMetaObject.methodCount(), QObject::staticMetaObject.methodCount());
  EXPECT_EQ(control.qt_metacast("KT::SceneControl::PointCloudControl"), &control);
}

}  // namespace
