/*
 * Packs files into zip archives, lists and unpacks them through libzip, and compresses or expands
 * gzip data in memory through zlib. Failures come back as false or an empty list, with standard
 * exceptions caught at the public functions; zip and unzip also print the reason to stderr.
 * Unpacking makes two passes, first checking the entry names and then writing, so the second pass
 * can rely on the names gathered by the first. The gzip functions append to the caller's output
 * without clearing it, and may leave partial data there when they fail.
 */
#include "deskutils/ZipUtils.h"

#include <zip.h>
#include <zlib.h>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

namespace ZipUtils {
namespace {

constexpr std::size_t kGzipChunk = 16384;
constexpr zip_uint64_t kEntryChunk = 64 * 1024;

std::string text(const QString& s) { return s.toStdString(); }

std::string libzipError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text must be copied before zip_error_fini, which may free the memory it points to.
  std::string message = zip_error_strerror(&error);
  zip_error_fini(&error);
  return message;
}

// An entry name is safe when it is relative, has no ".." part (with either
// separator, as archives made on Windows may use backslashes) and resolves
// inside the output folder.
// Closes an archive on a failure path (writing what was added so far) and
// frees it even when the close fails.
void closeArchive(zip_t* archive) {
  if (zip_close(archive) != 0) zip_discard(archive);
}

// Expects outputRoot to be absolute and already cleaned, since it is compared as plain text with a
// cleaned path; unzip prepares it that way.
bool isSafeEntryName(const QString& name, const QString& outputRoot) {
  if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))) return false;
  QString slashed = name;
  slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QStringList parts = slashed.split(QLatin1Char('/'));
  if (parts.contains(QStringLiteral(".."))) return false;
  const QString target = QDir::cleanPath(QDir(outputRoot).absoluteFilePath(name));
  // The closing slash makes the comparison stop at a folder boundary: with root "/out", the path
  // "/out2/a" does not start with "/out/". A root that already ends in a slash, such as "/", must
  // not get a second one.
  const QString prefix = outputRoot.endsWith(QLatin1Char('/')) ? outputRoot : outputRoot + QLatin1Char('/');
  return target == outputRoot || target.startsWith(prefix);
}

bool inflateSlices(z_stream& stream, const char* data, std::size_t size, QByteArray& output);

bool decodeGzipUnchecked(const char* data, std::size_t size, QByteArray& output) {
  z_stream stream{};
  // 15 selects the largest window, and adding 16 makes zlib expect a gzip header and trailer, so a
  // bare zlib stream is refused later as a data error.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return false;
  try {
    return inflateSlices(stream, data, size, output);
  } catch (...) {
    inflateEnd(&stream);  // the output outgrew what a QByteArray can hold
    throw;
  }
}

// Ends the stream itself on every normal return, so the caller may call inflateEnd only when an
// exception got out. The result is true only once the gzip end marker was reached: empty or
// cut-off input gives false, and bytes after the first gzip member are ignored.
bool inflateSlices(z_stream& stream, const char* data, std::size_t size, QByteArray& output) {
  unsigned char buffer[kGzipChunk];
  bool ended = false;
  // The counters are size_t so that inputs of 4 GiB and more are fed whole,
  // slice by slice, instead of being cut to their low 32 bits.
  std::size_t offset = 0;
  while (!ended && offset < size) {
    // An input of 40000 bytes is fed as slices of 16384, 16384 and 7232.
    const std::size_t slice = std::min(kGzipChunk, size - offset);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + offset));
    stream.avail_in = static_cast<uInt>(slice);
    offset += slice;
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      const int ret = inflate(&stream, Z_NO_FLUSH);
      // Z_BUF_ERROR is left out on purpose of this test: it only means no progress was possible,
      // for instance when the last pass filled the buffer exactly as the slice ran out. That pass
      // then yields 0 bytes, the inner loop ends, and the next slice is fed.
      if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) {
        inflateEnd(&stream);
        return false;
      }
      output.append(reinterpret_cast<const char*>(buffer), static_cast<int>(sizeof buffer - stream.avail_out));
      if (ret == Z_STREAM_END) {
        ended = true;
        break;
      }
    } while (stream.avail_out == 0);
  }
  inflateEnd(&stream);
  return ended;
}

}  // namespace

bool zip(const QString& zipPath, const QStringList& files) {
  try {
    if (zipPath.isEmpty()) {
      std::fprintf(stderr, "Error zip filename is empty\n");
      return false;
    }
    int errorCode = 0;
    // ZIP_CREATE without ZIP_TRUNCATE opens an archive that is already there, so new entries join
    // the existing ones.
    zip_t* archive = zip_open(zipPath.toUtf8().constData(), ZIP_CREATE, &errorCode);
    if (archive == nullptr) {
      std::fprintf(stderr, "Error creating zip archive '%s': %s\n", text(zipPath).c_str(),
                   libzipError(errorCode).c_str());
      return false;
    }
    for (const QString& file : files) {
      if (!QFileInfo::exists(file)) {
        std::fprintf(stderr, "Error input file does not exist: '%s'\n", text(file).c_str());
        closeArchive(archive);
        return false;
      }
      // Start 0 with length 0 means the whole file. The content is read when the archive is
      // closed, so the input must stay in place until then.
      zip_source_t* source = zip_source_file(archive, file.toUtf8().constData(), 0, 0);
      if (source == nullptr) {
        std::fprintf(stderr, "Error creating data source '%s': %s\n", text(file).c_str(),
                     zip_strerror(archive));
        closeArchive(archive);
        return false;
      }
      // Folders are dropped from the entry name, so "a/x.txt" and "b/x.txt" both become "x.txt".
      // As zip_file_add gets no overwrite flag, the second one fails and ends the call.
      const QByteArray entryName = QFileInfo(file).fileName().toUtf8();
      if (zip_file_add(archive, entryName.constData(), source, 0) < 0) {
        // The archive takes over the source only when adding succeeds; after a failure it still
        // belongs to this function.
        zip_source_free(source);
        std::fprintf(stderr, "Error adding file '%s': %s\n", text(file).c_str(), zip_strerror(archive));
        closeArchive(archive);
        return false;
      }
    }
    // Closing is what writes the archive; a close that fails leaves no
    // archive, so it must not be reported as success.
    if (zip_close(archive) != 0) {
      std::fprintf(stderr, "Error writing zip archive '%s': %s\n", text(zipPath).c_str(),
                   zip_strerror(archive));
      zip_discard(archive);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error zip archive '%s': %s\n", text(zipPath).c_str(), e.what());
    return false;
  }
}

// The output folder must exist and be writable. On return, extracted lists the absolute target of
// each entry processed, folder entries and entries that could not be written included, so the
// return value has to be checked as well.
bool unzip(QString zipPath, QString outputDir, QStringList& extracted, bool checkConsistency) {
  extracted.clear();
  try {
    if (!QFileInfo::exists(zipPath)) {
      std::fprintf(stderr, "Error zip file does not exist: '%s'\n", text(zipPath).c_str());
      return false;
    }
    const QFileInfo outInfo(outputDir);
    if (!outInfo.exists()) {
      std::fprintf(stderr, "Error output dir does not exist: '%s'\n", text(outputDir).c_str());
      return false;
    }
    if (!outInfo.isDir()) {
      std::fprintf(stderr, "Error output dir is not a directory: '%s'\n", text(outputDir).c_str());
      return false;
    }
    if (!outInfo.isWritable()) {
      std::fprintf(stderr, "Error output dir is not writable: '%s'\n", text(outputDir).c_str());
      return false;
    }
    int errorCode = 0;
    zip_t* archive = zip_open(zipPath.toUtf8().constData(), checkConsistency ? ZIP_CHECKCONS : 0, &errorCode);
    if (archive == nullptr) {
      std::fprintf(stderr, "Error opening zip archive: '%s' (Error code: %d)\n", text(zipPath).c_str(),
                   errorCode);
      return false;
    }
    const zip_int64_t count = zip_get_num_entries(archive, ZIP_FL_UNCHANGED);
    // An archive without entries counts as success and leaves extracted empty.
    if (count <= 0) {
      closeArchive(archive);
      return true;
    }

    // Prints before closing, because the error text belongs to the archive. It returns false so
    // that a caller can leave with a single return statement.
    auto readError = [&]() {
      std::fprintf(stderr, "Error reading file: '%s'\n", zip_strerror(archive));
      closeArchive(archive);
      return false;
    };

    // Every name is checked before anything is written, so a hostile
    // archive leaves nothing behind.
    const QString outputRoot = QDir::cleanPath(outInfo.absoluteFilePath());
    QStringList names;
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
        return readError();
      const QString name = QString::fromUtf8(st.name);
      if (!isSafeEntryName(name, outputRoot)) {
        std::fprintf(stderr, "Error unsafe entry name in zip archive: '%s'\n", st.name);
        closeArchive(archive);
        return false;
      }
      names << name;
    }

    // A write failure is only remembered here and the remaining entries are still unpacked,
    // whereas a read failure stops the whole call at once.
    bool allWritten = true;
    const QDir outDir(outputDir);
    for (zip_int64_t i = 0; i < count; ++i) {
      const QString& name = names.at(static_cast<int>(i));
      const QFileInfo target(outDir, name);
      // The parent path also covers folder entries: for "a/b/" it is the folder "a/b" itself,
      // while for "a/b.txt" it is "a".
      if (!QDir(target.absolutePath()).exists() && !QDir().mkpath(target.absolutePath())) {
        std::fprintf(stderr, "Failed to create a subdirectory %s/%s\n", text(outputDir).c_str(),
                     text(name).c_str());
      }
      // The entry is streamed into a temporary file that replaces the
      // target only when complete, so memory stays bounded whatever size
      // the archive claims and a failed read never leaves half a file.
      QSaveFile out(target.absoluteFilePath());
      const bool isFolderEntry = name.endsWith(QLatin1Char('/'));
      const bool opened = !isFolderEntry && out.open(QIODevice::WriteOnly);
      if (!opened) {
        std::fprintf(stderr, "Could not write to /%s\n", text(outputDir).c_str());
        if (!isFolderEntry) allWritten = false;
      }

      zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
      if (entry == nullptr) return readError();
      QByteArray chunk(static_cast<int>(kEntryChunk), Qt::Uninitialized);
      bool writeOk = opened;
      // The entry is read to its end even when it cannot be written, so damaged data in it is
      // still reported as a read error.
      for (;;) {
        const zip_int64_t n = zip_fread(entry, chunk.data(), kEntryChunk);
        if (n < 0) {
          zip_fclose(entry);
          return readError();
        }
        if (n == 0) break;
        if (writeOk && out.write(chunk.constData(), n) != n) writeOk = false;
      }
      zip_fclose(entry);
      if (opened) {
        // Without commit(), QSaveFile discards its temporary file when destroyed and an earlier
        // target stays as it was. The early returns on read errors rely on this too.
        if (!writeOk || !out.commit()) {
          std::fprintf(stderr, "Could not write to /%s\n", text(outputDir).c_str());
          allWritten = false;
        }
      }
      extracted << target.absoluteFilePath();
    }
    closeArchive(archive);
    // A file entry that could not be written is a failure; a folder entry
    // only needs its folder.
    return allWritten;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error unzip '%s': %s\n", text(zipPath).c_str(), e.what());
    return false;
  }
}

// An empty path, an archive that cannot be opened and an archive without entries all give an empty
// list. Otherwise a name's position in the list is its index in the archive.
const QStringList files(QString zipPath) {
  QStringList names;
  if (zipPath.isEmpty()) return names;
  try {
    int errorCode = 0;
    zip_t* archive = zip_open(zipPath.toUtf8().constData(), 0, &errorCode);
    if (archive == nullptr) return names;
    const zip_int64_t count = zip_get_num_entries(archive, ZIP_FL_UNCHANGED);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      // An entry whose information cannot be read keeps its position
      // with an empty name.
      const bool ok = zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
                      (st.valid & ZIP_STAT_NAME) && st.name != nullptr;
      names << (ok ? QString::fromUtf8(st.name) : QString());
    }
    closeArchive(archive);
  } catch (const std::exception&) {
    names.clear();
  }
  return names;
}

bool encodeGzip(const QByteArray& input, QByteArray& output) {
  z_stream stream{};
  // The same 15 + 16 as in decoding, here making zlib write a gzip header and trailer.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  try {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream.avail_in = static_cast<uInt>(input.size());
    unsigned char buffer[kGzipChunk];
    // All input is handed over at once, and Z_FINISH is repeated until a pass leaves room in the
    // buffer, which shows that nothing is pending. A result of 20000 bytes takes two passes, of
    // 16384 and 3616.
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      if (deflate(&stream, Z_FINISH) == Z_STREAM_ERROR) {
        deflateEnd(&stream);
        return false;
      }
      output.append(reinterpret_cast<const char*>(buffer), static_cast<int>(sizeof buffer - stream.avail_out));
    } while (stream.avail_out == 0);
  } catch (const std::exception&) {
    deflateEnd(&stream);
    return false;
  }
  deflateEnd(&stream);
  return true;
}

bool decodeGzip(const QByteArray& input, QByteArray& output) {
  return decodeGzip(input.constData(), static_cast<std::size_t>(input.size()), output);
}

bool decodeGzip(const char* data, std::size_t size, QByteArray& output) {
  // A null pointer with size 0 gets past this test, but still ends in false because no gzip end
  // marker is found.
  if (data == nullptr && size != 0) return false;
  try {
    return decodeGzipUnchecked(data, size, output);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ZipUtils
