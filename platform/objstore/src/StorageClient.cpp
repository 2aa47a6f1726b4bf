/*
 * Uploads a file to the object store with a signed PUT and builds object URLs. PutObject finds the
 * endpoint, chooses http or https, refuses unsuitable requests and turns exceptions into results;
 * upload then hashes, signs and streams the file and reads the answer. The helpers above them
 * parse the endpoint, encode the key and compute the digests. The configuration supplies identity
 * and region, while timeouts, signature lifetime and destDomain come from the process settings.
 * Path, bucket, expiry and Content-MD5 must be the same in the signed text and in the request.
 */
#include "objstore/StorageClient.h"

#include <Poco/Base64Encoder.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/MD5Engine.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <json/json.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/ProductSettings.h"
#include "common/Utf8Path.h"
#include "objstore/Log.h"
#include "objstore/ProcessSettings.h"

namespace objstore {
namespace {

struct Endpoint {
  // Kept without the brackets of an IPv6 address, which is the form isLoopbackHost compares.
  std::string host;
  Poco::UInt16 port = 0;  // 0: the scheme's default
  std::string text;       // host[:port] as configured
};

// host[:port], "[v6]" or "[v6]:port"; false when the port is not a number.
bool parseEndpoint(const std::string& text, Endpoint& out) {
  out = Endpoint{};
  out.text = text;
  std::string host = text;
  std::string port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:5000" close is 4, so the host is the three characters "::1" and the port text
    // starts at index 6.
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port = text.substr(close + 2);
    }
  } else {
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
      // A second colon means an IPv6 address without brackets, where the port could not be told
      // from the address.
      if (text.find(':', colon + 1) != std::string::npos) return false;
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
  }
  if (host.empty()) return false;
  out.host = host;
  // "host:" with nothing after the colon passes and keeps port 0, the scheme's default.
  if (!port.empty()) {
    unsigned long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Testing after each digit keeps value small, so a very long row of digits cannot overflow
      // it.
      if (value > 65535) return false;
    }
    // 0 already stands for "no port given" in Endpoint, so it cannot be accepted as a written
    // port.
    if (value == 0) return false;
    out.port = static_cast<Poco::UInt16>(value);
  }
  return true;
}

// The endpoint text: destDomain, else <bucket>.<region>.<domain>; empty when
// neither is configured.
std::string endpointText(const std::string& bucket, const std::string& region) {
  const ProcessSettings settings = processSettings();
  // destDomain replaces the whole name; bucket and region then play no part in the endpoint.
  if (!settings.destDomain.empty()) return settings.destDomain;
  const std::string domain = ql::common::productSetting(ql::common::settings::kObjectStorageDomain);
  // A missing part would give a name like "bucket..domain", so the answer is empty text, which
  // PutObject reports as kNoEndpoint.
  if (domain.empty() || bucket.empty() || region.empty()) return {};
  return bucket + "." + region + "." + domain;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  unsigned parts[4];
  char tail = 0;
  if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4) return false;
  for (unsigned p : parts)
    if (p > 255) return false;
  return parts[0] == 127;
}

// Each segment of the key percent-encoded; the slashes between them stay.
std::string encodedPath(const std::string& key) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "/";
  // The bytes are taken as unsigned so that the shift yields an index from 0 to 15 for values
  // above 127 too. A space (0x20) becomes %20, and the two UTF-8 bytes C3 A9 become %C3%A9.
  for (unsigned char c : key) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string base64(const std::vector<unsigned char>& bytes) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  // Length 0 turns off line breaks, which must not occur in a header value.
  encoder.rdbuf()->setLineLength(0);
  encoder.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing writes the last incomplete group and its padding. The 16 bytes of an MD5 are five
  // groups of three and one byte over, giving 24 characters that end in "==".
  encoder.close();
  return out.str();
}

std::string hexText(const std::vector<unsigned char>& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::vector<unsigned char> sha256(const std::string& data) {
  Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
  engine.update(data);
  const Poco::DigestEngine::Digest& d = engine.digest();
  // The digest is a reference into the engine, which ends with this function, so the bytes are
  // copied out.
  return std::vector<unsigned char>(d.begin(), d.end());
}

// HMAC-SHA256 (RFC 2104, block size 64).
std::vector<unsigned char> hmacSha256(const std::string& key, const std::string& message) {
  std::string k = key;
  // A long key is first reduced to its 32-byte hash; the resize below then pads either kind with
  // zeros to the full block.
  if (k.size() > 64) {
    const std::vector<unsigned char> hashed = sha256(k);
    k.assign(hashed.begin(), hashed.end());
  }
  k.resize(64, '\0');
  std::string inner(64, '\0'), outer(64, '\0');
  for (std::size_t i = 0; i < 64; ++i) {
    inner[i] = static_cast<char>(k[i] ^ 0x36);
    outer[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  const std::vector<unsigned char> innerHash = sha256(inner + message);
  return sha256(outer + std::string(innerHash.begin(), innerHash.end()));
}

// MD5 of the file; false when it cannot be read to the end.
bool fileMd5(const std::filesystem::path& path, std::vector<unsigned char>& digest) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Poco::MD5Engine engine;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually hits the end of the file and fails the stream, yet still delivers
    // bytes; gcount gives their number.
    if (in.gcount() > 0) engine.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end also leaves the loop, so only bad() tells a read error from a normal finish.
  if (in.bad()) return false;
  const Poco::DigestEngine::Digest& d = engine.digest();
  digest.assign(d.begin(), d.end());
  return true;
}

Poco::Net::Context::Ptr verifyingContext() {
  // The system's certificate authorities; a certificate that does not verify
  // (or names another host) is rejected, never accepted interactively.
  Poco::Net::Context::Ptr context =
      new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_RELAXED, 9, true);
  // The handshake fails with a server that offers nothing newer than TLS 1.1.
  context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
  context->enableExtendedCertificateVerification(true);
  context->setInvalidCertificateHandler(new Poco::Net::RejectCertificateHandler(false));
  return context;
}

// The error body's members and the id headers of the store's answer.
void readAnswer(const Poco::Net::HTTPResponse& response, const std::string& body, StorageResult& result) {
  // The status goes in first because IsSucc below depends on it.
  result.SetHttpStatus(static_cast<int>(response.getStatus()));
  result.SetRequestId(response.get("x-store-request-id", ""));
  result.SetTraceId(response.get("x-store-trace-id", ""));
  if (result.IsSucc() || body.empty()) return;
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  std::istringstream in(body);
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
    // An error body that is not a JSON object, such as a proxy's HTML page, is kept whole as the
    // message, and the code stays empty.
    result.SetErrorMsg(body);
    return;
  }
  // A member that is absent or not a string gives empty text, so asString is not called on an
  // object or array.
  auto text = [&root](const char* key) { return root[key].isString() ? root[key].asString() : std::string(); };
  result.SetErrorCode(text("Code"));
  result.SetErrorMsg(text("Message"));
  result.SetResourceAddr(text("Resource"));
}

}  // namespace

std::string StorageClient::GetObjectUrl(const std::string& bucket, const std::string& object, bool https,
                                        const std::string& region) const {
  // An empty region falls back to the client's own, the one PutObject uses.
  const std::string endpoint = endpointText(bucket, region.empty() ? config_.GetRegion() : region);
  if (endpoint.empty()) return {};
  return std::string(https ? "https://" : "http://") + endpoint + "/" + object;
}

StorageResult StorageClient::PutObject(const PutObjectByFileReq& req, PutObjectByFileResp* resp) {
  const std::string& key = req.GetObjectName();
  // Filled by upload through a reference, so the closing log line can show the size even when the
  // upload fails later; it stays 0 when upload is not reached.
  std::uint64_t size = 0;
  StorageResult result;
  try {
    const std::string text = endpointText(req.GetBucket(), config_.GetRegion());
    Endpoint endpoint;
    if (text.empty()) {
      result = StorageResult::failure(StorageResult::kNoEndpoint, "no storage endpoint configured");
    } else if (!parseEndpoint(text, endpoint)) {
      result = StorageResult::failure(StorageResult::kNoEndpoint, "storage endpoint is not host[:port]: " + text);
    } else {
      const bool loopback = isLoopbackHost(endpoint.host);
      // The request's explicit choice wins. Without one, loopback gets http and other hosts get
      // https.
      const bool https = req.GetHttps().value_or(!loopback);
      OBJSTORE_LOG_DBG("upload %s to %s over %s", key.c_str(), endpoint.text.c_str(), https ? "https" : "http");
      const std::filesystem::path path = ql::common::pathFromUtf8(req.GetLocalFilePath());
      std::error_code ec;
      // With an error code this overload returns false for a missing file instead of throwing, so
      // the failure becomes kLocalFileError.
      const bool regular = std::filesystem::is_regular_file(path, ec);
      // Transport is judged before the file: a request wrong in both ways reports
      // kInsecureTransport. Both checks come before a connection is opened.
      if (!https && !loopback) {
        result = StorageResult::failure(StorageResult::kInsecureTransport,
                                        "plain http is refused for a host other than loopback: " + endpoint.host);
      } else if (!regular) {
        result = StorageResult::failure(StorageResult::kLocalFileError, "not a readable file: " + req.GetLocalFilePath());
      } else {
        result = upload(req, endpoint.host, endpoint.port, https, path, size, resp);
      }
    }
  } catch (const Poco::Exception& e) {
    // Poco::Exception derives from std::exception, so it must be caught first or network errors
    // would be reported as kClientError.
    result = StorageResult::failure(StorageResult::kNetworkError, e.displayText());
  } catch (const std::exception& e) {
    result = StorageResult::failure(StorageResult::kClientError, e.what());
  } catch (...) {
    result = StorageResult::failure(StorageResult::kClientError, "unknown error");
  }
  if (!result.IsSucc())
    OBJSTORE_LOG_DBG("upload %s failed: %s %s", key.c_str(), result.GetErrorCode().c_str(), result.GetErrorMsg().c_str());
  OBJSTORE_LOG_INFO("upload %s size %llu status %d", key.c_str(), static_cast<unsigned long long>(size),
                    result.GetHttpStatus());
  return result;
}

StorageResult StorageClient::upload(const PutObjectByFileReq& req, const std::string& host, unsigned short port,
                                    bool https, const std::filesystem::path& path, std::uint64_t& size,
                                    PutObjectByFileResp* resp) {
  // One copy serves the whole upload, so a change made meanwhile by another thread cannot mix old
  // and new values.
  const ProcessSettings settings = processSettings();
  std::vector<unsigned char> md5;
  // The file is hashed even when isCheckMd5 is off; that pass also proves it readable to the end
  // before anything is sent.
  if (!fileMd5(path, md5)) return StorageResult::failure(StorageResult::kLocalFileError, "cannot read " + path.string());
  std::ifstream body(path, std::ios::binary);
  std::error_code ec;
  size = std::filesystem::file_size(path, ec);
  if (!body || ec) return StorageResult::failure(StorageResult::kLocalFileError, "cannot open " + path.string());
  OBJSTORE_LOG_DBG("file %s, %llu bytes", path.string().c_str(), static_cast<unsigned long long>(size));

  // The encoded path is both signed and sent. Signing the raw key would give another signature for
  // any key with a space in it.
  const std::string target = encodedPath(req.GetObjectName());
  const std::string contentMd5 = settings.isCheckMd5 ? base64(md5) : std::string();
  // With a signExpiredTime_s of 120 the signature names a moment two minutes from now by the local
  // clock.
  const std::string expires = std::to_string(static_cast<long long>(std::time(nullptr)) +
                                             static_cast<long long>(settings.signExpiredTime_s));
  // With isCheckMd5 off contentMd5 is empty: the text then ends with the newline after expires,
  // and the Content-MD5 header is left out as well.
  const std::string toSign = "PUT\n" + target + "\n" + req.GetBucket() + "\n" + expires + "\n" + contentMd5;
  const std::string signature = hexText(hmacSha256(config_.GetSecretKey(), toSign));

  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_PUT, target, Poco::Net::HTTPMessage::HTTP_1_1);
  const Poco::UInt16 defaultPort = https ? static_cast<Poco::UInt16>(Poco::Net::HTTPSClientSession::HTTPS_PORT)
                                         : static_cast<Poco::UInt16>(Poco::Net::HTTPClientSession::HTTP_PORT);
  const Poco::UInt16 usedPort = port ? port : defaultPort;
  request.setHost(host, usedPort);
  // The length is announced before the body, so exactly size bytes have to follow; the count after
  // the copy checks this.
  request.setContentLength64(static_cast<Poco::Int64>(size));
  request.setContentType("application/octet-stream");
  request.set("Date", Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::HTTP_FORMAT));
  if (!contentMd5.empty()) request.set("Content-MD5", contentMd5);
  request.set("x-store-bucket", req.GetBucket());
  if (!config_.GetTmpToken().empty()) request.set("x-store-security-token", config_.GetTmpToken());
  request.set("Authorization", "QL-HMAC-SHA256 Credential=" + config_.GetAccessKey() + ", Expires=" + expires +
                                   ", Signature=" + signature);

  // The https session derives from the http one, so everything after this choice is common to
  // both.
  std::unique_ptr<Poco::Net::HTTPClientSession> session;
  if (https)
    session = std::make_unique<Poco::Net::HTTPSClientSession>(host, usedPort, verifyingContext());
  else
    session = std::make_unique<Poco::Net::HTTPClientSession>(host, usedPort);
  // Timespan counts microseconds: 1500 ms becomes 1500000.
  const auto ms = [](std::uint64_t v) { return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(v) * 1000); };
  // The order is connect, send, receive; the receive timeout also limits sending.
  session->setTimeout(ms(settings.connectTimeout_ms), ms(settings.receiveTimeout_ms), ms(settings.receiveTimeout_ms));
  session->setKeepAlive(false);

  OBJSTORE_LOG_DBG("sending PUT %s", target.c_str());
  // The stream belongs to the session, as does the one returned by receiveResponse, so the session
  // must live until the answer is read.
  std::ostream& out = session->sendRequest(request);
  const Poco::UInt64 sent = Poco::StreamCopier::copyStream64(body, out);
  out.flush();
  // Tested before the count, because a broken connection also stops the copy early and would pass
  // for a changed file.
  if (!out) return StorageResult::failure(StorageResult::kNetworkError, "connection lost while sending the file");
  // If the file shrank from 1000 to 900 bytes after it was measured, the request is incomplete, so
  // no answer is awaited.
  if (static_cast<std::uint64_t>(sent) != size)
    return StorageResult::failure(StorageResult::kLocalFileError, "file changed while it was sent: " + path.string());

  Poco::Net::HTTPResponse response;
  std::istream& in = session->receiveResponse(response);
  std::string answer;
  Poco::StreamCopier::copyToString(in, answer);
  OBJSTORE_LOG_DBG("answer %d, %zu bytes", static_cast<int>(response.getStatus()), answer.size());
  StorageResult result;
  readAnswer(response, answer, result);
  // The caller may pass null. Otherwise resp is filled for error answers too, and left untouched
  // by the failures above, so the result has to be looked at first.
  if (resp) {
    resp->SetEtag(response.get("ETag", ""));
    resp->SetXCosRequestId(result.GetRequestId());
    resp->SetContentLength(size);
  }
  return result;
}

}  // namespace objstore
