#pragma once
// C++ front end over the LAS core: reads the points of a LAS stream one by
// one. Created by ReaderFactory::CreateWithStream; the stream must outlive it.
#include <memory>

#include "las/liblas/Header.h"
#include "las/liblas/Point.h"
#include "platform_las_export.h"

namespace ql::las {
class LasReader;
}

namespace liblas {

class PLATFORM_LAS_EXPORT Reader {
 public:
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  const Header& GetHeader() const { return header_; }
  // Reads the next point; false after the last one. Throws
  // std::runtime_error when the file ends before its point count says.
  bool ReadNextPoint();
  // The point read last.
  const Point& GetPoint() const { return point_; }

 private:
  friend class ReaderFactory;
  explicit Reader(std::unique_ptr<ql::las::LasReader> reader);

  std::unique_ptr<ql::las::LasReader> reader_;
  Header header_;
  Point point_;
};

}  // namespace liblas
