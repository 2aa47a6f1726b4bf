#pragma once
// Copying the colours of one frame into the projected points. The four
// panorama writers use a window of the panorama and, except for the first
// frame of a pass (mode 0, plain), blend the new colour into a point that
// already has one, with a weight that falls to zero towards the window's side
// and bottom bands (the indoor writers also along a parabola below the frame's
// top row). The fisheye writer copies without window or blending.
//
// All take the pixel list and the parallel selected-index list of one frame,
// the frame image (8-bit BGR) and the cloud, whose colours and colour flags
// they change. They throw std::invalid_argument, with the cloud unchanged,
// when the two lists differ in length, an index lies outside the cloud, or the
// frame is not 8-bit BGR or is smaller than the area the writer reads.
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "PixelPair.h"
#include "ql_cloudtint/ColoringPoint.h"

namespace cloudtint {

// Devices without motor records, outdoor frame.
void applyFrameColorsOutdoor(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                             const SelectedIndexList& indices, int mode);
// Devices without motor records, indoor frame.
void applyFrameColorsIndoor(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                            const SelectedIndexList& indices, int mode);
// Devices with motor records, outdoor frame.
void applyFrameColorsOutdoorMotor(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                                  const SelectedIndexList& indices, int mode);
// Devices with motor records, indoor frame.
void applyFrameColorsIndoorMotor(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                                 const SelectedIndexList& indices, int mode);
// Fisheye frames (`fisheye` true: 2780 x 2780, pixels clamped into it) and
// the second pass over the panorama (`fisheye` false: pixels outside the
// 5760 x 2880 image are skipped).
void applyFrameColorsFisheye(const PixelList& pixels, const cv::Mat& frame, std::vector<ColoringPoint>& cloud,
                             const SelectedIndexList& indices, bool fisheye);

// Smallest row >= 0 among the pixels in columns 1440..4319 and above row 2430
// (`motor`) or 2500; 2147483647 when there is none.
std::int32_t minimumProjectedRow(const PixelList& pixels, bool motor);

}  // namespace cloudtint
