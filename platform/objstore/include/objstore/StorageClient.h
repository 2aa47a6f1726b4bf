#pragma once
// Client of the object store.
//
// Endpoint: the process setting destDomain (host[:port]) when set, else
// <bucket>.<region>.<object_storage_domain> (a product setting). Transport:
// https with the system's certificate authorities and the host name checked;
// plain http only to a loopback host (see PutObjectByFileReq::SetHttps).
//
// An upload is PUT /<key> (each key segment percent-encoded) with the file as
// the body and these headers:
//   Date, Content-Length, Content-Type: application/octet-stream,
//   Content-MD5 (base64 of the body's MD5; only when isCheckMd5),
//   x-store-bucket: <bucket>,
//   x-store-security-token: <token> (when the configuration has one),
//   Authorization: QL-HMAC-SHA256 Credential=<secret id>, Expires=<unix time>, Signature=<hex>
// where the signature is HMAC-SHA256 keyed by the secret key over
//   "PUT\n" + path + "\n" + bucket + "\n" + expires + "\n" + Content-MD5 (or empty).
// The secret key itself is never sent, and neither it, the token nor the
// signature is logged. The store answers with the ids in the headers
// x-store-request-id and x-store-trace-id, and with an error body
// {"Code": ..., "Message": ..., "Resource": ...} on failure.
#include <cstdint>
#include <filesystem>
#include <string>

#include "objstore/CosConfig.h"
#include "objstore/PutObjectByFileReq.h"
#include "objstore/PutObjectByFileResp.h"
#include "objstore/StorageResult.h"
#include "platform_objstore_export.h"

namespace objstore {

class PLATFORM_OBJSTORE_EXPORT StorageClient {
 public:
  explicit StorageClient(const CosConfig& config) : config_(config) {}

  // Uploads the request's file. Never throws; a failure is in the result.
  StorageResult PutObject(const PutObjectByFileReq& req, PutObjectByFileResp* resp);

  // scheme://<endpoint>/<key>, the client's region when region is empty;
  // empty text when there is no endpoint.
  std::string GetObjectUrl(const std::string& bucket, const std::string& object, bool https = false,
                           const std::string& region = "") const;

 private:
  StorageResult upload(const PutObjectByFileReq& req, const std::string& host, unsigned short port, bool https,
                       const std::filesystem::path& path, std::uint64_t& size, PutObjectByFileResp* resp);

  CosConfig config_;
};

}  // namespace objstore
