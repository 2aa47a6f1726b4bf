/*
 * Reports whether the machine appears to be online, from a replaceable source or from the state of
 * its network interfaces. No connection is attempted.
 */
#include "platform_win/Internet.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <mutex>
#include <utility>

namespace ql::platform::win {
namespace {

std::mutex g_internetSourceMutex;
std::function<bool()> g_internetSource;

bool interfaceOnline() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool online = false;
  for (const ifaddrs* a = list; a != nullptr && !online; a = a->ifa_next) {
    // getifaddrs may list an interface without an address.
    if (a->ifa_addr == nullptr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const unsigned flags = a->ifa_flags;
    // One interface that is up, running and not loopback is enough and ends the loop; a machine
    // with only "lo" is offline.
    online = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 && (flags & IFF_LOOPBACK) == 0;
  }
  ::freeifaddrs(list);
  return online;
}

}  // namespace

bool InternetGetConnectedState(std::uint32_t* flags, std::uint32_t /*reserved*/) {
  // Cleared before the source is asked, so the caller reads 0 whatever the result.
  if (flags != nullptr) *flags = 0;
  std::function<bool()> source;
  {
    std::lock_guard<std::mutex> lock(g_internetSourceMutex);
    source = g_internetSource;
  }
  return source ? source() : interfaceOnline();
}

void setInternetStateSource(std::function<bool()> source) {
  std::lock_guard<std::mutex> lock(g_internetSourceMutex);
  g_internetSource = std::move(source);
}

}  // namespace ql::platform::win
