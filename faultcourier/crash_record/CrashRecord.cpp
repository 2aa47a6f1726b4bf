/*
 * Turns the details of one crash into a JSON record and posts it to a web service whose address
 * comes from a library loaded at run time. sendPostToServer drives the steps in order: parse the
 * time, build the body, ask for the address, send, judge the answer. Parsing comes first so that a
 * bad time costs neither a library load nor a connection. The only state shared between calls is
 * the folder override, guarded by a mutex.
 */
#include "crash_record/CrashRecord.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>
#include <dlfcn.h>
#include <json/json.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/ProductSettings.h"
#include "objstore/Log.h"

#ifndef FAULTCOURIER_ADDRESS_LIBRARY
#error "FAULTCOURIER_ADDRESS_LIBRARY (the file name of the address library) is set by the build"
#endif

namespace faultcourier {
namespace {

std::mutex& folderMutex() {
  static std::mutex m;
  return m;
}

// Callers must hold folderMutex() while they use the returned reference.
std::string& folderOverride() {
  static std::string folder;
  return folder;
}

// Copies the override under the lock and does the file system work after letting it go. Without an
// override, a program at /opt/app/bin/tool looks in /opt/app/bin, whatever the working directory
// is. An empty result means that the program's own path could not be read.
std::string addressLibraryPath() {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(folderMutex());
    folder = folderOverride();
  }
  if (folder.empty()) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    folder = exe.parent_path().string();
  }
  return folder + "/" + FAULTCOURIER_ADDRESS_LIBRARY;
}

// Connect, send and receive time-outs of the crash-record request.
const Poco::Timespan kRequestTimeout(30, 0);

}  // namespace

void setAddressLibraryFolderForTests(const std::string& folder) {
  std::lock_guard<std::mutex> lock(folderMutex());
  folderOverride() = folder;
}

// value is written only on success. The sign is taken off here because std::from_chars does not
// accept a leading plus.
bool parseCrashTime(const std::string& text, double& value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\f' || text[i] == '\v'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // A digit or a decimal point must follow: no second sign, no "inf"/"nan".
  if (i >= text.size() || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) return false;
  double number = 0;
  const char* first = text.data() + i;
  const std::from_chars_result r = std::from_chars(first, text.data() + text.size(), number, std::chars_format::general);
  // Where parsing stopped is not examined, so "1700000000.5abc" gives 1700000000.5. A lone "." has
  // no digits and "1e999" is out of range; both fail through r.ec.
  if (r.ec != std::errc() || !std::isfinite(number)) return false;
  value = negative ? -number : number;
  return true;
}

std::string crashRecordJson(double crashTime, const std::string& area, const std::string& macId,
                            const std::string& version, const std::string& logUrl, const std::string& dumpUrl) {
  // Whole numbers below 2^53 are exact in a double and fit Int64, so 1700000000.0 is stored as the
  // integer 1700000000. 1700000000.5 stays a double, as do larger values, for which the cast could
  // overflow.
  Json::Value record(Json::objectValue);  // members are kept in name order
  record["area"] = area;
  // A whole number is written without a fraction, as JSON tools print it.
  if (std::floor(crashTime) == crashTime && std::fabs(crashTime) < 9007199254740992.0)
    record["crashTime"] = static_cast<Json::Int64>(crashTime);
  else
    record["crashTime"] = crashTime;
  record["dumpUrl"] = dumpUrl;
  record["logUrl"] = logUrl;
  record["macId"] = macId;
  record["version"] = version;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // 17 significant digits are enough to read back the same double.
  builder["precision"] = 17;
  return Json::writeString(builder, record);
}

}  // namespace faultcourier

bool requestServerBaseUrl(std::string& baseUrl, int* flags) {
  using RequestFn = bool (*)(std::string*, int*, int);
  const std::string path = faultcourier::addressLibraryPath();
  if (path.empty()) return false;
  // RTLD_NOW makes an unresolved symbol fail here instead of during the call; RTLD_LOCAL keeps the
  // library's symbols out of later lookups.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  auto request = reinterpret_cast<RequestFn>(::dlsym(handle, "request_locale_biz"));
  // Stays false when the export is missing, and the library is closed on that path too. dlsym
  // checks no types, so RequestFn has to match the exported function exactly.
  bool ok = false;
  if (request != nullptr) ok = request(&baseUrl, flags, 0);
  ::dlclose(handle);
  return ok;
}

bool sendPostToServer(std::string crashTime, std::string area, std::string macId, std::string version,
                      std::string logUrl, std::string dumpUrl) {
  try {
    // Tests search for these labels exactly as spelled and count the five lines, so changes here
    // must be made there too.
    OBJSTORE_LOG_INFO("arae ----------[%s]", area.c_str());
    OBJSTORE_LOG_INFO("version ----------[%s]", version.c_str());
    OBJSTORE_LOG_INFO("macid ----------[%s]", macId.c_str());
    OBJSTORE_LOG_INFO("logUrl ----------[%s]", logUrl.c_str());
    OBJSTORE_LOG_INFO("dumpUrl ----------[%s]", dumpUrl.c_str());

    double time = 0;
    if (!faultcourier::parseCrashTime(crashTime, time)) {
      OBJSTORE_LOG_ERR("crashTime is not a number, no record sent: [%s]", crashTime.c_str());
      return false;
    }
    const std::string body = faultcourier::crashRecordJson(time, area, macId, version, logUrl, dumpUrl);

    std::string base;
    int flags = 0;
    // Returns without logging; a test expects the argument lines to be the last ones in this case.
    if (!requestServerBaseUrl(base, &flags)) return false;

    const Poco::URI uri(base + "/scanner/crash/insert");
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (uri.getScheme() == "https") {
      Poco::Net::Context::Ptr context =
          new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", Poco::Net::Context::VERIFY_RELAXED, 9, true);
      context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
      // Adds the check that the certificate belongs to the host being contacted.
      context->enableExtendedCertificateVerification(true);
      context->setInvalidCertificateHandler(new Poco::Net::RejectCertificateHandler(false));
      session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(), context);
    } else if (uri.getScheme() == "http") {
      session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
    } else {
      OBJSTORE_LOG_ERR("crash service address has neither http nor https: [%s]", base.c_str());
      return false;
    }
    // Connect, send and receive each get 30 seconds. Set before sendRequest, which opens the
    // connection.
    session->setTimeout(faultcourier::kRequestTimeout, faultcourier::kRequestTimeout, faultcourier::kRequestTimeout);
    session->setKeepAlive(true);

    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(uri.getHost(), uri.getPort());
    request.setKeepAlive(true);
    request.setContentType("application/json");
    // Counts bytes, not characters, and must equal what is written to the stream below.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    request.set("Accept", "*/*");
    request.set("USER-AGENT", ql::common::productSetting(ql::common::settings::kCrashReportUserAgent));
    session->sendRequest(request) << body;
    OBJSTORE_LOG_INFO("body ----------[%s]", body.c_str());

    Poco::Net::HTTPResponse response;
    std::istream& in = session->receiveResponse(response);
    std::string answer;
    Poco::StreamCopier::copyToString(in, answer);
    const int status = static_cast<int>(response.getStatus());
    OBJSTORE_LOG_INFO(" Poco::Net::HTTPResponse::getStatus()-[%d]:   outInformation ----------[%s]", status,
                      answer.c_str());
    if (status == 200) {
      // A plain text search: "code:0" may stand anywhere in the answer, but JSON's "code":0 does
      // not match because a quote comes before the colon.
      if (answer.find("code:0") == std::string::npos) return false;
      OBJSTORE_LOG_INFO("send success from qlhttps");
      return true;
    }
    OBJSTORE_LOG_INFO("error in sendPostToServer");
    return false;
  } catch (const Poco::Exception& e) {
    // Must precede the std::exception handler, which would otherwise catch Poco's exceptions as
    // well, and displayText() carries more detail than what().
    OBJSTORE_LOG_ERR("crash record not sent: %s", e.displayText().c_str());
  } catch (const std::exception& e) {
    OBJSTORE_LOG_ERR("crash record not sent: %s", e.what());
  } catch (...) {
    OBJSTORE_LOG_ERR("crash record not sent: unknown error");
  }
  return false;
}
