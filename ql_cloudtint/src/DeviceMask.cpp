/*
 * Builds a panorama-sized mask that is white inside one outline and black elsewhere. The outline
 * comes from the built-in table, picked by device type, or from the first shape of a JSON file. A
 * file that cannot be opened or lacks the expected structure gives an outline without points and
 * so an all-black mask, whereas a malformed point raises an error. deviceMask catches that error,
 * reports it to the debug output and returns an empty matrix, so callers can tell "nothing masked"
 * from "no mask".
 */
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include <json/json.h>

#include "FrameMask.h"
#include "common/Utf8Path.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/DeviceMask.h"

namespace cloudtint {

// Outlines traced on panoramas of each device: types 0 and 1 a band along
// the bottom edge, type 2 the bottom and both side edges, type 3 the bottom,
// the left edge from row 1111 and the right edge from row 1893.
// clang-format off
const std::array<std::vector<cv::Point>, 4> deviceOutlines = {{
    // type 0
    {{112, 2203}, {234, 2189}, {457, 2260}, {749, 2287}, {880, 2361}, {625, 2497}, {836, 2582}, {1140, 2626}, {1315, 2638}, {1416, 2666}, {2186, 2510}, {2467, 2465}, {2727, 2444}, {2938, 2450}, {3273, 2526}, {3429, 2534}, {3775, 2575}, {4185, 2662}, {4263, 2700}, {4229, 2741}, {4330, 2733}, {4312, 2598}, {4901, 2547}, {4644, 2333}, {4668, 2238}, {4757, 2208}, {4844, 2244}, {4926, 2306}, {4963, 2400}, {5026, 2450}, {5043, 2358}, {5210, 2313}, {5433, 2243}, {5577, 2193}, {5758, 2209}, {5758, 2866}, {4835, 2870}, {2917, 2877}, {1281, 2873}, {138, 2873}, {1, 2875}, {7, 2207}},
    // type 1
    {{12, 2472}, {220, 2464}, {332, 2455}, {386, 2422}, {537, 2390}, {663, 2360}, {801, 2413}, {994, 2470}, {1212, 2502}, {1426, 2513}, {1520, 2518}, {1610, 2699}, {1638, 2728}, {1853, 2726}, {1968, 2716}, {2101, 2718}, {2251, 2713}, {2488, 2685}, {2655, 2665}, {3060, 2662}, {3304, 2664}, {3430, 2671}, {3725, 2703}, {3855, 2696}, {3957, 2665}, {4056, 2623}, {4236, 2489}, {4360, 2494}, {4535, 2499}, {4660, 2474}, {4801, 2428}, {4927, 2403}, {5066, 2330}, {5252, 2384}, {5405, 2430}, {5550, 2453}, {5686, 2473}, {5757, 2476}, {5757, 2878}, {5304, 2878}, {4947, 2876}, {4052, 2877}, {2809, 2878}, {2094, 2878}, {1488, 2878}, {415, 2876}, {61, 2876}, {1, 2877}, {1, 2472}},
    // type 2
    {{17, 169}, {127, 169}, {266, 176}, {375, 186}, {511, 207}, {511, 208}, {645, 259}, {699, 320}, {699, 401}, {642, 495}, {576, 543}, {490, 607}, {423, 643}, {300, 682}, {225, 699}, {162, 705}, {137, 732}, {135, 802}, {201, 926}, {211, 1004}, {249, 1016}, {261, 1064}, {218, 1162}, {204, 1224}, {218, 1498}, {246, 1654}, {330, 1906}, {393, 2083}, {229, 2197}, {135, 2214}, {163, 2259}, {316, 2241}, {432, 2209}, {682, 2194}, {698, 2220}, {639, 2401}, {629, 2412}, {711, 2443}, {787, 2489}, {813, 2501}, {950, 2587}, {1316, 2621}, {1568, 2650}, {1597, 2712}, {1790, 2641}, {1930, 2588}, {2114, 2528}, {2253, 2486}, {2315, 2470}, {2621, 2417}, {2841, 2402}, {3112, 2413}, {3169, 2424}, {3392, 2465}, {3544, 2506}, {3709, 2552}, {3866, 2608}, {3957, 2641}, {4082, 2688}, {4103, 2688}, {4136, 2701}, {4178, 2627}, {4275, 2621}, {4281, 2498}, {4464, 2496}, {4640, 2492}, {4768, 2521}, {4820, 2479}, {4968, 2473}, {5136, 2473}, {5068, 2255}, {5071, 2187}, {5125, 2149}, {5275, 2193}, {5344, 2198}, {5459, 2226}, {5585, 2188}, {5655, 2186}, {5671, 2185}, {5681, 1860}, {5693, 1319}, {5600, 1303}, {5603, 1232}, {5654, 1224}, {5599, 1030}, {5608, 990}, {5686, 991}, {5678, 710}, {5521, 668}, {5410, 622}, {5282, 540}, {5199, 445}, {5157, 357}, {5186, 279}, {5277, 233}, {5348, 207}, {5432, 190}, {5516, 182}, {5583, 174}, {5712, 164}, {5759, 163}, {5757, 2877}, {5185, 2877}, {4319, 2877}, {3344, 2877}, {2450, 2877}, {1715, 2878}, {320, 2878}, {16, 2878}, {1, 2879}, {1, 2643}, {2, 394}, {2, 169}},
    // type 3
    {{11, 1372}, {95, 1250}, {338, 1127}, {615, 1111}, {961, 1166}, {1183, 1344}, {1156, 1593}, {1053, 1738}, {838, 1796}, {789, 1820}, {812, 1965}, {829, 2096}, {835, 2206}, {830, 2287}, {961, 2385}, {1061, 2429}, {1098, 2557}, {1202, 2582}, {1333, 2593}, {1434, 2592}, {1495, 2582}, {1405, 2550}, {1405, 2502}, {1505, 2491}, {1586, 2481}, {1717, 2529}, {1706, 2590}, {1847, 2602}, {1886, 2619}, {2010, 2567}, {2119, 2533}, {2261, 2498}, {2363, 2467}, {2511, 2429}, {2760, 2412}, {3012, 2405}, {3355, 2422}, {3741, 2505}, {3880, 2558}, {4104, 2640}, {4160, 2660}, {4255, 2703}, {4210, 2607}, {4595, 2594}, {4690, 2404}, {4828, 2326}, {5054, 2219}, {5203, 2154}, {5306, 2011}, {5326, 1999}, {5456, 1893}, {5673, 1927}, {5665, 1987}, {5751, 1994}, {5756, 2457}, {5756, 2867}, {5254, 2872}, {4828, 2868}, {4464, 2871}, {4298, 2871}, {3256, 2873}, {2839, 2875}, {2027, 2873}, {1892, 2873}, {1257, 2872}, {937, 2873}, {603, 2869}, {195, 2877}, {35, 2875}, {7, 2877}, {4, 2002}, {4, 1982}, {28, 1986}, {30, 1909}, {268, 1903}, {297, 1963}, {348, 1970}, {343, 1874}, {296, 1800}, {163, 1739}, {69, 1690}, {17, 1567}, {2, 1457}}
}};
// clang-format on

cv::Mat readMaskOutline(const std::string& path) {
  // Zero rows stand for "no outline"; the loop in deviceMask then adds no points. The two columns
  // match the layout of a filled result, x then y.
  cv::Mat none(0, 2, CV_32S);
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::binary);
  if (!in)
    return none;
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  // The object test must come before the lookup by name, because JsonCpp raises an error when an
  // array or a number is indexed with a key. A file holding just [] therefore gives no outline.
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject())
    return none;
  const Json::Value& shapes = root["shapes"];
  // The tests run left to right, so element 0 is touched only once the array is known to have one.
  // Later shapes in the file are ignored.
  if (!shapes.isArray() || shapes.empty() || !shapes[0].isObject())
    return none;
  // The lookup goes through a const value, so a missing "points" yields a null value, which fails
  // the array test below.
  const Json::Value& points = shapes[0]["points"];
  if (!points.isArray())
    return none;
  // An empty "points" array gives zero rows, the same as no outline.
  cv::Mat outline(static_cast<int>(points.size()), 2, CV_32S);
  try {
    for (Json::ArrayIndex i = 0; i < points.size(); ++i) {
      const Json::Value& p = points[i];
      // Further values in a point are ignored: [12, 34, 5] is read as (12, 34).
      if (!p.isArray() || p.size() < 2)
        throw std::runtime_error("not a pair");
      // asInt cuts off fractions, so 12.9 becomes 12. Text or a number outside the int range
      // raises an error, which the handler below picks up.
      outline.at<int>(static_cast<int>(i), 0) = p[0].asInt();
      outline.at<int>(static_cast<int>(i), 1) = p[1].asInt();
    }
  } catch (const std::exception& e) {
    // One bad point rejects the whole outline, as dropping it would change the polygon's shape.
    // The new error adds the path, which the JSON library's message does not know.
    throw std::runtime_error("outline file " + path + ": a point is not a pair of numbers (" + e.what() + ")");
  }
  return outline;
}

// With fromFile set, `type` is ignored; otherwise `path` is.
cv::Mat deviceMask(int type, bool fromFile, std::string path) {
  try {
    std::vector<cv::Point> outline;
    if (fromFile) {
      const cv::Mat points = readMaskOutline(path);
      for (int i = 0; i < points.rows; ++i)
        outline.emplace_back(points.at<int>(i, 0), points.at<int>(i, 1));
    } else if (type >= 0 && type < static_cast<int>(deviceOutlines.size())) {
      // The range test above makes the cast to an unsigned index valid; -1 or 4 ends in the empty
      // matrix instead.
      outline = deviceOutlines[static_cast<std::size_t>(type)];
    } else {
      return cv::Mat();
    }
    // The mask starts black in all three channels, and this is also the result when the outline
    // has no points.
    cv::Mat mask = cv::Mat::zeros(kPanoramaSize, CV_8UC3);
    if (!outline.empty()) {
      const std::vector<std::vector<cv::Point>> contours{outline};
      // fillPoly joins the last point to the first, so outlines need not repeat their starting
      // point. Scalar::all sets each channel to 255; a plain 255 would fill only the first.
      cv::fillPoly(mask, contours, cv::Scalar::all(255), cv::LINE_8, 0, cv::Point());
    }
    return mask;
  } catch (const std::exception& e) {
    ql::platform::win::OutputDebugStringA((std::string("deviceMask: ") + e.what() + "\n").c_str());
  } catch (...) {
    ql::platform::win::OutputDebugStringA("deviceMask: unknown error\n");
  }
  // Reached only after one of the handlers has reported an error.
  return cv::Mat();
}

}  // namespace cloudtint
