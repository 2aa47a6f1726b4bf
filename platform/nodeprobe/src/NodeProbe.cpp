// The web-service base address for the programs that ask for it: the product
// setting web_service_base_url when it is a plain scheme://host[:port]
// address of http or https.
#include <cctype>
#include <cstdio>
#include <string>

#include "common/ProductSettings.h"

namespace {

bool isHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// The address without a trailing slash, or an empty text when the value is
// not scheme://host[:port] with scheme http or https and nothing after it.
// With allowPath, a path may follow (scheme://host[:port]/path); a query, a
// fragment, blanks and control characters are still refused.
std::string normalisedBase(std::string value, bool allowPath) {
  if (!value.empty() && value.back() == '/') value.pop_back();
  const std::size_t sep = value.find("://");
  if (sep == std::string::npos) return {};
  std::string scheme = value.substr(0, sep);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return {};
  std::string rest = value.substr(sep + 3);
  if (allowPath) {
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos) {
      for (std::size_t k = slash; k < rest.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(rest[k]);
        if (c == '?' || c == '#' || c == '\\' || c <= ' ' || c == 0x7f) return {};
      }
      while (!value.empty() && value.back() == '/') value.pop_back();
      rest.resize(slash);
    }
  }
  std::size_t i = 0;
  if (!rest.empty() && rest[0] == '[') {  // IPv6 literal
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close < 3) return {};
    for (std::size_t k = 1; k < close; ++k)
      if (std::isxdigit(static_cast<unsigned char>(rest[k])) == 0 && rest[k] != ':' && rest[k] != '.') return {};
    i = close + 1;
  } else {
    while (i < rest.size() && isHostChar(rest[i])) ++i;
    if (i == 0) return {};
  }
  if (i < rest.size()) {
    if (rest[i] != ':') return {};
    const std::string port = rest.substr(i + 1);
    if (port.empty() || port.size() > 5) return {};
    for (char c : port)
      if (std::isdigit(static_cast<unsigned char>(c)) == 0) return {};
    const long number = std::stol(port);
    if (number < 1 || number > 65535) return {};
  }
  return value;
}

}  // namespace

// Every service of the platform lives under the same base address, so the
// service kind is accepted for the callers' sake only. Flag 0 is the
// crash-report uploader's, whose service address may carry a path.
extern "C" __attribute__((visibility("default"))) bool request_locale_biz(std::string* base, int* flag, int kind) {
  (void)kind;
  const bool allowPath = flag != nullptr && *flag == 0;
  if (base == nullptr) return false;
  const std::string value = ql::common::productSetting(ql::common::settings::kWebServiceBaseUrl);
  if (value.empty()) return false;
  const std::string address = normalisedBase(value, allowPath);
  if (address.empty()) {
    std::fprintf(stderr, "nodeprobe: %s is not a scheme://host[:port]%s address of http or https: %s\n",
                 ql::common::settings::kWebServiceBaseUrl.key, allowPath ? "[/path]" : "", value.c_str());
    return false;
  }
  *base = address;
  return true;
}
