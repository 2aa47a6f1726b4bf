#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>

#include "deskutils/DeskutilsExport.h"

// Zip archives (libzip) and in-memory gzip (zlib). The archive functions
// report a failure as false plus one line on standard error; the gzip
// functions append to their output and never clear it.
namespace ZipUtils {

// Adds the files to the archive (created when missing, kept when present)
// under their bare file names.
KT_UTILITY_EXPORT bool zip(const QString& zipPath, const QStringList& files);

// Extracts every entry below outputDir, which must exist and be writable.
// extracted is cleared, then lists the absolute paths of the entries. An
// archive with an entry that would land outside outputDir is refused whole.
KT_UTILITY_EXPORT bool unzip(QString zipPath, QString outputDir, QStringList& extracted, bool checkConsistency);

// Entry names in index order; empty on any failure.
KT_UTILITY_EXPORT const QStringList files(QString zipPath);

// Appends one gzip member holding input.
KT_UTILITY_EXPORT bool encodeGzip(const QByteArray& input, QByteArray& output);

// Appends the bytes of the gzip stream at the start of the input; true only
// when the stream ended completely. Input after the stream is ignored.
KT_UTILITY_EXPORT bool decodeGzip(const QByteArray& input, QByteArray& output);
KT_UTILITY_EXPORT bool decodeGzip(const char* data, std::size_t size, QByteArray& output);

}  // namespace ZipUtils
