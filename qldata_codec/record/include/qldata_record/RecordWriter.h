#pragma once
// Writes part files as records of a .qldata container. Every function returns
// false when the record could not be written whole.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "qldata_record/BasetimeText.h"
#include "qldata_record/RecordLayout.h"

namespace ql::qldata_record {

// Appends a generic record holding the source file's bytes (the container is
// truncated first when `truncate` is set, and created when missing). Nothing
// is written when the source cannot be opened.
bool appendRecordFromFile(const std::filesystem::path& container, std::uint64_t type,
                          const std::filesystem::path& source, bool truncate,
                          std::vector<char>* buffer = nullptr);
// Same with the payload given as bytes.
bool appendRecordFromBytes(const std::filesystem::path& container, std::uint64_t type,
                           const std::string& payload, bool truncate);

// Writes the basetime record, truncating the container (so it is the first
// record) unless `truncate` is false.
bool writeBasetimeRecord(const std::filesystem::path& container, const BasetimeData& data,
                         bool truncate = true);
// Same from a basetime text file; nothing is written when it cannot be opened.
bool writeBasetimeRecordFromTextFile(const std::filesystem::path& container,
                                     const std::filesystem::path& text);

// Writes a container from part files, in the given order: the first record
// truncates the container; a type-1 part is read as basetime text. Stops and
// returns false at the first part that cannot be read or written.
bool encodePartFiles(const std::filesystem::path& container,
                     const std::vector<std::pair<std::uint64_t, std::filesystem::path>>& parts);

}  // namespace ql::qldata_record
