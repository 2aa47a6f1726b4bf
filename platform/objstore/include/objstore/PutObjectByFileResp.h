#pragma once
// What the store answered to an upload (filled by StorageClient::PutObject).
#include <cstdint>
#include <string>

#include "platform_objstore_export.h"

namespace objstore {

class PLATFORM_OBJSTORE_EXPORT PutObjectByFileResp {
 public:
  const std::string& GetEtag() const { return etag_; }
  const std::string& GetXCosRequestId() const { return requestId_; }
  std::uint64_t GetContentLength() const { return contentLength_; }

  void SetEtag(const std::string& etag) { etag_ = etag; }
  void SetXCosRequestId(const std::string& id) { requestId_ = id; }
  void SetContentLength(std::uint64_t length) { contentLength_ = length; }

 private:
  std::string etag_;
  std::string requestId_;
  std::uint64_t contentLength_ = 0;  // bytes sent
};

}  // namespace objstore
