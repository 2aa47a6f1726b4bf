#pragma once
// The video frames the colouring passes and the extrinsic refinement read: a
// small reader interface (open by narrow path, seek to a frame position, read
// one frame, release) with OpenCV's VideoCapture behind it by default, so
// tests can record which positions were read.
#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <string>

namespace cloudtint {

class FrameReader {
 public:
  virtual ~FrameReader() = default;
  // Opens the video at `path` (narrow, the system code page); false when it
  // cannot be opened.
  virtual bool open(const std::string& path) = 0;
  virtual bool isOpened() const = 0;
  // Sets the position of the next frame read (frame number, counted from 0).
  virtual void setPosition(double position) = 0;
  // Reads the frame at the current position; false, `frame` empty, at the end
  // of the video or when the frame cannot be decoded.
  virtual bool read(cv::Mat& frame) = 0;
  // Moves past the frame at the current position without handing it out
  // (OpenCV's reader decodes it but leaves out the colour conversion); false
  // at the end of the video.
  virtual bool grab() {
    cv::Mat unused;
    return read(unused);
  }
  virtual void release() = 0;
};

// A new, not yet opened reader.
using FrameReaderFactory = std::function<std::unique_ptr<FrameReader>()>;

// A reader on OpenCV's VideoCapture.
std::unique_ptr<FrameReader> makeVideoFrameReader();

// The most frames the forward-reading reader reads on to reach a position
// instead of seeking. A seek of OpenCV's FFmpeg reader decodes again from 16
// frames before its target, so reading on up to that far never decodes more.
inline constexpr int kMostFramesReadOn = 16;

// `inner` such that a position up to kMostFramesReadOn frames after the one
// the last read or grab left it at is reached by grabbing the frames between
// instead of seeking: frames asked for in ascending order are each decoded
// once, and the frames passed over are not converted. Other positions seek
// as before. No frame is kept: each read hands its image to the caller.
std::unique_ptr<FrameReader> makeForwardReadingReader(std::unique_ptr<FrameReader> inner);

// Sets the position, reads one frame and returns it; an empty image when the
// frame cannot be read.
cv::Mat readFrameAt(FrameReader& reader, double position);
// readFrameAt into `frame`, whose pixel buffer is reused when the frame
// read has its size (a panorama frame is 50 MB, and a new buffer costs its
// page faults again); `frame` must not share that buffer with an image still
// in use. False, and `frame` empty, when the position cannot be read.
bool readFrameInto(FrameReader& reader, double position, cv::Mat& frame);

}  // namespace cloudtint
