// The contour window as a person meets it, on a virtual X display: corner
// shows "Contour Detection" and returns once a key is pressed in it. Run in
// a process of its own (OpenCV draws its windows with Qt, on the xcb
// platform), through scripts/with-xvfb.sh.
#include "FootprintContours.h"
#include "scenecontrol/pointcloudcontrol.h"

#include <ql_test/RunCommand.h>
#include <ql_test/Screenshot.h>

#include <QImage>

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

namespace footprint = KT::SceneControl::footprint;
using KT::SceneControl::PointCloudControl;

TEST(ContourWindow, ReturnsAfterAKeyInTheWindow) {
  ASSERT_NE(nullptr, std::getenv("DISPLAY"));
  pcl::PointCloud<pcl::PointXYZ> cloud;
  cloud.push_back(pcl::PointXYZ(0, 0, 0));
  for (int r = 2; r < 40; ++r)
    for (int c = 2; c < 30; ++c)
      if ((r - 20) * (r - 20) + (c - 16) * (c - 16) < 150)
        for (int i = 0; i < 5; ++i)
          cloud.push_back(pcl::PointXYZ(0.1f * r - 0.05f, 0.1f * c - 0.05f, 0.0f));

  // The real window, with the drawing it shows saved as the screenshot.
  int shown = 0;
  footprint::setContourDisplay([&shown](const cv::Mat& drawing, const cv::Mat& density) {
    ++shown;
    cv::Mat rgb;
    cv::cvtColor(drawing, rgb, cv::COLOR_BGR2RGB);
    const QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step), QImage::Format_RGB888);
    ql_test::saveScreenshot(image.scaled(image.width() * 8, image.height() * 8));
    footprint::showInWindow(drawing, density);
  });
  ql_test::CommandResult key;
  std::thread person([&key] {
    key = ql_test::runCommand({"xdotool", "search", "--sync", "--name", footprint::kWindowTitle, "windowfocus", "--sync",
                               "key", "space"});
  });
  std::vector<pcl::PointCloud<pcl::PointXYZ>> out;
  PointCloudControl::corner(cloud, out);
  person.join();
  footprint::setContourDisplay(nullptr);
  EXPECT_EQ(0, key.exitCode) << key.out << key.err;
  EXPECT_EQ(1, shown);
  ASSERT_EQ(1u, out.size());
  EXPECT_GT(out[0].size(), 20u);
}

}  // namespace
