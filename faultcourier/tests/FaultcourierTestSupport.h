#pragma once
// Helpers of the uploader's tests: the kit's log lines of a scope, JSON lines
// of the loopback services, jq's canonical form and a self-signed certificate.
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "objstore/Log.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

namespace faultcourier_test {

struct CapturedLines {
  std::vector<std::string> lines;
  CapturedLines() {
    objstore::SetLogCallback([this](const std::string& line) { lines.push_back(line); });
  }
  ~CapturedLines() { objstore::SetLogCallback({}); }
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;
  bool has(const std::string& part) const {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

inline Json::Value parseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  Json::parseFromStream(builder, in, &value, &errors);
  return value;
}

// jq -S -c of the JSON text: members sorted, compact.
inline std::string jqCanonical(const std::string& json, const std::filesystem::path& scratch) {
  const std::filesystem::path file = scratch / "jq_input.json";
  test_support::writeBytes(file.string(), json);
  const ql_test::CommandResult r = ql_test::runCommand({"jq", "-S", "-c", ".", file.string()});
  std::string out = r.exitCode == 0 ? r.out : "jq failed: " + r.err;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A PEM file with a self-signed certificate for 127.0.0.1 and its key; empty
// when openssl failed.
inline std::string selfSignedPem(const std::filesystem::path& dir) {
  const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  const std::string both = (dir / "both.pem").string();
  const ql_test::CommandResult made = ql_test::runCommand(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  if (made.exitCode != 0) return {};
  test_support::writeBytes(both, test_support::readBytes(cert) + test_support::readBytes(key));
  return both;
}

}  // namespace faultcourier_test
