/*
 * Answers every getter from an in-memory copy of the last sidecar read, so the disk is touched in
 * Parse alone.
 */
#include "ins_metadata/MetaDataParser.h"

#include "ins_metadata/MetaSidecar.h"

namespace ins_metadata {

struct MetaDataParser::Data {
  MetaSidecar sidecar;
};

MetaDataParser::MetaDataParser() : data_(std::make_unique<Data>()) {}

// Defined here because destroying the unique_ptr needs the complete Data type, which the header
// merely declares.
MetaDataParser::~MetaDataParser() = default;

bool MetaDataParser::Parse(const std::string& path) {
  MetaSidecar read;
  if (!ReadMetaSidecar(path, read)) {
    // A failed read leaves its output unchanged, so the earlier file's values have to be cleared
    // here.
    data_->sidecar = MetaSidecar{};
    return false;
  }
  data_->sidecar = std::move(read);
  return true;
}

std::string MetaDataParser::GetV3Offset() const { return data_->sidecar.v3Offset; }

void MetaDataParser::GetTimelapsePtsData(std::vector<TimelapsePtsData>& out) const {
  out.clear();
  out.reserve(data_->sidecar.timelapsePtsUs.size());
  for (const std::int64_t pts : data_->sidecar.timelapsePtsUs) out.push_back(TimelapsePtsData{pts});
}

std::int64_t MetaDataParser::GetFirstTimeStamp() const { return data_->sidecar.firstTimestamp; }

}  // namespace ins_metadata
