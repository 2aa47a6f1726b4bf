#pragma once
// Sizes of the camera frames the colouring works on, in pixels: the
// equirectangular panorama and the square fisheye frame.
namespace cloudtint {

constexpr int kPanoramaCols = 5760;
constexpr int kPanoramaRows = 2880;
constexpr int kFisheyeSide = 2780;

}  // namespace cloudtint
