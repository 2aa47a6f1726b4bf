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
std::string normalisedBase(std::string value) {
  if (!value.empty() && value.back() == '/') value.pop_back();
  const std::size_t sep = value.find("://");
  if (sep == std::string::npos) return {};
  std::string scheme = value.substr(0, sep);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return {};
  const std::string rest = value.substr(sep + 3);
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

// The flag and the service kind are accepted for the callers' sake; every
// service of the platform lives under the same base address.
extern "C" __attribute__((visibility("default"))) bool request_locale_biz(std::string* base, int* flag, int kind) {
  (void)flag;
  (void)kind;
  if (base == nullptr) return false;
  const std::string value = ql::common::productSetting(ql::common::settings::kWebServiceBaseUrl);
  if (value.empty()) return false;
  const std::string address = normalisedBase(value);
  if (address.empty()) {
    std::fprintf(stderr, "nodeprobe: %s is not a scheme://host[:port] address of http or https: %s\n",
                 ql::common::settings::kWebServiceBaseUrl.key, value.c_str());
    return false;
  }
  *base = address;
  return true;
}
