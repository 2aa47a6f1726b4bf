// Frame extraction from the camera's videos. Videos open by their UTF-8 path
// and pictures are written straight into the output folder: the caller's
// files keep their names and the process keeps its working folder.
#include "clipoffset/Video_optical_flow.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "Video_file.h"
#include "common/Utf8Path.h"

namespace {

// Opens the first video of the list; false (with a message naming `caller`)
// when there is none or it cannot be read.
bool open_first_video(const std::vector<std::string>& video_paths, cv::VideoCapture& capture, const char* caller) {
  if (video_paths.empty()) {
    std::printf("> %s fail, no video given\n\r", caller);
    return false;
  }
  if (!open_video_file(capture, video_paths.front())) {
    std::printf("> %s fail, cannot open video %s\n\r", caller, video_paths.front().c_str());
    return false;
  }
  return true;
}

// Writes `picture` as PNG under a temporary name and renames it into place.
bool write_png(const std::filesystem::path& path, const cv::Mat& picture) {
  std::vector<unsigned char> bytes;
  // Encoding happens in memory, so a picture that cannot be encoded leaves no file behind.
  if (picture.empty() || !cv::imencode(".png", picture, bytes)) return false;
  std::filesystem::path part = path;
  // "pic12.png" is first written as "pic12.png.part" in the same folder, so the rename stays on
  // one file system and the final name does not show a half-written picture.
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails late, for example on a full disk, shows in
    // the stream state tested next. The file is also closed before it is removed.
    out.close();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(part, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  if (ec) std::filesystem::remove(part, ec);
  return !ec;
}

}  // namespace

int Video_optical_flow::imageNum(std::string video_path) {
  try {
    cv::VideoCapture capture;
    const double count = open_video_file(capture, video_path) ? capture.get(cv::CAP_PROP_FRAME_COUNT) : 0.0;
    // A zero or negative count from the backend gives 0, the same result as a video that does not
    // open or an exception.
    return count > 0.0 ? static_cast<int>(count) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

cv::Mat Video_optical_flow::extractEveryCirlePicture(std::vector<std::string> video_paths, int frame_number) {
  const char* name = "Video_optical_flow::extractEveryCirlePicture";
  try {
    cv::VideoCapture capture;
    if (!open_first_video(video_paths, capture, name)) return cv::Mat();
    cv::Mat frame;
    // Seeks to the frame, counted from 0, before reading. The emptiness of the frame is what tells
    // success from failure here.
    capture.set(cv::CAP_PROP_POS_FRAMES, frame_number);
    capture.read(frame);
    if (frame.empty()) std::printf("> %s fail, no frame %d in %s\n\r", name, frame_number, video_paths.front().c_str());
    return frame;
  } catch (const std::exception& e) {
    std::printf("> %s fail, %s\n\r", name, e.what());
    return cv::Mat();
  }
}

bool Video_optical_flow::extractEveryCirlePicturePan(std::vector<std::string> video_paths, std::vector<int> frame_numbers,
                                                     std::vector<cv::Mat>& frames) {
  const char* name = "Video_optical_flow::extractEveryCirlePicturePan";
  try {
    cv::VideoCapture capture;
    if (!open_first_video(video_paths, capture, name)) return false;
    for (const int k : frame_numbers) {
      // A new Mat for each number: copies of a cv::Mat share their pixels, so one reused buffer
      // could let a later read overwrite frames already appended.
      cv::Mat frame;
      // Number 0 reads position 1, the second frame of the video.
      capture.set(cv::CAP_PROP_POS_FRAMES, k + 1);
      capture.read(frame);
      if (frame.empty()) {
        std::printf("> %s fail, no frame %d in %s\n\r", name, k + 1, video_paths.front().c_str());
        return false;
      }
      frames.push_back(frame);
    }
    return true;
  } catch (const std::exception& e) {
    std::printf("> %s fail, %s\n\r", name, e.what());
    return false;
  }
}

bool Video_optical_flow::extractCorrespondingIndexPicture(std::vector<std::string> video_paths,
                                                          std::vector<int> frame_numbers, std::string output_folder,
                                                          bool& end_flag) {
  const char* name = "Video_optical_flow::extractCorrespondingIndexPicture";
  cv::VideoCapture capture;
  try {
    if (!open_first_video(video_paths, capture, name)) return false;
  } catch (const std::exception& e) {
    std::printf("> %s fail, %s\n\r", name, e.what());
    return false;
  }
  // An output folder that cannot take the pictures is the caller's error.
  const std::filesystem::path folder = ql::common::pathFromUtf8(output_folder);
  // Checked outside both try blocks, so that the exception reaches the caller instead of being
  // turned into false by the handler below.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(folder, ec);
  if (ec || !std::filesystem::is_directory(status)) {
    // A path to a plain file is read without an error, so the exception needs a code of its own.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    throw std::filesystem::filesystem_error(std::string(name) + ": output folder", folder, ec);
  }
  try {
    // `total` counts the frames up to the end of the current video, `earlier` those before its
    // start, and `j` is the next number to extract, carried from video to video.
    int total = 0;
    int earlier = 0;
    size_t j = 0;
    for (size_t i = 0; i < video_paths.size(); ++i) {
      // The first video is already open. A later one that does not open counts as zero frames, and
      // the numbering goes on with the next.
      if (i > 0) open_video_file(capture, video_paths[i]);
      const double count = capture.isOpened() ? capture.get(cv::CAP_PROP_FRAME_COUNT) : 0.0;
      total = static_cast<int>(static_cast<double>(total) + count);
      const bool last_video = i + 1 == video_paths.size();
      // `j` only moves forward and a finished video is not opened again, which is why the numbers
      // must ascend.
      while (j < frame_numbers.size()) {
        const int m = frame_numbers[j];
        // Frames are numbered from 0: number `total` is already past the
        // videos opened so far.
        if (total <= m) {
          // With videos of 100 and 50 frames, number 120 leaves the first video here (100 <= 120)
          // and is looked up again in the second, where the total is 150.
          if (!last_video) break;
          // The flag is only ever set here, never cleared, so the caller must initialise it to
          // false.
          end_flag = true;
          return false;
        }
        cv::Mat frame;
        // Converts to a position within this video: number 120 after 100 earlier frames is
        // position 20.
        capture.set(cv::CAP_PROP_POS_FRAMES, m - earlier);
        capture.read(frame);
        if (frame.empty()) {
          std::printf("> %s fail, no frame %d in %s\n\r", name, m - earlier, video_paths[i].c_str());
          return false;
        }
        const std::filesystem::path picture = folder / ("pic" + std::to_string(m) + ".png");
        if (!write_png(picture, frame)) {
          std::printf("> %s fail, cannot write %s\n\r", name, ql::common::pathToUtf8(picture).c_str());
          return false;
        }
        ++j;
      }
      capture.release();
      // Advanced only once this video's numbers are done, because the seek above needs the count
      // before its start.
      earlier += static_cast<int>(count);
    }
    // Also reached with an empty number list. On the failing paths, pictures already written stay
    // in the folder.
    return true;
  } catch (const std::exception& e) {
    std::printf("> %s fail, %s\n\r", name, e.what());
    return false;
  }
}
