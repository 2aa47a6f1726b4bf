// Diagnosis of a colouring run on a kit: the frame records the run wrote on
// request (one file per frame coloured from: the video position read, the
// pose time, and per projected point its cloud index, pixel and the colour it
// held afterwards) judged against the kit's world. Every wrong point of the
// result is put down to one cause at the last frame that wrote it; pictures
// show each frame with its points green (right) or red (wrong).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "ColourAgreement.h"
#include "ToolCommand.h"
#include "common/Utf8Path.h"
#include "las/LasReader.h"
#include "survey_synth/ColourKit.h"

namespace ql::survey {
namespace fs = std::filesystem;
namespace {

// Loads the kit's true cloud and the coloured result, then replays the frame records in pass and
// entry order, so that each point ends up with its last coloured write. Each wrong point is then
// tested at that write against the kit's world, rebuilt from the same options, and counted under
// one entry of the cause list. Points are matched by index alone: truth, result and records must
// share one point order. Drawing the pictures is optional and does not affect the counts.
struct LasCloud {
  // The three vectors run in parallel: index i is the same point in each.
  std::vector<Eigen::Vector3d> p;
  std::vector<std::array<int, 3>> rgb;
  std::vector<double> t;
};

// Appends to the cloud, so the caller passes an empty one. The error pointer must not be null.
bool readLas(const fs::path& path, LasCloud* cloud, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  ql::las::LasReader reader;
  if (!in || !reader.open(in)) {
    *error = "cannot read " + path.u8string();
    return false;
  }
  const auto& h = reader.header();
  ql::las::LasPoint p;
  while (reader.readPoint(p)) {
    // Coordinates are stored as integers: with a scale of 0.001 and an offset of 100, a stored
    // 2500 becomes 102.5.
    cloud->p.emplace_back(p.X * h.x_scale_factor + h.x_offset, p.Y * h.y_scale_factor + h.y_offset,
                          p.Z * h.z_scale_factor + h.z_offset);
    // Taken as stored, without scaling down from 16 bits, because the kit puts values of 0 to 255
    // into these fields.
    cloud->rgb.push_back({int(p.rgb[0]), int(p.rgb[1]), int(p.rgb[2])});
    cloud->t.push_back(p.gps_time);
  }
  return true;
}

bool near(const std::array<int, 3>& a, const std::array<int, 3>& b) { return detail::coloursAgree(a, b); }

// Compares the unrounded colour: 120.4 against 100 is off by more than 20 and fails, though 120
// would pass.
bool near(const Eigen::Vector3d& a, const std::array<int, 3>& b) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(a[c] - b[static_cast<std::size_t>(c)]) > detail::kColourTolerance) return false;
  return true;
}

// The last coloured write to one point. A record of -1 means that no frame record wrote it, which
// is counted as the last cause.
struct Write {
  int record = -1;  // position in the record list
  // Whole pixel indices in the full-size frame; the pixel's centre lies half a step further in
  // both directions.
  int row = 0, col = 0;
  std::array<int, 3> rgb{};
};

// The header of one record file. The position counts frames in the video, while the pose time is
// in trajectory seconds.
struct Record {
  fs::path file;
  int pass = 0, entry = 0, position = 0;
  double pose_time = 0.0;
};

// The position in this list is the cause number that the command sets below, so entries must not
// be reordered or inserted without changing those numbers. The order is not the order of the
// tests.
const char* const kCauses[] = {
    "seen from the wrong frame (time offset)",
    "outside the camera's view (behind the lens, outside the disc)",
    "projected to the wrong pixel (more than 2 pixels off)",
    "hidden behind a nearer surface",
    "hidden behind a moving object",
    "device target below the camera",
    "colour edge within 4 pixels",
    "pixel right, colour changed after sampling (brightness, mask, blend)",
    "other",
    "no frame record",
};
constexpr int kCauseCount = sizeof(kCauses) / sizeof(kCauses[0]);

}  // namespace

// Returns 0 when the report was written, 2 for arguments it cannot use and 1 when the diagnosis
// itself fails.
int runColourDiagnoseCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    std::vector<std::string> kit_args;
    fs::path records, result, pictures;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      // Takes its own three options with their values and leaves the rest to the kit's parser,
      // including one of these three given last without a value.
      if ((a == "--records" || a == "--result" || a == "--pictures") && i + 1 < args.size()) {
        (a == "--records" ? records : a == "--result" ? result
                                                      : pictures) = ql::common::pathFromUtf8(args[++i]);
        continue;
      }
      kit_args.push_back(a);
    }
    ColourKitOptions o;
    std::string error;
    if (!parseColourKitArgs(kit_args, &o, &error) || records.empty() || result.empty()) {
      err << "colour-diagnose: " << (error.empty() ? "--records and --result are required" : error) << "\n"
          << "usage: qlx_survey colour-diagnose <the kit's colour-kit arguments> --records <folder> --result <las>"
             " [--pictures <folder>]\n";
      return 2;
    }
    // With the alignment, the kit's clouds are written in moved and turned coordinates, while the
    // world answers in scene coordinates.
    if (o.alignment) {
      err << "colour-diagnose: kits with the alignment are not diagnosed\n";
      return 2;
    }
    // Nothing is read back from the kit here: the arguments must be those it was generated with,
    // or the world will not match its files.
    const std::optional<ColourKitWorld> world = ColourKitWorld::create(o, &error);
    if (!world) {
      err << "colour-diagnose: " << error << "\n";
      return 1;
    }
    const fs::path kit = ql::common::pathFromUtf8(o.output_dir);
    LasCloud truth, coloured;
    if (!readLas(kit / "truth" / "colour_truth.las", &truth, &error) || !readLas(result, &coloured, &error) ||
        truth.p.size() != coloured.p.size()) {
      err << "colour-diagnose: " << (error.empty() ? "result and truth differ in size" : error) << "\n";
      return 1;
    }
    const bool fisheye = o.camera == KitCamera::Fisheye;
    // The full frame sizes of the kit's videos. All of them divide by 4, the reduction of the
    // pictures.
    const int side_cols = fisheye ? 2780 : 5760, side_rows = fisheye ? 2780 : 2880;

    std::vector<Record> list;
    for (const auto& e : fs::directory_iterator(records)) {
      Record r;
      r.file = e.path();
      std::ifstream in(r.file);
      std::string line, word;
      std::getline(in, line);
      std::istringstream s(line);
      // Two words come before the pass and one before each further number. The words are skipped
      // unchecked.
      s >> word >> word >> r.pass >> word >> r.entry >> word >> r.position >> word >> r.pose_time;
      // A file whose first line does not have this form is left out without a message.
      if (s) list.push_back(r);
    }
    // A folder is listed in no fixed order, but later writes replace earlier ones below. Pass 1
    // entry 40 must therefore come before pass 2 entry 3.
    std::sort(list.begin(), list.end(),
              [](const Record& a, const Record& b) { return std::tie(a.pass, a.entry) < std::tie(b.pass, b.entry); });

    std::vector<Write> last(truth.p.size());
    cv::VideoCapture video;
    const fs::path video_path = kit / "input" / (o.name + ".mp4");
    if (!pictures.empty()) {
      fs::create_directories(pictures);
      // A lens kit has no such video; its pictures get a black background.
      if (o.camera != KitCamera::Lenses) video.open(video_path.u8string());
    }
    // The frame of each position is reduced and darkened once: the passes'
    // records show the same frames again, and a seek decodes the video from
    // an earlier frame. A position that follows the last one read is read
    // on without a seek.
    std::map<int, cv::Mat> backgrounds;
    int following = -1;
    for (std::size_t k = 0; k < list.size(); ++k) {
      const Record& r = list[k];
      std::ifstream in(r.file);
      std::string line;
      std::getline(in, line);
      // The header was parsed above; the second line is skipped as well, and the points start on
      // the third.
      std::getline(in, line);
      cv::Mat picture;
      if (!pictures.empty()) {
        cv::Mat& background = backgrounds[r.position];
        if (background.empty()) {
          cv::Mat frame;
          if (video.isOpened()) {
            if (r.position != following) video.set(cv::CAP_PROP_POS_FRAMES, r.position);
            // After a failed read the capture's place is unknown, and -1 makes the next frame seek
            // again.
            following = video.read(frame) ? r.position + 1 : -1;
          }
          // Also fills in for a frame that could not be read, so that the cached background is not
          // empty and the read is not tried again.
          if (frame.empty()) frame = cv::Mat(side_rows, side_cols, CV_8UC3, cv::Scalar::all(0));
          cv::resize(frame, background, cv::Size(side_cols / 4, side_rows / 4), 0, 0, cv::INTER_AREA);
          background *= 0.5;
        }
        // The points are drawn on a copy, because other records may use the same cached
        // background.
        picture = background.clone();
      }
      long index = 0;
      Write w;
      int flag = 0;
      // The flag has to be read to stay in step with the columns, but nothing below uses it.
      while (in >> index >> w.row >> w.col >> w.rgb[0] >> w.rgb[1] >> w.rgb[2] >> flag) {
        if (index < 0 || static_cast<std::size_t>(index) >= last.size()) continue;
        w.record = static_cast<int>(k);
        const bool white = w.rgb == std::array<int, 3>{255, 255, 255};
        // White stands for uncoloured, here as in the result. A white write therefore does not
        // replace an earlier coloured one.
        if (!white) last[static_cast<std::size_t>(index)] = w;
        if (!picture.empty() && !white) {
          // Clamped first, so that a pixel outside the frame is drawn at its border: row 2900 of a
          // panorama becomes 2879 and lands in picture row 719.
          const int pr = std::clamp(w.row, 0, side_rows - 1) / 4, pc = std::clamp(w.col, 0, side_cols - 1) / 4;
          const bool right = near(w.rgb, truth.rgb[static_cast<std::size_t>(index)]);
          cv::Vec3b& px = picture.at<cv::Vec3b>(pr, pc);
          // Several points can share one reduced pixel. Red is never painted over by green, so a
          // wrong point stays visible among right ones.
          if (!right)
            px = cv::Vec3b(0, 0, 255);
          else if (px != cv::Vec3b(0, 0, 255))
            px = cv::Vec3b(0, 200, 0);
        }
      }
      if (!picture.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "pass%d_%05d.png", r.pass, r.entry);
        cv::imwrite((pictures / name).u8string(), picture);
      }
    }

    // Causes of the wrong points at their last write.
    std::array<std::size_t, kCauseCount> causes{}, first_pass{}, shown_elsewhere{};
    int frame_count = 0;
    {
      cv::VideoCapture v(video_path.u8string());
      frame_count = static_cast<int>(v.get(cv::CAP_PROP_FRAME_COUNT));
    }
    std::size_t points_coloured = 0, right = 0;
    std::map<int, cv::Mat> frames;  // decoded frames by position, for the pixel test
    cv::VideoCapture raw;
    int raw_following = -1;  // position the capture reads next without a seek
    if (o.camera != KitCamera::Lenses) raw.open(video_path.u8string());
    for (std::size_t i = 0; i < truth.p.size(); ++i) {
      if (coloured.rgb[i] == std::array<int, 3>{255, 255, 255}) continue;
      ++points_coloured;
      if (near(coloured.rgb[i], truth.rgb[i])) {
        ++right;
        continue;
      }
      const Write& w = last[i];
      if (w.record < 0) {
        ++causes[9];
        continue;
      }
      const Record& r = list[static_cast<std::size_t>(w.record)];
      // The time the frame really shows. In a panorama kit, position 5 shows 1.8 s; in a fisheye
      // kit, 2.2 s.
      const double t = world->frameTime(r.position);
      const Eigen::Vector3d& p = truth.p[i];
      double row = 0, col = 0;
      bool dynamic = false, target = false;
      int cause = 8;
      // The first test that applies decides, and the later ones rely on it: pixels and occlusion
      // say little at a wrong time. Frames are 0.2 s apart, so being one frame off clearly exceeds
      // the 0.05 s.
      if (std::abs(t - r.pose_time) > 0.05) {
        cause = 0;
      } else if (!world->truePixel(t, p, &row, &col)) {
        // Arises with the fisheye camera only, since a panorama has a pixel for every direction.
        cause = 1;
      } else if (double dc = std::abs(col - (w.col + 0.5)), dr = std::abs(row - (w.row + 0.5));
                 std::max(fisheye ? dc : std::min(dc, side_cols - dc), dr) > 2.0) {
        // Panorama columns wrap round: true column 0.5 and a recorded centre of 5759.5 are 1 pixel
        // apart, not 5759. A fisheye image has no such seam.
        cause = 2;
      } else if (world->occlusionDepth(t, p, &dynamic) > 0.03) {
        // The depth is how far the point lies behind the first surface hit: a point at 5.00 m with
        // a hit at 4.80 m gives 0.20. The 3 cm margin lets a point on the visible surface itself
        // pass.
        cause = dynamic ? 4 : 3;
      } else {
        bool edge = false;
        for (const double dr2 : {-4.0, 0.0, 4.0})
          for (const double dc2 : {-4.0, 0.0, 4.0}) {
            const auto c = world->colourAtPixel(t, w.row + 0.5 + dr2, w.col + 0.5 + dc2, &target);
            if (target) break;
            // A sample outside the lens's view has no colour and counts as an edge too.
            if (!c || !near(*c, truth.rgb[i])) edge = true;
          }
        if (target) {
          cause = 5;
        } else if (edge) {
          cause = 6;
        } else {
          cv::Mat& frame = frames[r.position];
          if (frame.empty() && raw.isOpened()) {
            if (r.position != raw_following) raw.set(cv::CAP_PROP_POS_FRAMES, r.position);
            raw_following = raw.read(frame) ? r.position + 1 : -1;
          }
          if (!frame.empty() && w.row >= 0 && w.col >= 0 && w.row < frame.rows && w.col < frame.cols) {
            const cv::Vec3b b = frame.at<cv::Vec3b>(w.row, w.col);
            // OpenCV keeps blue first, hence the swapped order. If the video holds the right
            // colour at the recorded pixel, the error came after sampling; otherwise, or without a
            // readable frame, the cause stays \"other\".
            if (near(std::array<int, 3>{b[2], b[1], b[0]}, truth.rgb[i])) cause = 7;
          }
        }
      }
      // Just the causes where another camera position could help; points behind moving objects are
      // not searched.
      if (cause == 1 || cause == 3) {
        // Does another frame of the video show the point?
        for (int f = 0; f < frame_count; ++f) {
          const double tf = world->frameTime(f);
          if (world->truePixel(tf, p, &row, &col) && world->occlusionDepth(tf, p, &dynamic) <= 0.03) {
            ++shown_elsewhere[static_cast<std::size_t>(cause)];
            // One frame is enough, so a point counts at most once.
            break;
          }
        }
      }
      ++causes[static_cast<std::size_t>(cause)];
      if (r.pass == 1) ++first_pass[static_cast<std::size_t>(cause)];
    }
    // The share is of the coloured points, not of the whole cloud; with none coloured it is 0
    // instead of a division by zero.
    const auto percent = [&](std::size_t n) { return points_coloured ? 100.0 * n / points_coloured : 0.0; };
    out << "points: " << truth.p.size() << "\ncoloured: " << points_coloured << "\nright: " << right << " ("
        << percent(right) << " %)\nframe records: " << list.size() << "\nwrong points by cause (share of the coloured):\n";
    for (int c = 0; c < kCauseCount; ++c)
      out << "  " << kCauses[c] << ": " << causes[static_cast<std::size_t>(c)] << " ("
          << percent(causes[static_cast<std::size_t>(c)]) << " %; last written by the first pass "
          << first_pass[static_cast<std::size_t>(c)] << ", shown by another frame "
          << shown_elsewhere[static_cast<std::size_t>(c)] << ")\n";
    return 0;
  } catch (const std::exception& e) {
    // Exceptions such as a missing records folder end here and become the failure code.
    err << "colour-diagnose: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ql::survey
