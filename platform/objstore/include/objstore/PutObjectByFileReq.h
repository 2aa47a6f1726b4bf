#pragma once
// An upload of a local file to bucket/object.
#include <optional>
#include <string>

#include "platform_objstore_export.h"

namespace objstore {

class PLATFORM_OBJSTORE_EXPORT PutObjectByFileReq {
 public:
  PutObjectByFileReq(const std::string& bucket, const std::string& object, const std::string& localPath)
      : bucket_(bucket), object_(object), localPath_(localPath) {}

  // Chooses the scheme. Without a choice the upload goes over https, except
  // to a loopback host, which is reached over plain http. Plain http to any
  // other host is refused before connecting.
  void SetHttps(bool https) { https_ = https; }

  const std::string& GetBucket() const { return bucket_; }
  const std::string& GetObjectName() const { return object_; }
  const std::string& GetLocalFilePath() const { return localPath_; }
  const std::optional<bool>& GetHttps() const { return https_; }

 private:
  std::string bucket_;
  std::string object_;
  std::string localPath_;
  std::optional<bool> https_;
};

}  // namespace objstore
