#pragma once
// C-style handle API over the LAS core, in the shape of the LAS library DLL
// interface the product calls. Every function returns 0 on success and 1 on a
// failure, whose text laszip_get_error gives; no function throws. A handle is
// a reader or a writer: laszip_create, then laszip_open_reader_stream or (after
// filling the header) laszip_open_writer_stream, the points through the
// handle's single point record, the matching close, laszip_destroy.
#include <cstdint>
#include <istream>
#include <ostream>

#include "las/LasHeader.h"
#include "las/LasPoint.h"
#include "platform_las_export.h"

typedef int laszip_BOOL;
typedef std::uint8_t laszip_U8;
typedef std::uint16_t laszip_U16;
typedef std::uint32_t laszip_U32;
typedef std::uint64_t laszip_U64;
typedef std::int32_t laszip_I32;
typedef std::int64_t laszip_I64;
typedef double laszip_F64;
typedef char laszip_CHAR;
typedef void* laszip_POINTER;
typedef ql::las::LasHeader laszip_header;
typedef ql::las::LasPoint laszip_point;

// A new handle whose header holds the defaults of a LAS 1.2 file of point
// format 0 (scale factors 0.01, offsets 0).
PLATFORM_LAS_EXPORT laszip_I32 laszip_create(laszip_POINTER* pointer);
// The text of the handle's last failure (empty when none).
PLATFORM_LAS_EXPORT laszip_I32 laszip_get_error(laszip_POINTER pointer, laszip_CHAR** error);
PLATFORM_LAS_EXPORT laszip_I32 laszip_get_header_pointer(laszip_POINTER pointer, laszip_header** header_pointer);
PLATFORM_LAS_EXPORT laszip_I32 laszip_get_point_pointer(laszip_POINTER pointer, laszip_point** point_pointer);
// Copies header (every field, variable length records included) into the
// handle's header, typically a reader's header into a writer's before
// laszip_open_writer_stream. Refused while the handle has a reader or writer
// open.
PLATFORM_LAS_EXPORT laszip_I32 laszip_set_header(laszip_POINTER pointer, const laszip_header* header);
// Copies point (every field, extra bytes included) into the handle's point
// record.
PLATFORM_LAS_EXPORT laszip_I32 laszip_set_point(laszip_POINTER pointer, const laszip_point* point);
// Real coordinates of the current point: X * scale + offset per axis.
PLATFORM_LAS_EXPORT laszip_I32 laszip_get_coordinates(laszip_POINTER pointer, laszip_F64* coordinates);
// Sets the current point's X, Y, Z from real coordinates with the header's
// scale and offset, rounded to the nearest integer.
PLATFORM_LAS_EXPORT laszip_I32 laszip_set_coordinates(laszip_POINTER pointer, const laszip_F64* coordinates);

// Opens a writer with the handle's header; the file is LAS 1.2 of point
// format 0-3. Compression and writing without a header are refused.
PLATFORM_LAS_EXPORT laszip_I32 laszip_open_writer_stream(laszip_POINTER pointer, std::ostream& stream,
                                                         laszip_BOOL compress, laszip_BOOL do_not_write_header);
// Opens a writer on a file of its own (UTF-8 path, truncated), closed with
// the writer. Compression is refused before the file is made.
PLATFORM_LAS_EXPORT laszip_I32 laszip_open_writer(laszip_POINTER pointer, const laszip_CHAR* file_name,
                                                  laszip_BOOL compress);
PLATFORM_LAS_EXPORT laszip_I32 laszip_write_point(laszip_POINTER pointer);
// Counts the current point into the inventory; at close the header gets the
// inventory's count per return and bounds.
PLATFORM_LAS_EXPORT laszip_I32 laszip_update_inventory(laszip_POINTER pointer);
// Flushes the points and rewrites the header with the number of points
// written (and the inventory's bounds); fails when any write failed.
PLATFORM_LAS_EXPORT laszip_I32 laszip_close_writer(laszip_POINTER pointer);

// Opens a reader on an uncompressed LAS 1.0-1.4 stream; the header is then
// the file's. A compressed file fails with "compressed LAS is not supported"
// and sets *is_compressed (when given).
PLATFORM_LAS_EXPORT laszip_I32 laszip_open_reader_stream(laszip_POINTER pointer, std::istream& stream,
                                                         laszip_BOOL* is_compressed);
PLATFORM_LAS_EXPORT laszip_I32 laszip_read_point(laszip_POINTER pointer);
PLATFORM_LAS_EXPORT laszip_I32 laszip_close_reader(laszip_POINTER pointer);

// Frees the handle; a reader or writer still open is closed first (a failed
// close of a writer makes the result 1).
PLATFORM_LAS_EXPORT laszip_I32 laszip_destroy(laszip_POINTER pointer);
