#pragma once
// Configuration of the storage kit. Built from a JSON file, it sets the
// process-wide settings (ProcessSettings.h) and keeps the account, the
// credentials and the region in the object; built from the four values (and
// a security token), it is an upload client's configuration.
#include <cstdint>
#include <string>

#include "platform_objstore_export.h"

namespace objstore {

class PLATFORM_OBJSTORE_EXPORT CosConfig {
 public:
  // Reads the JSON object of the file. Problems go to standard error in the
  // kit's words; a file that cannot be used keeps the current settings, and
  // a key of the wrong type is skipped.
  explicit CosConfig(const std::string& configFile);
  CosConfig(std::uint64_t appId, const std::string& secretId, const std::string& secretKey, const std::string& region);

  void SetTmpToken(const std::string& token) { tmpToken_ = token; }

  std::uint64_t GetAppId() const { return appId_; }
  const std::string& GetAccessKey() const { return secretId_; }
  const std::string& GetSecretKey() const { return secretKey_; }
  const std::string& GetRegion() const { return region_; }
  const std::string& GetTmpToken() const { return tmpToken_; }

 private:
  std::uint64_t appId_ = 0;
  std::string secretId_;
  std::string secretKey_;
  std::string region_;
  std::string tmpToken_;
};

}  // namespace objstore
