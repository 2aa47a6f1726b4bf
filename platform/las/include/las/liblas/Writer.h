#pragma once
// C++ front end over the LAS core: writes a LAS 1.2 stream with a given
// header (point format 0-3). Points are written with every attribute as they
// hold it; at Close (or destruction) the header gets the number of points
// written and their bounds, unless WriteHeader gave the caller's bounds.
#include <memory>
#include <ostream>

#include "las/liblas/Header.h"
#include "las/liblas/Point.h"
#include "platform_las_export.h"

namespace ql::las {
class LasWriter;
}

namespace liblas {

class PLATFORM_LAS_EXPORT Writer {
 public:
  // Writes the header. Throws std::runtime_error when the header cannot be
  // written (a point format above 3, a failed write).
  Writer(std::ostream& stream, const Header& header);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  // Closes when Close was not called; a failure there is lost, so callers
  // that need to know call Close.
  ~Writer();

  // Appends the point's record; returns true. Throws std::runtime_error when
  // the write fails.
  bool WritePoint(const Point& point);
  // Flushes and fixes the header's count and bounds. Throws
  // std::runtime_error when any write failed. Later calls do nothing.
  void Close();
  // The header as written so far (after Close: with the final count).
  const Header& GetHeader() const { return header_; }
  // The header for WriteHeader; only its bounds are taken.
  void SetHeader(const Header& header) { pending_ = header; }
  // Writes the header again now: the points so far are flushed, the count
  // is the number written and the bounds are those of SetHeader, which
  // then stay (Close does not replace them with the points' own). The
  // stream may be closed afterwards. Throws std::runtime_error when a write
  // failed.
  void WriteHeader();

 private:
  std::unique_ptr<ql::las::LasWriter> writer_;
  Header header_;
  Header pending_;
};

}  // namespace liblas
