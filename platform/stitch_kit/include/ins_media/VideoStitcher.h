#pragma once
// Stitcher of one dual-fisheye video pair (two lens videos, MJPG in MP4, any
// file extension) into an equirectangular panorama video (MJPG in MP4 at the
// first lens's frame rate) or, with an image-sequence folder, into numbered
// images 0.jpg, 1.jpg, ... (or .png) in that folder. Pairs whose frame counts
// differ are stitched up to the shorter video. See StitchTypes.h for the lens
// layout and calibration.
//
// StartStitch starts one worker thread and returns. The worker stores the
// percentage done (GetStitchProgress reads it without a lock) and then calls
// the progress callback, once at the start with 0, after every frame, and
// last with 100 once the output is complete and in place (a video is written
// under a temporary name and renamed at the end; every image is written whole
// under its own name). A failure (unreadable input, lens frames of differing
// sizes, no or malformed lens calibration, an output that cannot be written)
// removes what this stitch wrote and then calls the state callback with the
// reason; no 100 follows. Callbacks run on the worker thread.
#include <memory>
#include <string>
#include <vector>

#include "ins_media/StitchTypes.h"
#include "platform_stitch_kit_export.h"

namespace ins_media {

class PLATFORM_STITCH_KIT_EXPORT VideoStitcher {
 public:
  VideoStitcher();
  // Stops a running stitch (as CancelStitch) and joins the worker.
  ~VideoStitcher();
  VideoStitcher(const VideoStitcher&) = delete;
  VideoStitcher& operator=(const VideoStitcher&) = delete;

  void SetInputPath(const std::vector<std::string>& paths);  // UTF-8, lens 0 first
  // With a folder the frames become images there and the output path is not
  // used; the folder is made when missing.
  void SetImageSequenceInfo(const std::string& folder, int imageType);
  void SetOutputPath(const std::string& path);  // UTF-8
  void SetStitchType(int type);                 // recorded
  void EnableCuda(bool on);                     // recorded
  // Blends the two lenses over +-1 degree at the seams; off: hard seams.
  void EnableStitchFusion(bool on);
  void SetCudaDeviceNo(int device);                                  // recorded
  void EnableColorPlus(bool on, const std::string& modelPath = "");  // recorded
  void SetOutputSize(int width, int height);                         // default 5760 x 2880
  void SetOutputBitRate(std::int64_t bitRate);                       // recorded
  void EnableFlowState(bool on);                                     // recorded
  void EnableDenoise(bool on);                                       // recorded
  void EnableDirectionLock(bool on);                                 // recorded
  void EnableH265Encoder();                                          // recorded
  void SetStitchProgressCallback(StitchProgressCallback callback);
  void SetStitchStateCallback(StitchStateCallback callback);

  // Starts the worker and returns at once. Ignored while a stitch of this
  // stitcher is still running.
  void StartStitch();
  // The percentage of the running or last stitch (0 before any).
  int GetStitchProgress() const;
  // Only sets the stop flag (callers may hold a lock that the callbacks
  // take): the worker stops before its next frame, keeps the images already
  // written, discards an unfinished video and calls no further callback.
  void CancelStitch();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ins_media
