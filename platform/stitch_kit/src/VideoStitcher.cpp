/*
 * Turns two lens videos into one panorama video or a folder of numbered images, on a worker
 * thread. The setters only fill a call record; StartStitch publishes it, hands the worker a copy
 * and returns, so a setter called later affects the next run. The worker maps frame pairs through
 * one PanoramaMap until an input ends or the stop flag is set. It reports through the two
 * callbacks, which are read from the shared Impl and so have to be installed before StartStitch. A
 * video grows under a temporary name and takes its real one only when complete.
 */
#include "ins_media/VideoStitcher.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "CallRecord.h"
#include "PanoramaMap.h"
#include "common/FileReplace.h"
#include "common/Utf8Path.h"

namespace ins_media {
namespace {

namespace fs = std::filesystem;

// The reason of a failed stitch, carried to the state callback.
struct StitchFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A property the backend cannot supply comes back as 0; stitch() rejects such a size before it
// builds the map.
cv::Size frameSize(const cv::VideoCapture& capture) {
  return {static_cast<int>(capture.get(cv::CAP_PROP_FRAME_WIDTH)), static_cast<int>(capture.get(cv::CAP_PROP_FRAME_HEIGHT))};
}

std::string sizeText(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

void openLens(cv::VideoCapture& capture, const std::string& path) {
  if (!capture.open(path, cv::CAP_FFMPEG) || !capture.isOpened()) throw StitchFailure("cannot read input " + path);
}

// Errors are dropped, a missing file included, so that clean-up cannot replace the failure being
// reported.
void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(ql::common::pathFromUtf8(path), ec);
}

}  // namespace

// State shared by the caller's thread and the worker. During a run only the three atomics may be
// touched from both sides; writtenImages and temporaryVideo belong to the worker, and the record
// to the caller.
struct VideoStitcher::Impl {
  detail::Recorder rec;
  StitchProgressCallback progressCallback;
  StitchStateCallback stateCallback;
  std::thread worker;
  std::atomic<int> progress{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};

  // What the worker wrote so far; removed when the stitch fails.
  std::vector<std::string> writtenImages;
  std::string temporaryVideo;

  // Stores the value before calling back, so GetStitchProgress is never behind the report a
  // callback has just received.
  void reportProgress(int percent) {
    progress.store(percent);
    if (!progressCallback) return;
    try {
      progressCallback(percent, 0);
    } catch (...) {
      // A callback's own failure does not stop the stitch.
    }
  }

  // Runs on the worker, or on the caller's thread when the worker could not be started. A throw is
  // swallowed because run() calls this from its own catch blocks, where an escaping exception
  // would end the process.
  void reportFailure(const std::string& text) {
    if (!stateCallback) return;
    try {
      stateCallback(-1, text);
    } catch (...) {
    }
  }

  // Empties both records as well, so the next run on the same object starts with nothing to
  // remove.
  void removePartialOutput() {
    for (const std::string& image : writtenImages) removeQuietly(image);
    writtenImages.clear();
    if (!temporaryVideo.empty()) removeQuietly(temporaryVideo);
    temporaryVideo.clear();
  }

  // The stitch itself; true when it ran to the end, false when cancelled.
  bool stitch(const StitchCallRecord& settings) {
    if (settings.inputs.size() < 2) throw StitchFailure("two input videos are needed");
    if (settings.width <= 0 || settings.height <= 0 || settings.width > 16384 || settings.height > 16384)
      throw StitchFailure("output size " + std::to_string(settings.width) + "x" + std::to_string(settings.height) +
                          " is not supported");
    const bool sequence = !settings.imageSequenceDir.empty();
    if (!sequence && settings.outputPath.empty()) throw StitchFailure("no output path");
    detail::LensPair lenses;
    std::string error;
    // The calibration comes first: inputs without one fail before a decoder is opened.
    if (!detail::readLensPair(settings.inputs, lenses, error)) throw StitchFailure(error);
    cv::VideoCapture capture[2];
    openLens(capture[0], settings.inputs[0]);
    openLens(capture[1], settings.inputs[1]);
    // The map is built once for a single lens frame size, so both videos must share it. Two sizes
    // of 0x0 pass the comparison and are caught by the check after it.
    const cv::Size lensFrame = frameSize(capture[0]);
    if (frameSize(capture[1]) != lensFrame)
      throw StitchFailure("lens frame sizes differ: " + sizeText(lensFrame) + " and " + sizeText(frameSize(capture[1])));
    if (lensFrame.width <= 0 || lensFrame.height <= 0) throw StitchFailure("cannot read the frame size of " + settings.inputs[0]);
    const double counts[2] = {capture[0].get(cv::CAP_PROP_FRAME_COUNT), capture[1].get(cv::CAP_PROP_FRAME_COUNT)};
    // 0 stands for an unknown length. Counts of 5 and 3 give 3. The value only scales the
    // percentage; the loop itself ends when a read fails.
    const long total = counts[0] > 0 && counts[1] > 0 ? static_cast<long>(std::min(counts[0], counts[1])) : 0;
    double fps = capture[0].get(cv::CAP_PROP_FPS);
    // The negated comparison also catches NaN, which fails every ordering test; isfinite is there
    // for infinity.
    if (!(fps > 0.0) || !std::isfinite(fps)) fps = 30.0;

    const cv::Size output(settings.width, settings.height);
    const detail::PanoramaMap map(lenses, lensFrame, output, settings.stitchFusion);

    cv::VideoWriter writer;
    fs::path folder;
    // An image type other than kImagePng gives JPEG. The extension also selects the encoder in
    // imencode below.
    const char* extension = settings.imageType == kImagePng ? ".png" : ".jpg";
    if (sequence) {
      folder = ql::common::pathFromUtf8(settings.imageSequenceDir);
      std::error_code ec;
      // The error code is not looked at because the next line decides: a folder that already
      // exists is fine, a plain file of that name is not.
      fs::create_directories(folder, ec);
      if (!fs::is_directory(folder)) throw StitchFailure("cannot make the image folder " + settings.imageSequenceDir);
    } else {
      // Remembered before the writer opens, so that run() also removes whatever a failed open left
      // behind.
      temporaryVideo = detail::temporaryOutputPath(settings.outputPath);
      if (!writer.open(temporaryVideo, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, output) ||
          !writer.isOpened())
        throw StitchFailure("cannot write the output " + settings.outputPath);
    }

    reportProgress(0);
    cv::Mat frames[2], panorama;
    std::vector<uchar> bytes;
    long done = 0;
    while (!stop.load()) {
      // The shorter video ends the stitch: with 5 and 3 frames the fourth read of the second input
      // fails and 3 panoramas are written.
      if (!capture[0].read(frames[0]) || !capture[1].read(frames[1])) break;
      // Checked for each pair because the map fits only lensFrame, whatever size the container
      // announced.
      if (frames[0].size() != lensFrame || frames[1].size() != lensFrame)
        throw StitchFailure("lens frame sizes differ in frame " + std::to_string(done));
      map.apply(frames[0], frames[1], panorama);
      if (sequence) {
        const fs::path image = folder / (std::to_string(done) + extension);
        if (!cv::imencode(extension, panorama, bytes)) throw StitchFailure("cannot encode image " + std::to_string(done));
        // Whole or not at all under its name: a reader polling for an image
        // never sees half of it.
        if (!ql::common::replaceFileContents(image, std::string(bytes.begin(), bytes.end()), ".part"))
          throw StitchFailure("cannot write " + ql::common::pathToUtf8(image));
        // Listed only once the image is in place, so clean-up after a failure leaves alone a name
        // this run could not write.
        writtenImages.push_back(ql::common::pathToUtf8(image));
      } else {
        writer.write(panorama);
      }
      ++done;
      // Held at 99 because 100 is reported by run() after the output has its final name. The first
      // of 6 frames gives 100 / 6 = 16; with an unknown length the value stays 0.
      const long percent = total > 0 ? std::min<long>(99, done * 100 / total) : 0;
      reportProgress(static_cast<int>(percent));
    }
    // A stop that arrives during the last frame counts as a cancel too. The video is closed and
    // removed; images already written stay.
    if (stop.load()) {
      writer.release();
      if (!temporaryVideo.empty()) removeQuietly(temporaryVideo);
      temporaryVideo.clear();
      return false;
    }
    if (done == 0) throw StitchFailure("no frame could be read from the inputs");
    if (!sequence) {
      // Closing the writer completes the container, so it must come before the size check and the
      // rename.
      writer.release();
      std::error_code ec;
      const fs::path temp = ql::common::pathFromUtf8(temporaryVideo);
      // VideoWriter::write returns no result, so an absent or empty file is the sign of a writer
      // that produced nothing.
      if (!fs::is_regular_file(temp, ec) || fs::file_size(temp, ec) == 0)
        throw StitchFailure("the video writer wrote nothing to " + settings.outputPath);
      // If the rename fails, temporaryVideo is still set and run() removes the file.
      fs::rename(temp, ql::common::pathFromUtf8(settings.outputPath), ec);
      if (ec) throw StitchFailure("cannot move the video to " + settings.outputPath + ": " + ec.message());
      temporaryVideo.clear();
    }
    return true;
  }

  // Entry point of the worker. Nothing may escape it, since an exception leaving a thread function
  // terminates the process. Partial output is removed before the failure is reported, so the state
  // callback already finds it gone. The running flag is cleared last: a StartStitch made from
  // inside a callback is ignored and never tries to join its own thread.
  void run(const StitchCallRecord& settings) {
    try {
      if (stitch(settings)) {
        // Finished images leave the clean-up list; otherwise a failure in a later run would delete
        // them.
        writtenImages.clear();
        reportProgress(100);
      } else {
        writtenImages.clear();  // a cancelled sequence keeps its images
      }
    } catch (const std::exception& e) {
      removePartialOutput();
      reportFailure(e.what());
    } catch (...) {
      removePartialOutput();
      reportFailure("stitch failed");
    }
    running.store(false);
  }
};

VideoStitcher::VideoStitcher() : impl_(std::make_unique<Impl>()) {}

// The worker uses Impl by reference, so it has to end before impl_ is freed. The wait lasts until
// the frame in progress is done. The destructor must not run inside a callback, as a thread cannot
// join itself.
VideoStitcher::~VideoStitcher() {
  impl_->stop.store(true);
  if (impl_->worker.joinable()) impl_->worker.join();
}

void VideoStitcher::SetInputPath(const std::vector<std::string>& paths) { impl_->rec.set("SetInputPath", &StitchCallRecord::inputs, paths); }
// Two fields belong to one call, so the call is noted once and the fields are set directly. A
// non-empty folder selects image output even when an output path is set.
void VideoStitcher::SetImageSequenceInfo(const std::string& folder, int imageType) {
  impl_->rec.note("SetImageSequenceInfo");
  impl_->rec.record.imageSequenceDir = folder;
  impl_->rec.record.imageType = imageType;
}
void VideoStitcher::SetOutputPath(const std::string& path) { impl_->rec.set("SetOutputPath", &StitchCallRecord::outputPath, path); }
void VideoStitcher::SetStitchType(int type) { impl_->rec.set("SetStitchType", &StitchCallRecord::stitchType, type); }
void VideoStitcher::EnableCuda(bool on) { impl_->rec.set("EnableCuda", &StitchCallRecord::cuda, on); }
void VideoStitcher::EnableStitchFusion(bool on) { impl_->rec.set("EnableStitchFusion", &StitchCallRecord::stitchFusion, on); }
void VideoStitcher::SetCudaDeviceNo(int device) { impl_->rec.set("SetCudaDeviceNo", &StitchCallRecord::cudaDeviceNo, device); }
void VideoStitcher::EnableColorPlus(bool on, const std::string& modelPath) {
  impl_->rec.note("EnableColorPlus");
  impl_->rec.record.colorPlus = on;
  impl_->rec.record.colorPlusModel = modelPath;
}
void VideoStitcher::SetOutputSize(int width, int height) {
  impl_->rec.note("SetOutputSize");
  impl_->rec.record.width = width;
  impl_->rec.record.height = height;
}
void VideoStitcher::SetOutputBitRate(std::int64_t bitRate) { impl_->rec.set("SetOutputBitRate", &StitchCallRecord::bitRate, bitRate); }
void VideoStitcher::EnableFlowState(bool on) { impl_->rec.set("EnableFlowState", &StitchCallRecord::flowState, on); }
void VideoStitcher::EnableDenoise(bool on) { impl_->rec.set("EnableDenoise", &StitchCallRecord::denoise, on); }
void VideoStitcher::EnableDirectionLock(bool on) { impl_->rec.set("EnableDirectionLock", &StitchCallRecord::directionLock, on); }
void VideoStitcher::EnableH265Encoder() { impl_->rec.set("EnableH265Encoder", &StitchCallRecord::h265, true); }
void VideoStitcher::SetStitchProgressCallback(StitchProgressCallback callback) {
  impl_->rec.note("SetStitchProgressCallback");
  impl_->progressCallback = std::move(callback);
}
void VideoStitcher::SetStitchStateCallback(StitchStateCallback callback) {
  impl_->rec.note("SetStitchStateCallback");
  impl_->stateCallback = std::move(callback);
}

// A call during a run returns before it is noted, so it leaves no trace in the record.
void VideoStitcher::StartStitch() {
  Impl& impl = *impl_;
  if (impl.running.load()) return;
  // A finished thread stays joinable until joined, and assigning over a joinable std::thread
  // terminates the process.
  if (impl.worker.joinable()) impl.worker.join();
  impl.rec.note("StartStitch");
  // Published after the note above, so the published calls include StartStitch itself.
  detail::publishStitchCalls(impl.rec.record);
  // The flags are set before the thread exists. Set afterwards, running could overwrite the false
  // of a worker that had already finished and block later starts. Clearing stop here also means
  // that a cancel made before the start has no effect.
  impl.stop.store(false);
  impl.progress.store(0);
  impl.running.store(true);
  try {
    impl.worker = std::thread([&impl, settings = impl.rec.record] { impl.run(settings); });
  } catch (const std::exception& e) {
    impl.running.store(false);
    impl.reportFailure(std::string("cannot start the stitch: ") + e.what());
  }
}

int VideoStitcher::GetStitchProgress() const { return impl_->progress.load(); }

// Only raises the flag and returns at once, so a callback may call it. The worker sees it before
// its next frame and ends without a further report.
void VideoStitcher::CancelStitch() { impl_->stop.store(true); }

}  // namespace ins_media
