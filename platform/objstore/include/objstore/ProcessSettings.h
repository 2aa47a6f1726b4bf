#pragma once
// What the storage kit keeps for the whole process: read from a configuration
// file by CosConfig(path), used by every client and by the kit's log.
#include <cstdint>
#include <string>

#include "platform_objstore_export.h"

namespace objstore {

struct ProcessSettings {
  std::uint64_t signExpiredTime_s = 360;  // validity of a request signature
  std::uint64_t connectTimeout_ms = 6000;
  std::uint64_t receiveTimeout_ms = 60000;
  std::uint64_t uploadPartSize = 10 * 1024 * 1024;  // bytes
  std::uint64_t uploadThreadPoolSize = 5;
  std::uint64_t asynThreadPoolSize = 2;
  std::uint64_t downloadThreadPoolSize = 5;
  std::uint64_t downloadSliceSize = 4 * 1024 * 1024;  // bytes
  int logoutType = 1;                                 // 1: short form on standard output, 2: syslog, else neither
  int logLevel = 4;                                   // a message of level L is kept when logLevel >= L (ERR 1 ... DBG 4)
  bool isCheckMd5 = true;                             // send Content-MD5 and sign it
  bool isDomainSameToHost = false;
  bool isUseIntranet = false;
  std::string destDomain;  // host[:port] used instead of <bucket>.<region>.<domain>
  std::string intranetAddr;
};

// A copy of the current settings.
PLATFORM_OBJSTORE_EXPORT ProcessSettings processSettings();
PLATFORM_OBJSTORE_EXPORT void setProcessSettings(const ProcessSettings& settings);
// Back to the defaults above.
PLATFORM_OBJSTORE_EXPORT void resetProcessSettings();

}  // namespace objstore
