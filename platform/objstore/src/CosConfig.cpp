/*
 * Builds a configuration from given values or from a JSON file. The file constructor splits what
 * it reads: the ids, the secret key and the region stay in the object, while timeouts, pool sizes,
 * logging and endpoint choices go to the process settings shared by the whole kit. The take
 * helpers change their target only when the key is present with a usable value, so a bad key costs
 * only itself. Problems are printed to standard error, and the object is still constructed.
 */
#include "objstore/CosConfig.h"

#include <json/json.h>

#include <fstream>
#include <iostream>

#include "common/Utf8Path.h"
#include "objstore/ProcessSettings.h"

namespace objstore {
namespace {

// The kit's messages keep their original spellings: callers match them.
const char* const kParseFailed = "failed to parse config file, ";

bool takeString(const Json::Value& root, const char* key, std::string& out) {
  if (!root.isMember(key)) return false;
  const Json::Value& v = root[key];
  if (!v.isString()) {
    std::cerr << kParseFailed << key << " should be interger" << std::endl;
    return false;
  }
  out = v.asString();
  return true;
}

template <typename Unsigned>
bool takeUnsigned(const Json::Value& root, const char* key, Unsigned& out, std::uint64_t max) {
  // An absent key is silent; only a present key with an unusable value gets a message.
  if (!root.isMember(key)) return false;
  const Json::Value& v = root[key];
  // Integers only (no 5.0, no true) that fit the field.
  if (!v.isIntegral() || v.isBool() || !v.isUInt64() || v.asUInt64() > max) {
    std::cerr << kParseFailed << key << " should be unsigned interger" << std::endl;
    return false;
  }
  // The limit was tested first, so the cast cannot cut the value: 99999999999 for a field limited
  // to 0x7fffffff has already been refused.
  out = static_cast<Unsigned>(v.asUInt64());
  return true;
}

bool takeBool(const Json::Value& root, const char* key, bool& out) {
  if (!root.isMember(key)) return false;
  const Json::Value& v = root[key];
  if (!v.isBool()) {
    std::cerr << kParseFailed << key << " should be boolean" << std::endl;
    return false;
  }
  out = v.asBool();
  return true;
}

}  // namespace

CosConfig::CosConfig(std::uint64_t appId, const std::string& secretId, const std::string& secretKey,
                     const std::string& region)
    : appId_(appId), secretId_(secretId), secretKey_(secretKey), region_(region) {}

CosConfig::CosConfig(const std::string& configFile) {
  // Each early return below comes before any key is taken, so an unusable file leaves the process
  // settings as they were.
  std::ifstream in(ql::common::pathFromUtf8(configFile), std::ios::binary);
  if (!in) {
    std::cerr << "failed to open config file " << configFile << std::endl;
    return;
  }
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors)) {
    std::cerr << kParseFailed << errors << std::endl;
    return;
  }
  // Text such as 5 or [1] parses but has no members to look up, so it must stop here.
  if (!root.isObject()) {
    std::cerr << "failed to parse config file " << configFile << std::endl;
    return;
  }

  const std::uint64_t anyU64 = ~std::uint64_t{0};
  const std::uint64_t anyInt = 0x7fffffff;
  takeUnsigned(root, "AppID", appId_, anyU64);
  std::string accessKey;
  // AccessKey and SecretId fill the same field. SecretId is taken second and therefore wins
  // whatever the order in the file, even when it is an empty string.
  if (takeString(root, "AccessKey", accessKey)) secretId_ = accessKey;
  std::string secretId;
  if (takeString(root, "SecretId", secretId)) secretId_ = secretId;
  takeString(root, "SecretKey", secretKey_);
  takeString(root, "Region", region_);

  // Work on a copy of the current settings, so that keys missing from the file keep their present
  // values, and store it once at the end.
  ProcessSettings s = processSettings();
  takeUnsigned(root, "SignExpiredTime", s.signExpiredTime_s, anyU64);
  takeUnsigned(root, "ConnectTimeoutInms", s.connectTimeout_ms, anyU64);
  takeUnsigned(root, "ReceiveTimeoutInms", s.receiveTimeout_ms, anyU64);
  takeUnsigned(root, "UploadPartSize", s.uploadPartSize, anyU64);
  takeUnsigned(root, "UploadThreadPoolSize", s.uploadThreadPoolSize, anyU64);
  takeUnsigned(root, "AsynThreadPoolSize", s.asynThreadPoolSize, anyU64);
  takeUnsigned(root, "DownloadThreadPoolSize", s.downloadThreadPoolSize, anyU64);
  takeUnsigned(root, "DownloadSliceSize", s.downloadSliceSize, anyU64);
  takeUnsigned(root, "LogoutType", s.logoutType, anyInt);
  takeUnsigned(root, "LogLevel", s.logLevel, anyInt);
  takeBool(root, "IsCheckMd5", s.isCheckMd5);
  takeBool(root, "IsDomainSameToHost", s.isDomainSameToHost);
  takeBool(root, "IsUseIntranet", s.isUseIntranet);
  takeString(root, "DestDomain", s.destDomain);
  takeString(root, "IntranetAddr", s.intranetAddr);
  setProcessSettings(s);

  if (secretId_.empty() || secretKey_.empty())
    std::cerr << "warnning, access_key or serete_key not exists" << std::endl;
}

}  // namespace objstore
