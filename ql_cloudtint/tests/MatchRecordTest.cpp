/*
 * Checks the record that carries one image-to-cloud match: what a default-built one holds, what a
 * copy shares with its source, and how its pixel keys sort. The copy test writes through the copy
 * and reads the original back, which tells shared storage from separate storage. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "MatchRecord.h"

using namespace cloudtint;

TEST(MatchRecord, ConstructorValues) {
  const PtsIntensityandImageMatchParam r;
  EXPECT_FALSE(r.useFishEye);
  EXPECT_EQ(r.pixelOffsetX, 0.0);
  EXPECT_EQ(r.pixelOffsetY, 0.0);
  EXPECT_EQ(r.camera.head, 0);
  EXPECT_EQ(r.camera.lens1.fx, 0.0);
  EXPECT_EQ(r.camera.lens1Ints[3], 0);
  for (const LineImage* side : {&r.cameraSide, &r.cloudSide}) {
    EXPECT_TRUE(side->image.empty());
    EXPECT_EQ(side->lineLengthThreshold, 0.0f);
    EXPECT_EQ(side->deltaRgbThreshold, 0.0f);
    EXPECT_EQ(side->zoomOutFactor, 0.0f);
    EXPECT_TRUE(side->features.pixels.empty());
  }
  EXPECT_TRUE(r.inputCloud.empty() && r.cloudInCamera.empty() && r.cloudCorrected.empty() && r.matchedPoints.empty());
  EXPECT_TRUE(r.cameraImage.empty() && r.renderImage.empty() && r.intensityImage.empty());
  // The two background values hold the same colour in two types, red in OpenCV's blue-green-red
  // order, so a change to one needs the same change to the other.
  EXPECT_EQ(r.backgroundColour, cv::Scalar(0, 0, 255, 0));
  EXPECT_EQ(r.backgroundBgr, cv::Vec3b(0, 0, 255));
  EXPECT_EQ(r.searchRadius, 20.0f);
  EXPECT_EQ(r.angleThreshold, 4.0f);
  EXPECT_EQ(r.iterationIndex, 0);
  for (const Eigen::Vector3d* v : {&r.initialAngles, &r.initialTranslation, &r.incrementAngles,
                                   &r.incrementTranslation, &r.correctionYawPitchRoll, &r.correctionTranslation})
    EXPECT_TRUE(v->isZero());
  EXPECT_TRUE(r.correction.isIdentity());
  EXPECT_TRUE(r.matchResult.matchedCloudPixels.empty() && r.matchResult.matchedCameraPixels.empty());
  EXPECT_EQ(r.matchResult.pixel, (LinePixel{0, 0}));
  EXPECT_TRUE(r.label.empty() && r.pixelToPoint.empty() && r.observedPixels.empty());
  EXPECT_TRUE(r.config.IsNull());
}

// cv::Mat and YAML::Node copy as handles, so the 9s and the 3 written through the copy show up in
// the original, while the containers copy their elements. Code that must not alter its source's
// image or config has to clone them.
TEST(MatchRecord, CopySharesImagePixelsAndTheConfigTreeButNotClouds) {
  PtsIntensityandImageMatchParam original;
  original.cameraImage = cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 1, 1));
  original.config = YAML::Load("DynamicMatch: {zoom_out_factor: 2}");
  original.inputCloud.push_back(pcl::PointXYZRGBL());
  original.pixelToPoint[LinePixel{1, 2}] = pcl::PointXYZRGBL();
  original.cameraSide.features.pixels.push_back(LinePixel{3, 4});
  PtsIntensityandImageMatchParam copy = original;
  copy.cameraImage.at<cv::Vec3b>(0, 0) = cv::Vec3b(9, 9, 9);
  copy.config["DynamicMatch"]["zoom_out_factor"] = 3;
  copy.inputCloud[0].x = 5.0f;
  copy.pixelToPoint.clear();
  copy.cameraSide.features.pixels.clear();
  EXPECT_EQ(original.cameraImage.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));
  EXPECT_EQ(original.config["DynamicMatch"]["zoom_out_factor"].as<int>(), 3);
  EXPECT_EQ(original.inputCloud[0].x, 0.0f);
  EXPECT_EQ(original.pixelToPoint.size(), 1u);
  EXPECT_EQ(original.cameraSide.features.pixels.size(), 1u);
}

// Rows count only when columns are equal: {1, 9} sorts before {2, 0} because 1 < 2. A pixel is not
// less than itself, as ordered containers require of their keys.
TEST(MatchRecord, PixelsOrderByColumnThenRow) {
  EXPECT_LT((LinePixel{1, 9}), (LinePixel{2, 0}));
  EXPECT_LT((LinePixel{1, 2}), (LinePixel{1, 3}));
  EXPECT_FALSE((LinePixel{1, 3}) < (LinePixel{1, 3}));
}
