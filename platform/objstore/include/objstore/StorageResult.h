#pragma once
// Outcome of a storage request. A store's answer gives the HTTP status and,
// on an error, the code, message and resource of its JSON error body; a
// failure before any answer (no endpoint, refused transport, unreadable
// file, network error) gives status 0 and one of the kit's codes below.
#include <string>

#include "platform_objstore_export.h"

namespace objstore {

class PLATFORM_OBJSTORE_EXPORT StorageResult {
 public:
  // Codes of failures without an answer of the store.
  static constexpr const char* kNoEndpoint = "NoEndpoint";
  static constexpr const char* kInsecureTransport = "InsecureTransport";
  static constexpr const char* kLocalFileError = "LocalFileError";
  static constexpr const char* kNetworkError = "NetworkError";
  static constexpr const char* kClientError = "ClientError";

  bool IsSucc() const { return httpStatus_ >= 200 && httpStatus_ < 300; }
  int GetHttpStatus() const { return httpStatus_; }
  const std::string& GetErrorCode() const { return errorCode_; }
  const std::string& GetErrorMsg() const { return errorMsg_; }
  const std::string& GetResourceAddr() const { return resourceAddr_; }
  const std::string& GetRequestId() const { return requestId_; }
  const std::string& GetTraceId() const { return traceId_; }

  void SetHttpStatus(int status) { httpStatus_ = status; }
  void SetErrorCode(const std::string& code) { errorCode_ = code; }
  void SetErrorMsg(const std::string& msg) { errorMsg_ = msg; }
  void SetResourceAddr(const std::string& addr) { resourceAddr_ = addr; }
  void SetRequestId(const std::string& id) { requestId_ = id; }
  void SetTraceId(const std::string& id) { traceId_ = id; }

  // A failure of the kit's own (status 0).
  static StorageResult failure(const std::string& code, const std::string& message) {
    StorageResult r;
    r.errorCode_ = code;
    r.errorMsg_ = message;
    return r;
  }

 private:
  int httpStatus_ = 0;
  std::string errorCode_;
  std::string errorMsg_;
  std::string resourceAddr_;
  std::string requestId_;
  std::string traceId_;
};

}  // namespace objstore
