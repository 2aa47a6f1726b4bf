/*
 * Offers reading and writing of LAS files as C-style calls on an opaque handle that return 0 for
 * success and 1 for failure. The handle owns one header and one point, which the caller reads and
 * changes in place and which the read and write calls use. A handle has a reader or a writer open,
 * not both, and can be used again after closing it. The calls that do the work run inside guarded,
 * which keeps exceptions from reaching the caller and stores the message for laszip_get_error.
 */
#include "las/laszip_api.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "las/LasFormat.h"
#include "las/LasReader.h"
#include "las/LasWriter.h"

namespace {

// The caller may hold pointers to header and point, so the handle stays at one heap address from
// laszip_create to laszip_destroy.
struct Handle {
  laszip_header header;
  laszip_point point;
  std::unique_ptr<ql::las::LasReader> reader;
  std::unique_ptr<ql::las::LasWriter> writer;
  // Null when the caller supplied the stream. The writer keeps the stream's address, so the file
  // must stay open until the writer is closed.
  std::unique_ptr<std::ofstream> own_stream;  // the file of laszip_open_writer
  std::string error;
};

Handle* handleOf(laszip_POINTER p) { return static_cast<Handle*>(p); }

// Failures are set out of line, so that the calls made once per point keep
// no string handling in their own code.
[[gnu::noinline]] laszip_I32 fail(Handle* h, const char* message) {
  h->error = message;
  return 1;
}
[[gnu::noinline]] laszip_I32 fail(Handle* h, const std::string& message) {
  h->error = message;
  return 1;
}

// Runs body, turning any exception (allocation, mostly) into a failure.
template <typename Body>
laszip_I32 guarded(laszip_POINTER pointer, Body body) {
  Handle* h = handleOf(pointer);
  if (h == nullptr) return 1;
  try {
    // Each call starts with an empty message, so laszip_get_error speaks of the latest call only.
    h->error.clear();
    return body(h);
  } catch (const std::exception& e) {
    return fail(h, e.what());
  } catch (...) {
    return fail(h, "unknown failure");
  }
}

}  // namespace

// The target is null after a failure, and there is then no handle to ask for a message.
laszip_I32 laszip_create(laszip_POINTER* pointer) {
  if (pointer == nullptr) return 1;
  *pointer = nullptr;
  try {
    auto h = std::make_unique<Handle>();
    const std::string software = ql::common::productSetting(ql::common::settings::kLasGeneratingSoftware);
    // Copies no more than the field holds; a name that fills it is left without a terminating
    // zero.
    std::memcpy(h->header.generating_software, software.data(),
                std::min(software.size(), sizeof(h->header.generating_software)));
    *pointer = h.release();
    return 0;
  } catch (...) {
    return 1;
  }
}

// Does not go through guarded, which would clear the very message asked for. The text belongs to
// the handle and holds until the next call on it.
laszip_I32 laszip_get_error(laszip_POINTER pointer, laszip_CHAR** error) {
  Handle* h = handleOf(pointer);
  if (h == nullptr || error == nullptr) return 1;
  *error = h->error.data();
  return 0;
}

laszip_I32 laszip_get_header_pointer(laszip_POINTER pointer, laszip_header** header_pointer) {
  return guarded(pointer, [&](Handle* h) {
    if (header_pointer == nullptr) return fail(h, "header pointer target is null");
    *header_pointer = &h->header;
    return 0;
  });
}

laszip_I32 laszip_get_point_pointer(laszip_POINTER pointer, laszip_point** point_pointer) {
  return guarded(pointer, [&](Handle* h) {
    if (point_pointer == nullptr) return fail(h, "point pointer target is null");
    *point_pointer = &h->point;
    return 0;
  });
}

laszip_I32 laszip_set_header(laszip_POINTER pointer, const laszip_header* header) {
  return guarded(pointer, [&](Handle* h) {
    if (header == nullptr) return fail(h, "header is null");
    // An open reader or writer works with the header it took when it was opened, so a new one set
    // now would not match it.
    if (h->reader || h->writer) return fail(h, "cannot set the header of a handle with an open reader or writer");
    // The caller may pass back the pointer from laszip_get_header_pointer, in which case the
    // changes are already in place.
    if (header != &h->header) h->header = *header;
    return 0;
  });
}

laszip_I32 laszip_set_point(laszip_POINTER pointer, const laszip_point* point) {
  return guarded(pointer, [&](Handle* h) {
    if (point == nullptr) return fail(h, "point is null");
    if (point != &h->point) h->point = *point;
    return 0;
  });
}

// Applies the handle's header to its current point: X = 12345 with scale 0.01 and offset 100 gives
// 223.45.
laszip_I32 laszip_get_coordinates(laszip_POINTER pointer, laszip_F64* coordinates) {
  return guarded(pointer, [&](Handle* h) {
    if (coordinates == nullptr) return fail(h, "coordinates target is null");
    coordinates[0] = h->point.X * h->header.x_scale_factor + h->header.x_offset;
    coordinates[1] = h->point.Y * h->header.y_scale_factor + h->header.y_offset;
    coordinates[2] = h->point.Z * h->header.z_scale_factor + h->header.z_offset;
    return 0;
  });
}

// The inverse of laszip_get_coordinates: 223.45 with scale 0.01 and offset 100 is stored as 12345.
// Set the header's scale and offset first, as they are used at the moment of the call. Values
// beyond 32 bits are clamped by roundToInt32.
laszip_I32 laszip_set_coordinates(laszip_POINTER pointer, const laszip_F64* coordinates) {
  return guarded(pointer, [&](Handle* h) {
    if (coordinates == nullptr) return fail(h, "coordinates are null");
    h->point.X = ql::las::roundToInt32((coordinates[0] - h->header.x_offset) / h->header.x_scale_factor);
    h->point.Y = ql::las::roundToInt32((coordinates[1] - h->header.y_offset) / h->header.y_scale_factor);
    h->point.Z = ql::las::roundToInt32((coordinates[2] - h->header.z_offset) / h->header.z_scale_factor);
    return 0;
  });
}

// The stream stays the caller's and must live until the writer is closed.
laszip_I32 laszip_open_writer_stream(laszip_POINTER pointer, std::ostream& stream, laszip_BOOL compress,
                                     laszip_BOOL do_not_write_header) {
  return guarded(pointer, [&](Handle* h) {
    if (h->reader || h->writer) return fail(h, "handle already has an open reader or writer");
    if (compress) return fail(h, ql::las::LasReader::kCompressedError);
    if (do_not_write_header) return fail(h, "writing without a header is not supported");
    auto writer = std::make_unique<ql::las::LasWriter>();
    if (!writer->open(stream, h->header)) return fail(h, writer->error());
    // The writer adjusts the header, for instance version and offset to the points. Copying it
    // back shows the caller what was really written.
    h->header = writer->header();
    h->writer = std::move(writer);
    return 0;
  });
}

laszip_I32 laszip_open_writer(laszip_POINTER pointer, const laszip_CHAR* file_name, laszip_BOOL compress) {
  return guarded(pointer, [&](Handle* h) {
    if (h->reader || h->writer) return fail(h, "handle already has an open reader or writer");
    if (file_name == nullptr || *file_name == '\0') return fail(h, "no file name");
    // Refused before the file is made, so that nothing is written.
    if (compress) return fail(h, ql::las::LasReader::kCompressedError);
    // An existing file of that name is emptied here, before the header is checked by the writer.
    auto file = std::make_unique<std::ofstream>(ql::common::pathFromUtf8(file_name), std::ios::binary | std::ios::trunc);
    if (!*file) return fail(h, std::string("cannot create ") + file_name);
    auto writer = std::make_unique<ql::las::LasWriter>();
    if (!writer->open(*file, h->header)) return fail(h, writer->error());
    h->header = writer->header();
    h->writer = std::move(writer);
    // Moving the pointer leaves the stream object where it is, so the address held by the writer
    // stays good.
    h->own_stream = std::move(file);
    return 0;
  });
}

// Writes the handle's current point without counting it in the inventory; laszip_update_inventory
// does that, called while the same point is still set.
laszip_I32 laszip_write_point(laszip_POINTER pointer) {
  return guarded(pointer, [&](Handle* h) {
    if (!h->writer) return fail(h, "writer is not open");
    if (!h->writer->writePoint(h->point)) return fail(h, h->writer->error());
    return 0;
  });
}

laszip_I32 laszip_update_inventory(laszip_POINTER pointer) {
  return guarded(pointer, [&](Handle* h) {
    if (!h->writer) return fail(h, "writer is not open");
    h->writer->addToInventory(h->point);
    return 0;
  });
}

laszip_I32 laszip_close_writer(laszip_POINTER pointer) {
  return guarded(pointer, [&](Handle* h) {
    if (!h->writer) return fail(h, "writer is not open");
    // Taken out of the handle first, so that the handle has no open writer afterwards even if
    // closing fails.
    std::unique_ptr<ql::las::LasWriter> writer = std::move(h->writer);
    // Bounds the caller set after open are kept unless the inventory has
    // its own; the count is always the number of points written.
    writer->takeBounds(h->header);
    bool ok = writer->close();
    h->header = writer->header();
    if (!ok) return fail(h, writer->error());
    if (h->own_stream) {
      std::unique_ptr<std::ofstream> file = std::move(h->own_stream);
      // Closing can still fail when the last bytes reach the disk, so the state is checked once
      // more.
      file->close();
      if (!*file) return fail(h, "the file could not be written completely");
    }
    return 0;
  });
}

// The stream must outlive the reader, which takes the points from it as they are asked for.
laszip_I32 laszip_open_reader_stream(laszip_POINTER pointer, std::istream& stream, laszip_BOOL* is_compressed) {
  return guarded(pointer, [&](Handle* h) {
    if (is_compressed != nullptr) *is_compressed = 0;
    if (h->reader || h->writer) return fail(h, "handle already has an open reader or writer");
    auto reader = std::make_unique<ql::las::LasReader>();
    if (!reader->open(stream)) {
      // Lets the caller tell a compressed file from a damaged one, although both calls fail.
      if (is_compressed != nullptr && reader->isCompressed()) *is_compressed = 1;
      return fail(h, reader->error());
    }
    h->header = reader->header();
    h->point = laszip_point{};
    h->reader = std::move(reader);
    return 0;
  });
}

namespace {

// Running out of points is a failure too. An empty reader error marks the plain end of the file,
// and the message then names the point count.
[[gnu::noinline]] laszip_I32 failedRead(Handle* h) {
  if (!h->reader->error().empty()) return fail(h, h->reader->error());
  return fail(h, "no point left to read (the file holds " + std::to_string(h->reader->pointCount()) + ")");
}

}  // namespace

laszip_I32 laszip_read_point(laszip_POINTER pointer) {
  return guarded(pointer, [&](Handle* h) {
    if (!h->reader) return fail(h, "reader is not open");
    // Reads into the handle's own point, so a pointer from laszip_get_point_pointer shows each new
    // point without another call.
    if (h->reader->readPoint(h->point)) return 0;
    return failedRead(h);
  });
}

// Header and point keep their last values and can still be read.
laszip_I32 laszip_close_reader(laszip_POINTER pointer) {
  return guarded(pointer, [&](Handle* h) {
    if (!h->reader) return fail(h, "reader is not open");
    h->reader.reset();
    return 0;
  });
}

// Closes an open writer, so that its buffered points and final header are written. The handle is
// gone even when 1 is returned; a caller who wants the reason must call laszip_close_writer first.
laszip_I32 laszip_destroy(laszip_POINTER pointer) {
  Handle* h = handleOf(pointer);
  if (h == nullptr) return 1;
  laszip_I32 result = 0;
  if (h->writer) result = laszip_close_writer(pointer);
  delete h;
  return result;
}
